// Headless Chromium for the page's tests and benchmark, driven over its DevTools pipe with
// nothing but Node.js: the browser named by CHROMIUM, or the chromium a shell finds on the PATH,
// with the background traffic turned off (the machine's network is closed, and the figures
// should be the page's own) and a fresh profile that goes when it closes.
//
//   const browser = await launchChromium();
//   const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
//   const page = await context.newPage();     // or browser.newPage(options): a context of its own
//   page.on('console' | 'pageerror' | 'request' | 'download', ...)
//   await page.clock.install({ time }); await page.addInitScript(fn, arg); await page.route(glob, fn);
//   await page.goto(url); await page.evaluate(fn, arg); await page.keyboard.press('Control+KeyC');
//   await page.click(selector); page.isVisible(selector), page.textContent(selector), page.url()
//   await page.emulatePhone({ width, height }); await page.tap(selector);
//   await page.compose(text); await page.insertText(text)   // a soft keyboard's input events
//   const download = await page.waitForEvent('download'); download.suggestedFilename(), path()
//   await page.send(method, params)          // any other DevTools command, to the page
'use strict';
const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Clock } = require('./clock.js');
const { Keyboard } = require('./keyboard.js');

// The longest a command or an awaited event may take: far beyond any the tests make, there
// only so that a browser that stops answering fails the test with the command's name.
const ANSWER_MS = 120000;

// A program on the PATH, as a shell finds it.
function onPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${name} is not on the PATH (apt-get install ${name})`);
}

// A promise that fails with `what` unless it settles within ANSWER_MS.
function limited(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer from the browser in ${ANSWER_MS / 1000} s`)), ANSWER_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The DevTools protocol on a pipe: each message one JSON text ended by a NUL byte. Answers go to
// their command; events go to the listener of their session ('' for the browser's own).
class Connection {
  constructor(input, output) {
    this.input = input;
    this.nextId = 1;
    this.calls = new Map();
    this.sessions = new Map();
    this.broken = null;
    let parts = [];
    output.on('data', (chunk) => {
      let start = 0;
      for (let end = chunk.indexOf(0); end >= 0; end = chunk.indexOf(0, start)) {
        parts.push(chunk.subarray(start, end));
        this.receive(JSON.parse(Buffer.concat(parts).toString('utf8')));
        parts = [];
        start = end + 1;
      }
      if (start < chunk.length) parts.push(chunk.subarray(start));
    });
    input.on('error', () => {});  // a browser gone is told by its exit
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.broken) return Promise.reject(this.broken);
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => this.calls.set(id, { resolve, reject, method, sessionId }));
    this.input.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    return limited(answer, method).finally(() => this.calls.delete(id));
  }

  receive(message) {
    if (message.id !== undefined) {
      const call = this.calls.get(message.id);
      if (!call) return;
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    const listener = this.sessions.get(message.sessionId || '');
    if (listener) listener(message.method, message.params);
  }

  // Every command waiting, and every one sent from now on, fails with `error`.
  break(error) {
    this.broken = this.broken || error;
    for (const call of this.calls.values()) call.reject(this.broken);
  }

  // The session is gone: its commands waiting fail with `error`, and its events stop.
  drop(sessionId, error) {
    this.sessions.delete(sessionId);
    for (const call of this.calls.values()) if (call.sessionId === sessionId) call.reject(error);
  }
}

class Download {
  constructor(folder, guid, name) {
    this.file = path.join(folder, guid);
    this.name = name;
    this.done = new Promise((resolve, reject) => { this.settle = { resolve, reject }; });
    this.done.catch(() => {});
  }

  suggestedFilename() { return this.name; }

  // Where the file is once it has all come.
  async path() {
    await limited(this.done, `the download of ${this.name}`);
    return this.file;
  }
}

// The page-side test of what a person can see: a box of some size, and not made invisible.
function visibleInPage(element) {
  if (!element || !element.isConnected) return false;
  const style = getComputedStyle(element);
  if (style.visibility !== 'visible' || (element.checkVisibility && !element.checkVisibility())) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

// A glob of a URL ("**/talven.wasm"): * within a path's part, ** across them.
function globToRegExp(glob) {
  const escaped = glob.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`^${escaped.replace(/\*\*/g, '\u0000').replace(/\*/g, '[^/]*').replace(/\u0000/g, '.*')}$`);
}

