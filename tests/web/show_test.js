// The show in headless Chromium: a whole application typed in the page gives the native
// program's file byte for byte, the canvas shows the rasterizer's pixels, Ctrl-C brings the
// farewell with nothing offered, a hidden page stops the show, and a page that cannot run the
// show says why. The page's clock is virtual (clock.js): time moves only as a test moves it.
//
// Run by CTest (web_show) with TALVEN_SITE (the built site), TALVEN_REFERENCE (the headless
// host's run of the same keys) and CHROMIUM.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchChromium } = require('./browser.js');
const { serve } = require('./serve.js');

const SITE = process.env.TALVEN_SITE;
const REFERENCE = process.env.TALVEN_REFERENCE;
const WIDTH = 720;
const HEIGHT = 400;
const FRAME_MS = 900 * 449 / 28322000 * 1000; // 14.268 ms

// A whole application, with a correction: the banner's key, the fields, n at the BBS question,
// the essay's five lines. "\b" is Backspace, "\n" Enter.
const APPLICATION = ' Vortexx\bX\nVTX\nvortex@example.org\nACiD\n\n\nlord jazz\n\n\nnI draw ANSI\n~ and music.\n\n\n\n';

let browser;
let server;
let origin;
let scratch;

test.before(async () => {
  assert.ok(SITE && fs.existsSync(path.join(SITE, 'talven.html')), `no site at ${SITE}`);
  assert.ok(REFERENCE, 'TALVEN_REFERENCE is not set');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talven-web-'));
  // A fresh profile folder of its own, gone when the browser closes.
  browser = await launchChromium();
  server = await serve(SITE);
  origin = `http://127.0.0.1:${server.address().port}`;
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// A page on the browser's virtual clock, its console and request failures recorded.
async function open(url, { viewport = { width: 1000, height: 700 }, before } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => requests.push(r.url()));
  // The page's clock stands still but for what run() moves it by.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  if (before) await before(page);
  await page.goto(url);
  await runUntil(page, () => (typeof Module === 'object' && Module.calledRun) || talvenPage.state.failed !== null, 10000);
  return { context, page, problems, requests };
}

// Runs the page's clock on by `ms`, a frame at a time, so that every sleep and frame comes.
async function run(page, ms) {
  for (let t = 0; t < ms; t += 50) await page.clock.runFor(Math.min(50, ms - t));
}

async function runUntil(page, condition, most_ms) {
  for (let t = 0; t < most_ms; t += 100) {
    if (await page.evaluate(condition)) return;
    await run(page, 100);
  }
  assert.fail(`not reached in ${most_ms} ms of the page's time: ${condition}`);
}

// The canvas's pixels as RGB, with the emulated frame they show, read in one turn of the page.
async function canvas(page) {
  const { frame, pixels } = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 4) s += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return { frame: talvenPage.state.shownFrame, pixels: btoa(s) };
  });
  return { frame, rgb: Buffer.from(pixels, 'base64') };
}

// The headless host's run of `keys`: its exit status, its file, and the pictures asked for.
// With `pictures`: the hash of every frame's picture, the last frame, the frames of the squash
// half-way (cell heights 9 to 7) and those of the green pause.
function reference(keys, frames = [], ends = [], pictures = false, firstKeyNs = 0) {
  const folder = fs.mkdtempSync(path.join(scratch, 'run-'));
  const status = Number(execFileSync(REFERENCE, [folder, keys, ...frames.map(String), ...ends.map((f) => `end:${f}`),
                                                 ...(pictures ? ['--pictures'] : []),
                                                 ...(firstKeyNs > 0 ? [`key-at:${firstKeyNs}`] : [])]));
  const read = (name) => (fs.existsSync(path.join(folder, name)) ? fs.readFileSync(path.join(folder, name)) : null);
  const result = { pictures: new Map() };
  if (pictures) {
    const squash = [];
    const green = [];
    for (const line of read('pictures.txt').toString().trim().split('\n')) {
      const [frame, hash, cellHeight, isGreen] = line.split(' ').map(Number);
      result.pictures.set(frame, hash);
      result.last = frame;
      if (cellHeight >= 7 && cellHeight <= 9) squash.push(frame);
      if (isGreen) green.push(frame);
    }
    result.squash = squash;
    result.green = green;
  }
  return {
    ...result,
    status,
    file: read('TALVEN.APP'),
    frame: (f) => read(`frame-${f}.rgb`),
    end: (f) => read(`end-${f}.rgb`),
  };
}

