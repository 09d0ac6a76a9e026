// The page's figures, on real time in headless Chromium: the size of talven.html, the time from
// the start of its load to the first frame on the canvas, and the processor time the page takes
// while the form's first field waits (Chrome's own counters: the main thread's task time).
//
//   node bench/web/page_bench.js [SITE]      (SITE: build-web/site, from `make web`)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const { pathToFileURL } = require('node:url');
const { launchChromium } = require('../../tests/web/browser.js');

const SITE = process.argv[2] || 'build-web/site';
const RUNS = 5;
const WAIT_MS = 20000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

(async () => {
  const file = path.join(SITE, 'talven.html');
  const browser = await launchChromium();
  const url = pathToFileURL(file).href;

  const firsts = [];
  for (let i = 0; i < RUNS; ++i) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    await page.goto(url);
    await page.waitForFunction(() => talvenPage.state.firstFrameMs !== null);
    firsts.push(await page.evaluate(() => talvenPage.state.firstFrameMs));
    await page.close();
  }

  // The form: the banner's key, then the first field waits; the show has slid its screens in by
  // the time the field takes keys (the effects take about four seconds).
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.send('Performance.enable');
  await page.goto(url);
  await page.waitForFunction(() => talvenPage.state.frames > 0);
  await page.keyboard.press('Space');
  await sleep(6000);
  const metric = async () => {
    const { metrics } = await page.send('Performance.getMetrics');
    const get = (name) => metrics.find((m) => m.name === name).value;
    return { task: get('TaskDuration'), script: get('ScriptDuration'), at: get('Timestamp') };
  };
  const start = await metric();
  const drawnBefore = await page.evaluate(() => talvenPage.state.frames);
  await sleep(WAIT_MS);
  const end = await metric();
  const drawn = (await page.evaluate(() => talvenPage.state.frames)) - drawnBefore;
  const seconds = end.at - start.at;
  await browser.close();

  console.log(`talven.html: ${(fs.statSync(file).size / 1024).toFixed(0)} KB`);
  console.log(`load to first frame: median ${median(firsts).toFixed(0)} ms of ${RUNS} loads (${firsts.map((f) => f.toFixed(0)).join(', ')})`);
  console.log(`processor time while the form waits: ${((end.task - start.task) / seconds * 100).toFixed(3)} % of a core ` +
              `(script ${((end.script - start.script) / seconds * 100).toFixed(3)} %) over ${seconds.toFixed(1)} s, ` +
              `${(drawn / seconds).toFixed(1)} frames drawn a second`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
