// The page as a board serves it (talven-serve --http) in headless Chromium: the whole show, then
// "Send to TALVEN" stores the file in the board's inbox, byte for byte the headless host's file
// for the same keys; a post the board refuses tells the applicant why and stores nothing; the
// page from a file offers the download alone.
//
// Run by CTest (web_board) with TALVEN_SITE, TALVEN_REFERENCE, TALVEN_SERVE and CHROMIUM.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchChromium } = require('./browser.js');
const { serve } = require('./serve.js');

const SITE = process.env.TALVEN_SITE;
const REFERENCE = process.env.TALVEN_REFERENCE;
const SERVE = process.env.TALVEN_SERVE;
const KEYS = ' Vortex\nVTX\nvortex@example.org\nACiD\n\n\nFuture Crew\n\n\nnI draw ANSI.\n\n\n\n\n';

let browser;
let scratch;

test.before(async () => {
  assert.ok(SITE && fs.existsSync(path.join(SITE, 'index.html')), `no site at ${SITE}`);
  assert.ok(REFERENCE && SERVE, 'TALVEN_REFERENCE or TALVEN_SERVE is not set');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talven-board-'));
  browser = await launchChromium();
});

test.after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// A board of its own serving the site; resolves once it says where.
function startBoard() {
  const inbox = fs.mkdtempSync(path.join(scratch, 'inbox-'));
  const child = spawn(SERVE, ['--listen', '127.0.0.1:0', '--inbox', inbox, '--http', '127.0.0.1:0', '--site', SITE],
                      { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the board never served the page:\n${log}`)), 30000);
    child.stderr.on('data', (data) => {
      log += data;
      const found = /serving the page from .* on (http:\/\/[^ \n]+)\n/.exec(log);
      if (found) {
        clearTimeout(timer);
        resolve({ origin: found[1], inbox, log: () => log, stop: () => child.kill('SIGKILL') });
      }
    });
    child.once('exit', (code) => reject(new Error(`the board ended (${code}):\n${log}`)));
  });
}

// The applications in the board's inbox, its writers' private folders left out.
function stored(board) {
  return fs.readdirSync(board.inbox).filter((name) => !name.startsWith('.'));
}

async function open(url, viewport = { width: 1000, height: 700 }, phone = false) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  if (phone) await page.emulatePhone(viewport);
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(url);
  await until(page, () => typeof Module === 'object' && Module.calledRun === true, 10000);
  return { context, page, problems };
}

async function until(page, condition, mostMs) {
  for (let t = 0; t < mostMs; t += 50) {
    if (await page.evaluate(condition)) return;
    await page.clock.runFor(50);
  }
  assert.fail(`not reached in ${mostMs} ms of the page's time: ${condition}`);
}

// The whole application typed on the page's keyboard, to the farewell.
async function apply(page) {
  await page.clock.runFor(1000);
  for (const c of KEYS) await page.keyboard.press(c === '\n' ? 'Enter' : c === ' ' ? 'Space' : c);
  await until(page, () => talvenPage.state.status !== null, 60000);
}

// "Send to TALVEN", and what the board answered.
async function sendIt(page) {
  await page.click('#send');
  await page.waitForFunction(() => talvenPage.state.sent !== null, undefined, { timeout: 30000 });
  return page.evaluate(() => talvenPage.state.sent);
}

function headlessFile() {
  const folder = fs.mkdtempSync(path.join(scratch, 'run-'));
  execFileSync(REFERENCE, [folder, KEYS]);
  return fs.readFileSync(path.join(folder, 'TALVEN.APP'));
}

test('from a board: the whole show, then Send to TALVEN stores the headless host\'s very file', async () => {
  const board = await startBoard();
  try {
    const { context, page, problems } = await open(board.origin);
    await apply(page);
    assert.equal(await page.evaluate(() => talvenPage.state.status), 0);
    assert.ok(await page.isVisible('#download'), 'no download offered');
    assert.ok(await page.isVisible('#send'), 'no Send to TALVEN offered');
    const sent = await sendIt(page);
    assert.deepEqual(sent, { ok: true, status: 201, text: 'Your application has reached TALVEN.' });
    assert.match(await page.textContent('#sent'), /^Sent: Your application has reached TALVEN\.$/);
    const names = stored(board);
    assert.equal(names.length, 1, board.log());
    assert.match(names[0], /-c1-Vortex\.app$/);
    assert.ok(fs.readFileSync(path.join(board.inbox, names[0])).equals(headlessFile()),
              'the stored application is not the headless host\'s file');
    assert.match(board.log(), /web 127\.0\.0\.1 file written /);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    board.stop();
  }
});

test('a post the board refuses tells the applicant why, and nothing is stored', async (t) => {
  const board = await startBoard();
  try {
    const { context, page } = await open(new URL('index.html', board.origin).href);
    await apply(page);
    const cases = [
      { what: 'not an application', file: { text: 'hello' }, status: 400,
        told: /^Not sent: This is not a TALVEN application: / },
      { what: 'too large', file: { size: 70000 }, status: 413,
        told: /^Not sent: This is larger than an application can be/ },
    ];
    for (const c of cases) {
      await t.test(c.what, async () => {
        // The file the page holds, made into something else.
        await page.evaluate((f) => {
          talvenPage.state.file = f.text ? new TextEncoder().encode(f.text) : new Uint8Array(f.size).fill(65);
          document.getElementById('send').disabled = false;
        }, c.file);
        const sent = await sendIt(page);
        assert.equal(sent.ok, false);
        assert.equal(sent.status, c.status);
        assert.match(await page.textContent('#sent'), c.told);
        assert.deepEqual(stored(board), []);
        await page.evaluate(() => { talvenPage.state.sent = null; });
      });
    }
    await t.test('too frequent', async () => {
      const file = headlessFile();
      for (let i = 0; i < 5; i++) {
        const r = await fetch(new URL('applications', board.origin), { method: 'POST', body: file });
        assert.equal(r.status, 201);
      }
      await page.evaluate((bytes) => { talvenPage.state.file = new Uint8Array(bytes); document.getElementById('send').disabled = false; },
                          [...file]);
      const sent = await sendIt(page);
      assert.equal(sent.status, 429);
      assert.match(await page.textContent('#sent'), /^Not sent: Too many applications have come from your address/);
      assert.equal(stored(board).length, 5);
    });
    await context.close();
  } finally {
    board.stop();
  }
});

test('from a file, or a web server that is not a board: the download alone', async () => {
  const { context, page, problems } = await open(pathToFileURL(path.join(SITE, 'talven.html')).href);
  await apply(page);
  assert.ok(await page.isVisible('#download'));
  assert.equal(await page.isVisible('#send'), false);
  assert.equal(await page.evaluate(() => talvenPage.state.board), false);
  assert.deepEqual(problems, []);
  await context.close();
  // Nor does a plain web server's page take it for a board's.
  const server = await serve(SITE);
  try {
    const plain = await open(`http://127.0.0.1:${server.address().port}/`);
    assert.equal(await plain.page.evaluate(() => talvenPage.state.board), false);
    await plain.context.close();
  } finally {
    server.close();
  }
});

// The canvas's box on the page, and the page's width.
function picture(page) {
  return page.evaluate(() => {
    const box = document.getElementById('canvas').getBoundingClientRect();
    return { left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width,
             height: box.height, page: document.documentElement.clientWidth, tall: window.innerHeight };
  });
}

test('on a phone: a tap brings up the keyboard, its input events take a whole application, the picture fits', async () => {
  const board = await startBoard();
  try {
    const { context, page, problems } = await open(board.origin, { width: 390, height: 844 }, true);
    await page.evaluate(() => {
      window.keyEvents = 0;
      window.addEventListener('keydown', () => { window.keyEvents++; }, true);
    });
    // Portrait: the picture is the screen's width, 4:3, all of it on the screen.
    const upright = await picture(page);
    assert.ok(upright.left >= 0 && upright.right <= upright.page && upright.width >= upright.page - 2,
              `the picture does not fit the width: ${JSON.stringify(upright)}`);
    assert.ok(Math.abs(upright.width * 3 / 4 - upright.height) <= 1, `not 4:3: ${JSON.stringify(upright)}`);

    await page.clock.runFor(1000);
    await page.tap('#screen');
    await page.clock.runFor(50);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'keys', 'the tap focused no text field');
    // The banner's key, then each field as a soft keyboard sends it: words whole or composed,
    // a correction by deletion, Enter as a line break.
    await page.insertText(' ');
    await page.clock.runFor(500);
    const fields = KEYS.slice(1).split('\n');
    for (let i = 0; i < fields.length - 1; i++) {
      const field = fields[i];
      if (i === 0) {
        await page.compose('Vor');
        await page.compose('Vortx');
        await page.insertText('Vortx');  // the composition ends with what it made
        await page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Unidentified', code: '', windowsVirtualKeyCode: 229 });
        await page.evaluate(() => {
          const keys = document.getElementById('keys');
          keys.dispatchEvent(new InputEvent('beforeinput', { inputType: 'deleteContentBackward', bubbles: true, cancelable: true }));
        });
        await page.insertText('ex');
      } else if (field) {
        await page.insertText(field);
      }
      await page.insertText('\n');
      await page.clock.runFor(100);
    }
    await until(page, () => talvenPage.state.status !== null, 60000);
    assert.equal(await page.evaluate(() => talvenPage.state.status), 0);
    assert.equal(await page.evaluate(() => document.getElementById('keys').value), ' ', 'the field kept what was typed');
    // No key events but the one a soft keyboard sends as "Unidentified".
    assert.equal(await page.evaluate(() => window.keyEvents), 1);
    const sent = await sendIt(page);
    assert.equal(sent.status, 201, JSON.stringify(sent));
    const names = stored(board);
    assert.equal(names.length, 1, board.log());
    assert.ok(fs.readFileSync(path.join(board.inbox, names[0])).equals(headlessFile()),
              'the application typed on the phone is not the headless host\'s file');

    // Turned on its side: the picture is as wide as it may be at 4:3, and on the screen.
    await page.emulatePhone({ width: 844, height: 390 });
    await page.clock.runFor(200);
    const sideways = await picture(page);
    assert.ok(sideways.left >= 0 && sideways.right <= sideways.page && sideways.bottom <= sideways.tall,
              `the picture does not fit: ${JSON.stringify(sideways)}`);
    assert.ok(Math.abs(sideways.width * 3 / 4 - sideways.height) <= 1, `not 4:3: ${JSON.stringify(sideways)}`);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    board.stop();
  }
});
