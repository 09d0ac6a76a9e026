/*
 * Plays the show on a headless machine and stores what its display shows as an animated GIF. Each
 * host frame goes to a callback in record_show, which draws it only when its stamp has changed and
 * hands it to the writer. The writer holds one picture back, because a GIF frame states its own
 * delay, known only when a different picture or the end arrives. It then writes the held picture
 * as its difference from what viewers have on screen. The calls go open, add in time order,
 * finish; until finish succeeds, the target path stays as it was.
 */
#include "tools/movie.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/display.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "show/show.h"

namespace movie {

// Keeps giflib's type out of the header. A non-null `gif` means a movie is under way, which add,
// finish and the destructor go by.
struct GifWriter::File {
  GifFileType* gif = nullptr;
};

namespace {

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "GIF error " + std::to_string(code);
}

// `at` counts pixels, not bytes; the result is packed as 0xRRGGBB.
std::uint32_t pixel(const pc::Image& image, std::size_t at) {
  const std::uint8_t* p = &image.rgb[at * 3];
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// The colours of one frame, in the order they are first met.
struct Colours {
  std::vector<std::uint32_t> rgb;
  std::uint32_t last = 0;
  int last_index = -1;
  // The index of `c`, added when new; -1 once there would be more than `limit`.
  int index(std::uint32_t c, std::size_t limit) {
    // Neighbouring pixels are often alike, so a run of one colour skips the linear search. The
    // index is tested too, since the initial `last` of 0 is also a real colour, black.
    if (last_index >= 0 && c == last) return last_index;
    auto it = std::find(rgb.begin(), rgb.end(), c);
    int i = static_cast<int>(it - rgb.begin());
    if (it == rgb.end()) {
      // Only a new colour can fail here; one already in a full table is still found.
      if (rgb.size() == limit) return -1;
      rgb.push_back(c);
    }
    last = c;
    last_index = i;
    return i;
  }
};

}  // namespace

GifWriter::GifWriter() = default;

// Discards a movie that was begun but not ended: finish clears the handle, so a completed file is
// not touched here.
GifWriter::~GifWriter() {
  if (file_ && file_->gif) {
    int ignored = 0;
    EGifCloseFile(file_->gif, &ignored);
    std::remove((path_ + ".part").c_str());
  }
}

bool GifWriter::open(const std::string& path, int width, int height, std::string* error, unsigned min_delay_cs) {
  path_ = path;
  min_delay_cs_ = std::max(1u, min_delay_cs);
  int code = 0;
  file_ = std::make_unique<File>();
  // Opened here rather than by giflib, which would make the file readable by its owner alone.
  const int fd = ::open((path + ".part").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(error, "cannot create " + path + ".part: " + std::strerror(errno));
  file_->gif = EGifOpenFileHandle(fd, &code);
  if (file_->gif == nullptr) {
    ::close(fd);
    std::remove((path + ".part").c_str());
    return fail(error, "cannot write " + path + ".part: " + gif_error(code));
  }
  // The version has to be chosen before the screen descriptor, which writes the file's header; the
  // extensions used below belong to GIF89.
  EGifSetGifVersion(file_->gif, true);
  // No global colour table is given, so each frame must bring its own.
  if (EGifPutScreenDesc(file_->gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
    return fail(error, "cannot write " + path + ": " + gif_error(file_->gif->Error));
  }
  // The application extension that makes viewers play the movie again and again.
  const unsigned char loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(file_->gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(file_->gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(file_->gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(file_->gif) == GIF_ERROR) {
    return fail(error, "cannot write " + path + ": " + gif_error(file_->gif->Error));
  }
  shown_.width = width;
  shown_.height = height;
  shown_.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  return true;
}

std::uint64_t GifWriter::hundredths(std::uint64_t at_ns) const {
  // Rounds to the nearest hundredth, counted from the first picture. Frames starting 14.268,
  // 28.536 and 42.804 ms in give 1, 3 and 4, hence delays of 1, 2 and 1. The subtraction is
  // unsigned, so callers first raise the time to at least start_ns_.
  return (at_ns - start_ns_ + 5'000'000) / 10'000'000;
}

bool GifWriter::add(const pc::Image& picture, std::uint64_t at_ns, std::string* error) {
  if (!file_ || !file_->gif) return fail(error, "the movie is not open");
  if (picture.width != shown_.width || picture.height != shown_.height || picture.rgb.size() != shown_.rgb.size()) {
    return fail(error, "a picture of another size than the movie");
  }
  // The first picture sets the movie's time zero and is only held; nothing is written until its
  // delay is known.
  if (!have_pending_ && frames_ == 0) {
    start_ns_ = at_ns;
    pending_ = picture;
    pending_cs_ = 0;
    have_pending_ = true;
    return true;
  }
  if (picture.rgb == pending_.rgb) return true;
  const std::uint64_t cs = hundredths(std::max(at_ns, start_ns_));
  // With a least delay of 2 and a picture held since 10, one arriving at 12 gets the old one
  // written with delay 2. One arriving at 11 replaces it, and pending_cs_ stays 10, so no time is
  // lost.
  if (cs >= pending_cs_ + min_delay_cs_) {
    if (!write_pending(static_cast<unsigned>(cs - pending_cs_), error)) return false;
    pending_cs_ = cs;
  }
  pending_ = picture;
  return true;
}

bool GifWriter::finish(std::uint64_t end_ns, std::string* error) {
  if (!file_ || !file_->gif) return fail(error, "the movie is not open");
  if (have_pending_) {
    // The last picture gets the least delay even when the end comes no later than its start.
    const std::uint64_t end_cs = std::max(hundredths(std::max(end_ns, start_ns_)), pending_cs_ + min_delay_cs_);
    if (!write_pending(static_cast<unsigned>(end_cs - pending_cs_), error)) return false;
  }
  int code = 0;
  const int result = EGifCloseFile(file_->gif, &code);
  // Cleared before the result is looked at, so that the destructor neither closes the handle a
  // second time nor removes the renamed file's leftovers.
  file_->gif = nullptr;
  const std::string part = path_ + ".part";
  if (result == GIF_ERROR) {
    std::remove(part.c_str());
    return fail(error, "cannot write " + path_ + ": " + gif_error(code));
  }
  if (std::rename(part.c_str(), path_.c_str()) != 0) {
    std::remove(part.c_str());
    return fail(error, "cannot replace " + path_);
  }
  return true;
}

// Writes the pending picture as the rectangle in which it differs from the movie so far, its
// unchanged pixels there transparent, with a colour table of its own colours.
bool GifWriter::write_pending(unsigned delay_cs, std::string* error) {
  const int width = shown_.width, height = shown_.height;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  int top = 0, bottom = height - 1, left = 0, right = width - 1;
  const bool first = frames_ == 0;
  // Later frames are cut to the box around all changes: pixels differing at x 10, y 3 and x 14, y
  // 5 give left 10, right 14, top 3, bottom 5, a box of 5 by 3.
  if (!first) {
    auto row_differs = [&](int y) {
      return std::memcmp(&pending_.rgb[y * row_bytes], &shown_.rgb[y * row_bytes], row_bytes) != 0;
    };
    while (top < height && !row_differs(top)) ++top;
    if (top == height) {
      // Nothing changed (a picture that took the place of another within a hundredth): one
      // transparent pixel carries the delay.
      top = bottom = left = right = 0;
    } else {
      while (!row_differs(bottom)) --bottom;
      // The upward scan needed no bound because row `top` is known to differ. The sides start
      // inverted, so the first differing pixel sets both.
      left = width;
      right = -1;
      for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * width + x;
          if (pixel(pending_, at) != pixel(shown_, at)) {
            left = std::min(left, x);
            right = std::max(right, x);
          }
        }
      }
    }
  }
  const int w = right - left + 1, h = bottom - top + 1;

  // Index 0 is transparent (the pixel as it was) after the first frame.
  const int base = first ? 0 : 1;
  Colours colours;
  std::vector<GifPixelType> indices(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t at = static_cast<std::size_t>(top + y) * width + left + x;
      const std::uint32_t c = pixel(pending_, at);
      int index = 0;
      // The first frame has nothing beneath it, so all its pixels need a real colour. Later, an
      // unchanged pixel keeps index 0 and takes no place in the table, which leaves 255 for
      // colours.
      if (first || c != pixel(shown_, at)) {
        const int i = colours.index(c, 256 - base);
        if (i < 0) return fail(error, "a picture of more than 256 colours");
        index = i + base;
      }
      indices[static_cast<std::size_t>(y) * w + x] = static_cast<GifPixelType>(index);
    }
  }
  // A GIF colour table has a power of two entries, at least 2. Sixteen colours and the transparent
  // index make 17, so 5 bits and 32 entries; the spare ones stay black and no pixel uses them.
  int bits = 1;
  while ((1u << bits) < colours.rgb.size() + base) ++bits;
  std::vector<GifColorType> table(1u << bits, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colours.rgb.size(); ++i) {
    const std::uint32_t c = colours.rgb[i];
    table[i + base] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                   static_cast<GifByteType>(c)};
  }

  GraphicsControlBlock control{};
  // The frame must stay in place after its delay: the transparent pixels of the next one show it
  // through, and shown_ assumes it is still there.
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  // The delay field has 16 bits, so a longer delay is cut to 65535; written_cs_ adds up the value
  // after the cut.
  control.DelayTime = static_cast<int>(std::min(delay_cs, 65535u));
  control.TransparentColor = first ? NO_TRANSPARENT_COLOR : 0;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);