class Page extends EventEmitter {
  constructor(context, targetId, sessionId) {
    super();
    this.browser = context.browser;
    this.owner = context;
    this.targetId = targetId;
    this.sessionId = sessionId;
    this.address = 'about:blank';
    this.routes = [];
    this.closed = false;
    this.clock = new Clock(this);
    this.keyboard = new Keyboard((method, params) => this.send(method, params));
    this.browser.connection.sessions.set(sessionId, (method, params) => this.event(method, params));
  }

  async start(viewport) {
    await Promise.all([
      this.send('Page.enable'), this.send('Runtime.enable'), this.send('Network.enable'), this.send('Log.enable'),
      // Each page behaves as the focused one, whichever other pages are open.
      this.send('Emulation.setFocusEmulationEnabled', { enabled: true }),
      viewport && this.send('Emulation.setDeviceMetricsOverride', {
        width: viewport.width, height: viewport.height, deviceScaleFactor: 1, mobile: false,
        screenWidth: viewport.width, screenHeight: viewport.height,
      }),
    ]);
  }

  send(method, params = {}) {
    return this.browser.connection.send(method, params, this.sessionId);
  }

  event(method, params) {
    switch (method) {
      case 'Runtime.consoleAPICalled': {
        const text = params.args.map((a) => ('value' in a ? String(a.value) : a.description || a.unserializableValue || ''));
        this.emit('console', { type: () => params.type, text: () => text.join(' ') });
        break;
      }
      case 'Log.entryAdded':
        // What the browser itself reports of the page: a resource that did not load, ...
        this.emit('console', { type: () => params.entry.level, text: () => params.entry.text });
        break;
      case 'Runtime.exceptionThrown': {
        const details = params.exceptionDetails;
        const description = (details.exception && details.exception.description) || details.text;
        const error = new Error(description.split('\n')[0].replace(/^(Uncaught )?\w*Error: /, ''));
        error.stack = description;
        this.emit('pageerror', error);
        break;
      }
      case 'Network.requestWillBeSent':
        this.emit('request', { url: () => params.request.url });
        break;
      case 'Page.frameNavigated':
        if (!params.frame.parentId) this.address = params.frame.url + (params.frame.urlFragment || '');
        break;
      case 'Page.navigatedWithinDocument':
        if (params.frameId === this.targetId) this.address = params.url;
        break;
      case 'Page.loadEventFired':
        this.emit('load');
        break;
      case 'Fetch.requestPaused':
        this.intercepted(params);
        break;
      case 'Inspector.targetCrashed':
        this.browser.connection.drop(this.sessionId, new Error(`the page ${this.address} crashed`));
        break;
      default:
    }
  }

  // The next `name` event's argument.
  waitForEvent(name) {
    return limited(new Promise((resolve) => this.once(name, resolve)), `waiting for the page's ${name}`);
  }

