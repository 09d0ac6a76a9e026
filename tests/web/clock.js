// A page's clock made virtual: time stands still in the page and moves only as a test moves it,
// firing the page's timers and animation frames in their order on the way, so that a show of a
// minute runs in a second or two and every run of it is the same.
//
// installClock runs in the page (an init script, before the page's own scripts); Clock is the
// test's side of it, one for each page.
'use strict';

// The page's side. Replaces the timers, the animation frames, Date and performance.now with ones
// on a clock that starts at `startWall` (ms since the epoch) and 0 ms of performance.now.
function installClock(startWall) {
  if (globalThis.__talvenClock) return;
  const RealDate = Date;
  // The test waits for a task of the page's own after each timer: by then the microtasks it
  // queued have run (the show resumes in one). A message, unlike a nested timeout, is not
  // clamped to 4 ms.
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  const nextTask = () => new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });

  let now = 0;          // ms since the clock was installed
  let firing = false;   // a timer's callback, or what it queued, is running
  let nextId = 1;
  let created = 0;
  const timers = new Map();  // id -> { id, at, order, run, every }

  function add(run, delay, every) {
    let ms = Number(delay);
    if (!(ms > 0)) ms = 0;
    // A timer of no delay set by a timer comes a millisecond later, as time would have moved
    // on: a page that keeps setting them cannot hold the clock at one instant.
    if (ms === 0 && firing) ms = 1;
    const id = nextId++;
    timers.set(id, { id, at: now + ms, order: created++, run, every: every ? Math.max(ms, 1) : 0 });
    return id;
  }
  const callable = (callback, args) => (typeof callback === 'function'
    ? () => callback.apply(globalThis, args)
    : () => (0, eval)(String(callback)));
  const clear = (id) => { timers.delete(id); };

  globalThis.setTimeout = (callback, delay, ...args) => add(callable(callback, args), delay, false);
  globalThis.setInterval = (callback, delay, ...args) => add(callable(callback, args), delay, true);
  globalThis.clearTimeout = clear;
  globalThis.clearInterval = clear;
  // Animation frames come every 16 ms of the clock, given the time they come at.
  globalThis.requestAnimationFrame = (callback) => {
    const id = add(null, 16 - (now % 16), false);
    timers.get(id).run = () => callback(now);
    return id;
  };
  globalThis.cancelAnimationFrame = clear;
  function ClockDate(...args) {
    if (!new.target) return new RealDate(startWall + now).toString();
    return args.length ? new RealDate(...args) : new RealDate(startWall + now);
  }
  ClockDate.prototype = RealDate.prototype;
  ClockDate.now = () => startWall + now;
  ClockDate.parse = RealDate.parse;
  ClockDate.UTC = RealDate.UTC;
  globalThis.Date = ClockDate;
  Object.defineProperty(performance, 'now', { configurable: true, value: () => now });

  function first(until) {
    let found = null;
    for (const timer of timers.values()) {
      if (timer.at <= until && (!found || timer.at < found.at || (timer.at === found.at && timer.order < found.order))) {
        found = timer;
      }
    }
    return found;
  }

  // Moves the clock on by `ms`, firing every timer that comes by then in its turn. The first
  // error a callback throws is thrown once the clock has got there.
  async function runFor(ms) {
    const until = now + Math.max(0, Number(ms) || 0);
    let error = null;
    for (let timer = first(until); timer; timer = first(until)) {
      now = Math.max(now, timer.at);
      if (timer.every) {
        timer.at += timer.every;
        timer.order = created++;
      } else {
        timers.delete(timer.id);
      }
      firing = true;
      try {
        timer.run();
      } catch (e) {
        error = error || e;
      }
      await nextTask();
      firing = false;
    }
    now = until;
    if (error) throw error;
  }

  globalThis.__talvenClock = {
    runFor,
    // Jumps to the wall time `wall`: what was due before it comes once, there.
    pauseAt(wall) {
      const until = now + Math.max(0, wall - (startWall + now));
      for (const timer of timers.values()) if (timer.at < until) timer.at = until;
      return runFor(until - now);
    },
  };
}

// The test's side: `install` and `pauseAt` take effect in the next document the page loads (call
// them before goto), `runFor` moves the clock of the document it shows.
class Clock {
  constructor(page) {
    this.page = page;
  }

  install({ time = 0 } = {}) {
    return this.page.addInitScript(installClock, time);
  }

  pauseAt(wall) {
    return this.page.addInitScript((w) => { globalThis.__talvenClock.pauseAt(w); }, wall);
  }

  runFor(ms) {
    return this.page.evaluate((m) => {
      if (!globalThis.__talvenClock) throw new Error('the page has no virtual clock (clock.install() before goto())');
      return globalThis.__talvenClock.runFor(m);
    }, ms);
  }
}

module.exports = { Clock };