  ColorMapObject* map = GifMakeMapObject(static_cast<int>(table.size()), table.data());
  if (map == nullptr) return fail(error, "out of memory for a colour table");
  GifFileType* gif = file_->gif;
  // The graphics control extension applies to the image after it, so it goes first. The first
  // failing call stops the rest, and the colour map is freed either way.
  bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_ERROR &&
            EGifPutImageDesc(gif, left, top, w, h, false, map) != GIF_ERROR;
  for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, &indices[static_cast<std::size_t>(y) * w], w) != GIF_ERROR;
  GifFreeMapObject(map);
  if (!ok) return fail(error, "cannot write " + path_ + ": " + gif_error(gif->Error));

  // Brings shown_ up to what viewers now see, only once the frame is written. Copying the whole
  // box is enough, as nothing outside it differed.
  for (int y = top; y <= bottom; ++y) {
    std::memcpy(&shown_.rgb[y * row_bytes + left * 3], &pending_.rgb[y * row_bytes + left * 3],
                static_cast<std::size_t>(w) * 3);
  }
  written_cs_ += control.DelayTime;
  ++frames_;
  return true;
}

// ---- The show ----

namespace {
constexpr std::uint64_t kBannerKeyNs = 5'000'000'000;
}  // namespace

// A failure of the writer does not stop the show: `ok` turns false, `watch` still sees the
// remaining frames, and the failure is returned after the scratch directory has been cleared away.
bool record_show(const std::string& path, const MovieOptions& options, MovieFigures* figures, std::string* error,
                 const std::function<void(const pc::Machine&, std::uint64_t frame)>& watch) {
  char pattern[] = "/tmp/talven-movie-XXXXXX";
  const char* directory = mkdtemp(pattern);
  if (directory == nullptr) return fail(error, "cannot make a scratch directory");
  const int dirfd = open(directory, O_DIRECTORY | O_RDONLY);

  GifWriter writer;
  bool ok = writer.open(path, pc::kDisplayWidth, pc::kDisplayHeight, error, options.min_delay_cs);

  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.set_directory(dirfd);
  machine.redirect_stdout([](std::string_view) {});
  // The show starts on the screen of the shell that started it, as in a terminal: the opening
  // split has something to split.
  const std::string_view prompt = "~/talven$ talven";
  // Each text cell is a character byte followed by an attribute byte; only the characters are set
  // here.
  for (std::size_t i = 0; i < prompt.size(); ++i) machine.text_memory()[i * 2] = static_cast<std::uint8_t>(prompt[i]);
  machine.set_cursor(0, 1);
  const std::string& keys = options.keys;
  // Key 0 is scheduled by itself for the banner, so the typist goes on from key 1.
  std::size_t next_key = 1;
  if (!keys.empty()) {
    host.key_at(kBannerKeyNs, static_cast<std::uint8_t>(keys[0]));
    if (options.key_spacing_ns == 0) host.type_when_asked(keys.substr(1));
  }
  if (options.key_spacing_ns > 0) {
    // A typist: the next key comes a while after the show starts to wait for it.
    host.on_keys_exhausted = [&](pc::Machine&) {
      // Throwing ends the run; otherwise the show would go on waiting for a key that never comes.
      if (next_key >= keys.size()) throw pc::ProgramExit{3, "the keys ran out before the show ended"};
      host.type_at(host.now() + options.key_spacing_ns, keys.substr(next_key++, 1));
    };
  }
  pc::PictureStamp last_stamp;
  pc::Image picture;
  std::uint64_t frames = 0;
  std::uint64_t next_frame = 0;
  // Counting and `watch` come before the early returns, so they cover repeated frames too.
  // next_frame lets the loop after the show carry on the numbering without a gap.
  auto take = [&](const pc::Machine& m, std::uint64_t frame) {
    if (watch) watch(m, frame);
    ++frames;
    next_frame = frame + 1;
    if (!ok) return;
    const pc::PictureStamp stamp = pc::picture_stamp(m, frame);
    // The first frame is always drawn, since last_stamp holds no real stamp yet.
    if (frames > 1 && stamp == last_stamp) return;  // the same picture as the frame before
    last_stamp = stamp;
    pc::rasterize(m, frame, picture);
    ok = writer.add(picture, pc::retrace_start_ns(frame), error);
  };
  host.on_frame = take;
  std::string message;
  const int status = pc::run_program(machine, run_show, &message);
  const std::uint64_t end_ns = host.now();

  // The file goes first because rmdir removes only an empty directory. This precedes the checks
  // below, so it happens whether or not the show and the writer succeeded.
  unlinkat(dirfd, "TALVEN.APP", 0);
  close(dirfd);
  rmdir(directory);
  // Tested before the status, so that the writer's own message is not overwritten.
  if (!ok) return false;
  if (status != 0) return fail(error, "the show ended with status " + std::to_string(status) + ": " + message);
  // The show's last writes (the palette back after the last fade, the cursor) come after the
  // last frame it waited for; the display goes on showing how it ended.
  const std::uint64_t until = end_ns + static_cast<std::uint64_t>(options.linger_cs) * 10'000'000;
  // The host no longer calls back, so the frames are taken by hand, at least one. A linger of 100
  // adds 1,000,000,000 ns, about 70 frames.
  do {
    take(machine, next_frame);
  } while (ok && pc::retrace_start_ns(next_frame) < until);
  // The start of the frame after the last one taken is the end time, which gives that last frame
  // its full length.
  if (!ok || !writer.finish(pc::retrace_start_ns(next_frame), error)) return false;
  if (figures) {
    figures->frames = writer.frames();
    figures->vga_frames = frames;
    figures->show_ns = end_ns;
    figures->duration_cs = writer.duration_cs();
  }
  return true;
}

}  // namespace movie