  addInitScript(fn, arg = undefined) {
    return this.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${fn})(${JSON.stringify(arg)});` });
  }

  // Requests whose URL matches `glob` go to `handler(route)` instead of the network: route.abort()
  // fails them as a lost connection would, route.continue() lets them through.
  async route(glob, handler) {
    this.routes.push({ pattern: globToRegExp(glob), handler });
    await this.send('Fetch.enable', { patterns: [{ urlPattern: '*' }] });
  }

  intercepted({ requestId, request }) {
    const go = (method, params = {}) => this.send(method, { requestId, ...params }).catch(() => {});
    const route = this.routes.find((r) => r.pattern.test(request.url));
    if (!route) {
      go('Fetch.continueRequest');
      return;
    }
    route.handler({
      request: () => ({ url: () => request.url }),
      abort: () => go('Fetch.failRequest', { errorReason: 'Failed' }),
      continue: () => go('Fetch.continueRequest'),
    });
  }

  // Loads `url` and waits for its load event.
  async goto(url) {
    const loaded = this.waitForEvent('load');
    const { errorText } = await this.send('Page.navigate', { url });
    if (errorText) throw new Error(`${url}: ${errorText}`);
    await loaded;
  }

  url() { return this.address; }

  // fn(arg) in the page, and its value (a promise's, once it settles) as JSON carries it.
  async evaluate(fn, arg = undefined) {
    return this.evaluateSource(`(${fn})(${JSON.stringify(arg)})`);
  }

  async evaluateSource(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression, returnByValue: true, awaitPromise: true,
    });
    if (exceptionDetails) {
      const description = (exceptionDetails.exception && exceptionDetails.exception.description) || exceptionDetails.text;
      throw new Error(`in the page: ${description}`);
    }
    return result.value;
  }

  // fn(element, arg) for the first element `selector` finds, with visibleInPage at hand.
  onElement(selector, fn, arg = undefined) {
    return this.evaluateSource(`(() => { ${visibleInPage}
      const element = document.querySelector(${JSON.stringify(selector)});
      return (${fn})(element, ${JSON.stringify(arg)}, visibleInPage); })()`);
  }

  isVisible(selector) {
    return this.onElement(selector, (element, _, visible) => visible(element));
  }

  textContent(selector) {
    return this.onElement(selector, (element) => (element ? element.textContent : null));
  }

  // The middle of the element, which must be there, visible, and the one under the pointer.
  async pointAt(selector) {
    const at = await this.onElement(selector, (element, name, visible) => {
      if (!element) return `no element is ${name}`;
      element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      if (!visible(element)) return `${name} is not visible`;
      const box = element.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !element.contains(hit)) return `${name} is under ${hit ? hit.outerHTML.slice(0, 60) : 'nothing'}`;
      return { x, y };
    }, selector);
    if (typeof at === 'string') throw new Error(`cannot point at it: ${at}`);
    return at;
  }

  // A click of the left button at the middle of the element, as a person makes it.
  async click(selector) {
    const at = await this.pointAt(selector);
    const mouse = (type, buttons) => this.send('Input.dispatchMouseEvent', {
      type, x: at.x, y: at.y, button: type === 'mouseMoved' ? 'none' : 'left', buttons, clickCount: 1,
    });
    await mouse('mouseMoved', 0);
    await mouse('mousePressed', 1);
    await mouse('mouseReleased', 0);
  }

  // A phone: its viewport in CSS pixels at a phone's density, a touch screen, no mouse.
  async emulatePhone({ width, height }) {
    const portrait = height >= width;
    await this.send('Emulation.setDeviceMetricsOverride', {
      width, height, deviceScaleFactor: 3, mobile: true, screenWidth: width, screenHeight: height,
      screenOrientation: portrait ? { type: 'portraitPrimary', angle: 0 } : { type: 'landscapePrimary', angle: 90 },
    });
    await this.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  }

  // A tap of a finger at the middle of the element.
  async tap(selector) {
    const at = await this.pointAt(selector);
    await this.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: at.x, y: at.y }] });
    await this.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }

  // Text as a soft keyboard or an input method gives it: input events, no key events. A
  // composition shows `text` unfinished; insertText ends it (or types outside one).
  insertText(text) { return this.send('Input.insertText', { text }); }
  compose(text) {
    return this.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
  }

  // On real time: polls fn() until it is true.
  async waitForFunction(fn, arg = undefined, { timeout = 30000, every = 50 } = {}) {
    for (const start = Date.now(); Date.now() - start < timeout;) {
      if (await this.evaluate(fn, arg)) return;
      await new Promise((resolve) => setTimeout(resolve, every));
    }
    throw new Error(`not true within ${timeout} ms: ${fn}`);
  }

  context() { return this.owner; }

  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.owner.ownedBy === this) await this.owner.close();
    else await this.browser.connection.send('Target.closeTarget', { targetId: this.targetId });
    this.browser.connection.sessions.delete(this.sessionId);
  }
}

// A browser context: a profile of its own (cookies, storage, downloads) for the pages in it.
class Context {
  constructor(browser, id, viewport) {
    this.browser = browser;
    this.id = id;
    this.viewport = viewport;
    this.pages = new Set();
    this.ownedBy = null;
  }

  async newPage() {
    const connection = this.browser.connection;
    const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank', browserContextId: this.id });
    const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, targetId, sessionId);
    this.pages.add(page);
    await page.start(this.viewport);
    return page;
  }

  async close() {
    this.browser.contexts.delete(this);
    for (const page of this.pages) {
      page.closed = true;
      this.browser.connection.sessions.delete(page.sessionId);
    }
    this.pages.clear();
    await this.browser.connection.send('Target.disposeBrowserContext', { browserContextId: this.id });
  }
}

class Browser {
  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.downloads = path.join(profile, 'downloads');
    this.pending = new Map();  // guid -> Download
    this.contexts = new Set();
    this.stderr = '';
    child.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk).slice(-4000); });
    this.connection = new Connection(child.stdio[3], child.stdio[4]);
    this.connection.sessions.set('', (method, params) => this.event(method, params));
    // Ended, or never started (no such program): either way nothing will answer.
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        this.connection.break(new Error(`the browser ended (${signal || `status ${code}`}): ${this.stderr.trim()}`));
        resolve();
      });
      child.once('error', (error) => {
        this.connection.break(error);
        resolve();
      });
    });
    // The browser goes with this process, however that ends.
    this.killer = () => { if (child.exitCode === null) child.kill('SIGKILL'); };
    process.on('exit', this.killer);
  }

  event(method, params) {
    if (method === 'Browser.downloadWillBegin') {
      const download = new Download(this.downloads, params.guid, params.suggestedFilename);
      this.pending.set(params.guid, download);
      for (const context of this.contexts) {
        for (const page of context.pages) if (page.targetId === params.frameId) page.emit('download', download);
      }
    } else if (method === 'Browser.downloadProgress') {
      const download = this.pending.get(params.guid);
      if (!download || params.state === 'inProgress') return;
      this.pending.delete(params.guid);
      if (params.state === 'completed') download.settle.resolve();
      else download.settle.reject(new Error(`the download of ${download.name} was ${params.state}`));
    } else if (method === 'Target.detachedFromTarget') {
      this.connection.drop(params.sessionId, new Error('the page was closed'));
    }
  }

  async newContext({ viewport = { width: 1280, height: 720 }, acceptDownloads = true } = {}) {
    const { browserContextId } = await this.connection.send('Target.createBrowserContext', { disposeOnDetach: true });
    await this.connection.send('Browser.setDownloadBehavior', {
      behavior: acceptDownloads ? 'allowAndName' : 'deny', browserContextId, downloadPath: this.downloads,
      eventsEnabled: true,
    });
    const context = new Context(this, browserContextId, viewport);
    this.contexts.add(context);
    return context;
  }

  // A page in a context of its own, which closes with it.
  async newPage(options = {}) {
    const context = await this.newContext(options);
    const page = await context.newPage();
    context.ownedBy = page;
    return page;
  }

  async close() {
    try {
      await this.connection.send('Browser.close');
    } catch {
      // gone already: the kill below is all there is to do
    }
    const gone = await Promise.race([this.exited.then(() => true), new Promise((r) => setTimeout(r, 10000, false))]);
    if (!gone) {
      this.killer();
      await this.exited;
    }
    process.removeListener('exit', this.killer);
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

async function launchChromium() {
  const program = process.env.CHROMIUM || onPath('chromium');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'talven-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    // The page runs as a visible one would, however long it waits, with no sound and no
    // scrollbars taking room from its layout; no keyring is asked for anything.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--mute-audio',
    '--hide-scrollbars', '--password-store=basic', '--no-default-browser-check',
    // Commands on descriptor 3, answers on 4; the pages are the tests' own.
    '--remote-debugging-pipe', '--no-startup-window',
  ];
  // Chromium's own sandbox will not start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  const browser = new Browser(child, profile);
  try {
    await browser.connection.send('Browser.getVersion');
  } catch (error) {
    await browser.close();
    throw new Error(`${program} did not start: ${error.message}`);
  }
  return browser;
}

module.exports = { launchChromium };
