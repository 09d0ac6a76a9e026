// The page's side of the program, linked into it: sleeping through the browser's turn, the
// frames and the end of the show. The page (page.js) supplies Module.talven: the canvas drawing,
// the download and the wake-up.
mergeInto(LibraryManager.library, {
  talven_sleep: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.talven.sleep(ms, wakeUp);
    });
  },
  talven_frame: function (rgb, width, height, frame) {
    Module.talven.frame(rgb, width, height, frame);
  },
  talven_finished: function (status, file, size, text, message) {
    Module.talven.finished(status, file ? HEAPU8.slice(file, file + size) : null,
                           UTF8ToString(text), UTF8ToString(message));
  },
});