function assertSamePicture(actual, expected, what) {
  assert.equal(actual.length, WIDTH * HEIGHT * 3, `${what}: the canvas is not 720x400`);
  if (actual.equals(expected)) return;
  let differ = 0;
  let first = -1;
  for (let i = 0; i < actual.length; i += 3) {
    if (actual[i] !== expected[i] || actual[i + 1] !== expected[i + 1] || actual[i + 2] !== expected[i + 2]) {
      if (first < 0) first = i / 3;
      differ++;
    }
  }
  assert.fail(`${what}: ${differ} pixels differ, the first at (${first % WIDTH}, ${Math.floor(first / WIDTH)})`);
}

// Types `keys` as a keyboard does: "\n" Enter, "\b" Backspace, "\x03" Ctrl-C.
async function type(page, keys) {
  for (const c of keys) {
    if (c === '\n') await page.keyboard.press('Enter');
    else if (c === '\b') await page.keyboard.press('Backspace');
    else if (c === '\x03') await page.keyboard.press('Control+KeyC');
    else await page.keyboard.press(c === ' ' ? 'Space' : c);
  }
}

// Records every picture the page puts on its canvas: the emulated frame it shows and the FNV-1a
// hash of its RGB bytes, as talven_web_reference --pictures hashes the rasterizer's.
function recordPictures(page) {
  return page.addInitScript(() => {
    window.drawnPictures = [];
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
      let hash = 2166136261;
      const data = image.data;
      for (let i = 0; i < data.length; i++) {
        if ((i & 3) === 3) continue;
        hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
      }
      window.drawnPictures.push([talvenPage.state.shownFrame, hash]);
      return put.call(this, image, ...rest);
    };
  });
}

