// The page around the show: the canvas at 4:3 scaled to the page, the keys, the visibility, the
// end of the show with its download (and, on a page a board serves, the sending of the file to
// the group), and a clear word when the show cannot run here.
// The program (talven.js, loaded after this) calls Module.talven; the page calls its exports.
'use strict';

var talvenPage = (function () {
  var MIN_WIDTH = 320; // below this the 720x400 picture cannot be read
  var el = function (id) { return document.getElementById(id); };
  var canvas = el('canvas');
  var context = canvas.getContext('2d', { alpha: false });
  var image = context.createImageData(720, 400);
  var state = {
    frames: 0,        // frames drawn on the canvas
    shownFrame: -1,   // the emulated frame the canvas shows
    firstFrameMs: null,
    status: null,     // the show's exit status once it has ended
    file: null,       // TALVEN.APP's bytes once written
    message: '',
    failed: null,     // why the show cannot run here
    board: false,     // whether the page came from a board that takes applications
    sent: null,       // once sent: {ok, status, text}, what the board answered
  };
  var pending = null;       // the newest frame not yet drawn: {rgb, width, height, frame}
  var drawScheduled = false;
  var wakeUp = null;
  var timer = null;
  var fileUrl = null;

  function fail(text) {
    if (state.failed) return; // the first reason is the one to tell
    state.failed = text;
    var message = el('message');
    message.textContent = text;
    message.hidden = false;
    el('screen').hidden = true;
  }

  function fit() {
    var screen = el('screen');
    var w = screen.clientWidth, h = screen.clientHeight;
    if (w * 3 > h * 4) w = Math.floor(h * 4 / 3);
    h = Math.floor(w * 3 / 4);
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
    var small = el('message');
    if (state.failed) return;
    if (w < MIN_WIDTH) {
      small.textContent = 'This window is too small to show the TALVEN show: make it at least ' +
                          MIN_WIDTH + '\u00d7' + MIN_WIDTH * 3 / 4 + ' pixels.';
      small.hidden = false;
      canvas.hidden = true;
    } else if (canvas.hidden) {
      small.hidden = true;
      canvas.hidden = false;
    }
  }

  function draw() {
    drawScheduled = false;
    if (!pending) return;
    var f = pending;
    pending = null;
    var rgb = Module.HEAPU8.subarray(f.rgb, f.rgb + f.width * f.height * 3);
    var rgba = image.data;
    for (var s = 0, d = 0; d < rgba.length; s += 3, d += 4) {
      rgba[d] = rgb[s];
      rgba[d + 1] = rgb[s + 1];
      rgba[d + 2] = rgb[s + 2];
      rgba[d + 3] = 255;
    }
    state.shownFrame = f.frame;
    context.putImageData(image, 0, 0);
    state.frames++;
    if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
  }

  // Lets the show go on at once (a key, a break, the page shown again) rather than at its time.
  function wake() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    var resume = wakeUp;
    wakeUp = null;
    if (resume) resume();
  }
  function wakeSoon() { Promise.resolve().then(wake); }

  // The program's exports are called straight, never through ccall: the show is asleep in the
  // middle of a call whenever the page runs, and ccall would then wait for that call to end.
  function pressKey(code, character, mods) {
    var buffer = Module._talven_code_buffer();
    var n = Math.min(code.length, 63);
    for (var i = 0; i < n; i++) Module.HEAPU8[buffer + i] = code.charCodeAt(i) & 0x7F;
    Module.HEAPU8[buffer + n] = 0;
    return Module._talven_key(character, mods) !== 0;
  }

  function modifiers(e) { return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0); }

  function onKey(e) {
    if (state.failed || e.isComposing || !Module.calledRun) return;
    var target = e.target;
    if (target && (target.tagName === 'BUTTON' || target.tagName === 'A') &&
        (e.key === 'Enter' || e.key === ' ')) return;
    var chars = Array.from(e.key);
    var character = chars.length === 1 ? chars[0].codePointAt(0) : 0;
    if (pressKey(e.code || e.key, character, modifiers(e))) {
      e.preventDefault();
      e.stopPropagation();
      wakeSoon();
    }
  }

  // Phones and tablets have no keys to press: a tap on the screen focuses the invisible field
  // #keys, which brings up the soft keyboard, and what that types arrives as input events (text,
  // compositions, line breaks, deletions), never as key events. Each character becomes the
  // keystroke its key would have made. The field keeps one blank, so that a deletion always has
  // something to delete, and never keeps what was typed.
  var softKeys = el('keys');
  var SENTINEL = ' ';

  function typeText(text) {
    if (state.failed || !Module.calledRun) return;
    var taken = false;
    Array.from(text).forEach(function (c) {
      taken = (c === '\n' || c === '\r' ? pressKey('Enter', 0, 0) : pressKey('', c.codePointAt(0), 0)) || taken;
    });
    if (taken) wakeSoon();
  }
  function resetField() {
    softKeys.value = SENTINEL;
    softKeys.setSelectionRange(SENTINEL.length, SENTINEL.length);
  }
  softKeys.addEventListener('beforeinput', function (e) {
    // A composition's own steps cannot be held back: its end says what it made.
    if (e.isComposing || e.inputType === 'insertCompositionText') return;
    if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText' ||
        e.inputType === 'insertFromPaste') {
      typeText(e.data || (e.dataTransfer && e.dataTransfer.getData('text/plain')) || '');
    } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      typeText('\n');
    } else if (e.inputType === 'deleteContentBackward') {
      if (!state.failed && Module.calledRun && pressKey('Backspace', 0, 0)) wakeSoon();
    } else {
      return;
    }
    e.preventDefault();
  });
  softKeys.addEventListener('compositionend', function (e) {
    typeText(e.data || '');
    resetField();
  });
  // A browser that cannot hold an input back: what reached the field is typed, and it is emptied.
  softKeys.addEventListener('input', function (e) {
    if (e.isComposing) return;
    var value = softKeys.value;
    if (value.length < SENTINEL.length) {
      if (!state.failed && Module.calledRun && pressKey('Backspace', 0, 0)) wakeSoon();
    } else if (value !== SENTINEL) {
      typeText(value.slice(value.indexOf(SENTINEL) === 0 ? SENTINEL.length : 0));
    }
    resetField();
  });

  function finished(status, bytes, text, message) {
    state.status = status;
    state.message = message;
    if (bytes) {
      state.file = bytes;
      fileUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      var link = el('download');
      link.href = fileUrl;
      link.hidden = false;
      el('view').hidden = false;
      el('file').textContent = text;
      if (state.board) el('send').hidden = false;
    }
    if (message) console.info('talven: ' + message);
    el('again').hidden = false;
  }

  // A board marks the page it serves (a Server-Timing entry "talven-board"); a page from a
  // file, or from a plain web server, has no one to send the file to and offers the download
  // alone.
  function fromBoard() {
    if (!/^https?:$/.test(location.protocol) || typeof performance.getEntriesByType !== 'function') return false;
    var navigation = performance.getEntriesByType('navigation')[0];
    return !!(navigation && navigation.serverTiming &&
              navigation.serverTiming.some(function (e) { return e.name === 'talven-board'; }));
  }

  function tell(ok, status, text) {
    state.sent = { ok: ok, status: status, text: text };
    var sent = el('sent');
    sent.textContent = ok ? 'Sent: ' + text : 'Not sent: ' + text;
    sent.hidden = false;
    el('send').disabled = ok;
  }

  function send() {
    if (!state.file) return;
    el('send').disabled = true;
    var sent = el('sent');
    sent.textContent = 'Sending\u2026';
    sent.hidden = false;
    fetch('applications', {
      method: 'POST',
      body: state.file,
      headers: { 'Content-Type': 'application/octet-stream' },
      cache: 'no-store',
      credentials: 'omit',
    }).then(function (r) {
      return r.text().then(function (text) { tell(r.status === 201, r.status, text.trim()); });
    }, function (e) {
      tell(false, 0, 'the board cannot be reached (' + (e && e.message || e) + '); the download still has it.');
    });
  }

  function playAgain() {
    if (fileUrl) URL.revokeObjectURL(fileUrl);
    fileUrl = null;
    state.status = null;
    state.file = null;
    state.message = '';
    state.sent = null;
    el('download').hidden = true;
    el('send').hidden = true;
    el('send').disabled = false;
    el('sent').hidden = true;
    el('view').hidden = true;
    el('file').hidden = true;
    el('again').hidden = true;
    Module._talven_play_again();
    el('screen').focus();
    wakeSoon();
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    fail('This browser cannot run the TALVEN show: it needs WebAssembly, which is switched off or missing here.');
  }

  window.Module = {
    noExitRuntime: true,
    talven: {
      sleep: function (ms, resume) {
        wakeUp = resume;
        if (ms >= 0) timer = setTimeout(wake, ms);
      },
      frame: function (rgb, width, height, frame) {
        pending = { rgb: rgb, width: width, height: height, frame: frame };
        if (!drawScheduled) {
          drawScheduled = true;
          requestAnimationFrame(draw);
        }
      },
      finished: finished,
    },
    // Module.calledRun says the program is running, and its exports may be called: Debian 12's
    // emscripten sets it, 13's keeps it to itself, so the page sets it as the program starts.
    onRuntimeInitialized: function () {
      Module.calledRun = true;
    },
    onAbort: function (what) {
      fail('The TALVEN show could not be started: ' + what);
    },
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
  };

  // A program that failed to load or start ends in a rejected promise or an uncaught error.
  window.addEventListener('unhandledrejection', function (e) {
    if (!Module.calledRun) fail('The TALVEN show could not be loaded: ' + (e.reason && e.reason.message || e.reason));
  });
  window.addEventListener('error', function (e) {
    fail('The TALVEN show stopped: ' + e.message);
  });
  window.addEventListener('keydown', onKey, true);
  // The screen's room changes with the window and with the file's text shown below it.
  if (typeof ResizeObserver === 'function') new ResizeObserver(fit).observe(el('screen'));
  else window.addEventListener('resize', fit);
  document.addEventListener('visibilitychange', function () {
    if (!Module.calledRun) return;
    Module._talven_visible(document.hidden ? 0 : 1);
    wakeSoon();
  });
  el('break').addEventListener('click', function () {
    if (Module.calledRun) Module._talven_break();
    el('screen').focus();
    wakeSoon();
  });
  el('again').addEventListener('click', playAgain);
  el('send').addEventListener('click', send);
  el('view').addEventListener('click', function () { el('file').hidden = !el('file').hidden; });
  // A click with a mouse gives the screen the keys; a tap, the soft keyboard.
  var tapped = false;
  el('screen').addEventListener('pointerdown', function (e) {
    tapped = e.pointerType === 'touch' || e.pointerType === 'pen';
    if (!tapped) el('screen').focus();
  });
  el('screen').addEventListener('click', function () {
    if (!tapped) return;
    resetField();
    softKeys.focus({ preventScroll: true });
  });
  fit();
  state.board = fromBoard();
  el('screen').focus();

  return {
    state: state,
    fail: fail,
    loadFailed: function () { fail('The TALVEN show could not be loaded: talven.js is missing or unreadable.'); },
  };
})();