for (const [name, address] of [['index.html from a server', () => `${origin}/`],
                               ['talven.html from a file', () => pathToFileURL(path.join(SITE, 'talven.html')).href]]) {
  test(`${name}: the whole show, its pictures and the downloaded TALVEN.APP match the native program`, async () => {
    const { context, page, problems, requests } = await open(address(), { before: recordPictures });
    // The banner runs until a key: its frames are the headless host's frames of the same number.
    await run(page, 3000);
    const banner = await canvas(page);
    assert.ok(banner.frame > 150, `only frame ${banner.frame} shown after 3 s`);

    await type(page, APPLICATION);
    await runUntil(page, () => talvenPage.state.status !== null, 60000);
    // The farewell stays, blinking: read it with the frame it shows.
    await run(page, 500);
    const end = await canvas(page);
    // The reference takes the first key at the very moment the page's show did.
    const firstKeyNs = await page.evaluate(() => Module._talven_first_key_ns());
    assert.ok(firstKeyNs > 0, 'the page took no key');
    const expected = reference(APPLICATION, [banner.frame], [end.frame], true, Math.round(firstKeyNs));
    // Every picture the page drew is the rasterizer's picture of the same frame: the slide, the
    // banner, the melt, the squash line by line, the green pause, the wipe, the farewell's rise.
    const drawn = await page.evaluate(() => window.drawnPictures);
    const wrong = drawn.filter(([frame, hash]) => expected.pictures.get(frame) !== hash && frame <= expected.last);
    assert.ok(drawn.length > 300, `only ${drawn.length} pictures drawn`);
    assert.deepEqual(wrong.map(([frame]) => frame), [], 'frames whose picture is not the rasterizer\'s');
    // The page draws the newest frame at each refresh of its display, so it skips some of the
    // 70 a second; but not the middle of the squash, nor the green pause.
    const shown = (frames) => drawn.some(([f]) => frames.includes(f));
    assert.ok(shown(expected.squash), `no frame of the squash half-way (${expected.squash}) was drawn`);
    assert.ok(shown(expected.green), `no frame of the green pause (${expected.green[0]}-) was drawn`);
    assertSamePicture(banner.rgb, expected.frame(banner.frame), `the banner at frame ${banner.frame}`);
    assertSamePicture(end.rgb, expected.end(end.frame), `the farewell at frame ${end.frame}`);

    assert.equal(await page.evaluate(() => talvenPage.state.status), 0);
    assert.equal(expected.status, 0);
    assert.ok(await page.isVisible('#download'));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    assert.equal(download.suggestedFilename(), 'TALVEN.APP');
    const file = fs.readFileSync(await download.path());
    assert.ok(file.equals(expected.file), 'the downloaded TALVEN.APP is not the native program\'s');
    // Its text on the page, for reading.
    await page.click('#view');
    assert.match(await page.textContent('#file'), /Vortex/);

    // Play again: a new show from the start, nothing offered until it ends.
    await page.click('#again');
    await run(page, 1000);
    assert.equal(await page.isVisible('#download'), false);
    assert.equal(await page.evaluate(() => talvenPage.state.status), null);
    const again = await canvas(page);
    assert.ok(again.frame < 100, `the new show is at frame ${again.frame}`);

    const outside = requests.filter((u) => !u.startsWith(origin) && !u.startsWith('file:') &&
                                           !u.startsWith('blob:') && !u.startsWith('data:'));
    assert.deepEqual(outside, [], 'the page made requests outside its own files');
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test('Ctrl-C at a field brings the farewell, and nothing is offered', async () => {
  const { context, page, problems } = await open(`${origin}/`);
  await run(page, 1000);
  await type(page, ' Vor\x03');
  await runUntil(page, () => talvenPage.state.status !== null, 30000);
  await run(page, 300);
  const end = await canvas(page);
  const expected = reference(' Vor\x03', [], [end.frame]);
  assert.equal(expected.status, 130);
  assert.equal(await page.evaluate(() => talvenPage.state.status), 130);
  assertSamePicture(end.rgb, expected.end(end.frame), 'the farewell');
  assert.equal(await page.isVisible('#download'), false);
  assert.equal(await page.isVisible('#view'), false);
  assert.equal(await page.evaluate(() => talvenPage.state.file), null);
  assert.ok(await page.isVisible('#again'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('the keys the PC takes are kept from the browser, and the others are not', async () => {
  const { context, page, problems } = await open(`${origin}/`);
  await run(page, 1000);
  await page.evaluate(() => {
    window.keptKeys = [];
    window.addEventListener('keydown', (e) => window.keptKeys.push([e.code, e.defaultPrevented]), true);
  });
  const taken = ['Backspace', 'Tab', 'Shift+Tab', 'F1', 'F5', 'Control+KeyW', 'Alt+KeyF', 'Escape', 'ArrowUp'];
  const left = ['Pause', 'MetaLeft'];
  for (const key of [...taken, ...left]) await page.keyboard.press(key);
  await run(page, 100);
  const kept = await page.evaluate(() => window.keptKeys);
  const codes = (keys) => keys.map((k) => k.split('+').pop());
  assert.deepEqual(kept.filter(([, prevented]) => prevented).map(([code]) => code), codes(taken));
  assert.deepEqual(kept.filter(([code, prevented]) => !prevented && code !== 'ShiftLeft' && code !== 'ControlLeft' &&
                                                      code !== 'AltLeft').map(([code]) => code), codes(left));
  assert.equal(new URL(page.url()).pathname, '/');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the Break control is Ctrl-Break', async () => {
  const { context, page, problems } = await open(`${origin}/`);
  await run(page, 1000);
  await type(page, ' ');
  await run(page, 6000);
  await page.click('#break');
  await runUntil(page, () => talvenPage.state.status !== null, 30000);
  assert.equal(await page.evaluate(() => talvenPage.state.status), 130);
  assert.equal(await page.isVisible('#download'), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a hidden page stops the show, which goes on where it stood when shown again', async () => {
  const { context, page, problems } = await open(`${origin}/`);
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await run(page, 2000);
  const before = await canvas(page);
  await setHidden(true);
  await run(page, 5000);
  await setHidden(false);
  await run(page, 1000);
  const after = await canvas(page);
  // A second of showing after the pause: about 70 frames on, not 420.
  const frames = after.frame - before.frame;
  assert.ok(frames > 1000 / FRAME_MS - 10 && frames < 1000 / FRAME_MS + 10,
            `${frames} frames passed in a second shown and five hidden`);
  // And the picture is the headless host's of that frame: nothing was skipped.
  assertSamePicture(after.rgb, reference(' ', [after.frame]).frame(after.frame), `frame ${after.frame}`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a page that cannot show the show says why', async (t) => {
  const cases = [
    { what: 'no WebAssembly', message: /WebAssembly/,
      before: (page) => page.addInitScript(() => { delete window.WebAssembly; }) },
    { what: 'a failed load', message: /could not be/,
      before: (page) => page.route('**/talven.wasm', (route) => route.abort()) },
    { what: 'a canvas too small', message: /too small/, viewport: { width: 300, height: 260 } },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const { context, page } = await open(`${origin}/`, c);
      await run(page, 500);
      assert.ok(await page.isVisible('#message'), 'no message on the page');
      assert.match(await page.textContent('#message'), c.message);
      assert.equal(await page.isVisible('#canvas'), false);
      await context.close();
    });
  }
});
