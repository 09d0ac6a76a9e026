// The terminal picture against ncurses: one whole show's frames (every frame the show presents)
// drawn by our renderer and by ncurses on an 80x25 xterm, in 256 and in 16 colours (and ours in
// 24-bit colour). Both
// streams are first checked frame by frame in a terminal emulator (libvterm) against the
// pictures; then each is timed. Counters: the bytes of the whole show, the frames, and the
// processor time of one whole show (the benchmark's own time per iteration).
#include <benchmark/benchmark.h>
#include <curses.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hosts/cells/render.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/whole_show.h"

namespace {

using cells::Picture;
using cells::Profile;

// One row of the comparison. Both benchmarks use their range argument as an index into kCases, so
// the order of the rows is part of how they are registered.
struct Case {
  const char* name;
  Profile profile;
  const char* terminfo;  // the entry ncurses draws for
};

Profile profile_of(cells::ColourDepth depth, bool repeat) {
  Profile p(depth);
  p.repeat = repeat;  // xterm's entries have REP; ncurses uses it too
  return p;
}

// The row without a terminfo name stays last: BM_Ours runs rows 0 to 2, BM_Ncurses only rows 0 and
// 1.
const Case kCases[] = {
    {"xterm256", profile_of(cells::ColourDepth::xterm256, true), "xterm-256color"},
    {"ansi16", profile_of(cells::ColourDepth::ansi16, true), "xterm-16color"},
    {"truecolor", profile_of(cells::ColourDepth::truecolor, true), nullptr},  // ours alone
};

const std::vector<Picture>& frames(const Profile& profile) {
  // Composed once per colour depth and kept for the whole process. The key is the depth alone, so
  // two profiles that differ only in repeat would share pictures. Map entries do not move when
  // others are added, so the returned reference stays good.
  static std::map<int, std::vector<Picture>> cache;
  std::vector<Picture>& pictures = cache[static_cast<int>(profile.colours)];
  if (pictures.empty()) {
    show_test::run_whole_show([&](const pc::Machine& m, std::uint64_t frame) {
      pictures.emplace_back();
      cells::compose(m, frame, profile, pictures.back());
    });
  }
  return pictures;
}

// ---- Our renderer ----

std::vector<std::string> ours(const Profile& profile, const std::vector<Picture>& pictures) {
  // One renderer takes the frames in order, and out[i] holds the bytes for frame i alone. The
  // streams make sense only when fed to one screen in that same order.
  cells::Renderer renderer(profile);
  std::vector<std::string> out(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) renderer.update(pictures[i], out[i]);
  return out;
}

// ---- ncurses, drawing into memory ----

class Curses {
 public:
  explicit Curses(const char* terminfo) {
    // The locale must be set before newterm, as ncurses goes by it when it writes wide characters.
    // LINES and COLUMNS give the size, since a memory file has no window to ask.
    std::setlocale(LC_ALL, "C.UTF-8");
    ::setenv("LINES", "25", 1);
    ::setenv("COLUMNS", "80", 1);
    fd_ = ::memfd_create("ncurses", 0);
    out_ = ::fdopen(fd_, "w");
    in_ = std::fopen("/dev/null", "r");
    screen_ = newterm(terminfo, out_, in_);
    if (screen_ == nullptr) return;
    set_term(screen_);
    start_color();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    // With leaveok off, refresh leaves the cursor where move() put it, which the check compares.
    leaveok(stdscr, FALSE);
    // Every draw also writes the bottom right cell; with scrolling off, that does not push the
    // window up a line.
    scrollok(stdscr, FALSE);
    idlok(stdscr, TRUE);  // let it move lines
  }
  ~Curses() {
    // endwin still writes to out_, so the screen goes before the files. Closing out_ closes fd_
    // with it.
    if (screen_ != nullptr) {
      endwin();
      delscreen(screen_);
    }
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
  }
  bool ok() const { return screen_ != nullptr; }

  // Draws `picture` and returns what ncurses wrote for it.
  void draw(const Picture& picture, std::string& bytes) {
    // All cells are set again for each frame; ncurses itself works out at refresh which of them
    // changed.
    for (int row = 0; row < cells::kTermRows; ++row) {
      for (int col = 0; col < cells::kTermColumns; ++col) {
        const cells::TermCell& cell = picture.cells[static_cast<std::size_t>(row * 80 + col)];
        // alloc_pair gives back the pair already made for these colours, or makes one. The number
        // reaches setcchar as an int through its last argument, which ncurses then uses in place
        // of the short pair argument, here 0.
        int pair = alloc_pair(static_cast<int>(cell.fg), static_cast<int>(cell.bg));
        wchar_t text[2] = {static_cast<wchar_t>(cell.glyph), 0};
        cchar_t c;
        setcchar(&c, text, A_NORMAL, 0, &pair);
        mvadd_wch(row, col, &c);
      }
    }
    if (picture.cursor.visible) {
      curs_set(1);
      // This has to follow the loop, because each mvadd_wch moves the cursor too.
      move(picture.cursor.row, picture.cursor.column);
    } else {
      curs_set(0);
    }
    refresh();
    // The file only grows, and read_ marks how far earlier frames reached. With read_ at 5000 and
    // the end at 5300, this frame's bytes are the 300 from offset 5000. The first frame also takes
    // in whatever was written during setup.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(end - read_));
    if (!bytes.empty() && ::pread(fd_, bytes.data(), bytes.size(), read_) < 0) bytes.clear();
    read_ = end;
  }

 private:
  int fd_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
  off_t read_ = 0;
};

std::vector<std::string> with_ncurses(const char* terminfo, const std::vector<Picture>& pictures) {
  Curses curses(terminfo);
  std::vector<std::string> out(pictures.size());
  // An empty result means that newterm failed; BM_Ncurses relies on this to tell it from a wrong
  // picture.
  if (!curses.ok()) return {};
  for (std::size_t i = 0; i < pictures.size(); ++i) curses.draw(pictures[i], out[i]);
  return out;
}

// ---- The check ----

// The first frame whose stream does not leave the emulator showing its picture, or -1.
long first_wrong_frame(const std::vector<std::string>& streams, const std::vector<Picture>& pictures,
                       const Profile& profile) {
  if (streams.size() != pictures.size()) return 0;
  termtest::VtermScreen screen(25, 80);
  // One screen is kept through all the frames, so a mistake left by an earlier frame shows up in a
  // later one even where that one writes nothing.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    screen.feed(streams[i]);
    const Picture& want = pictures[i];
    for (int row = 0; row < 25; ++row) {
      for (int col = 0; col < 80; ++col) {
        const cells::TermCell& cell = want.cells[static_cast<std::size_t>(row * 80 + col)];
        const termtest::SeenCell seen = screen.cell(row, col);
        const bool glyph_ok = seen.glyph == cell.glyph;
        const bool rgb = profile.colours == cells::ColourDepth::truecolor;
        // In 24-bit colour the wanted value is packed as red, green, blue: 0xFF8000 is compared as
        // 255, 128, 0. At the other depths it is a palette index.
        auto same = [&](std::uint32_t want, int index, const termtest::Rgb& got) {
          return rgb ? got == termtest::Rgb{static_cast<std::uint8_t>(want >> 16),
                                            static_cast<std::uint8_t>(want >> 8), static_cast<std::uint8_t>(want)}
                     : index == static_cast<int>(want);
        };
        const bool bg_ok = same(cell.bg, seen.bg_index, seen.bg);
        // A space shows no foreground, so a renderer may leave any foreground colour there.
        const bool fg_ok = cell.glyph == U' ' || same(cell.fg, seen.fg_index, seen.fg);
        if (!glyph_ok || !bg_ok || !fg_ok) {
          std::fprintf(stderr, "frame %zu row %d column %d: want U+%04X %u/%u, seen U+%04X %d/%d\n", i,
                       row, col, static_cast<unsigned>(cell.glyph), cell.fg, cell.bg,
                       static_cast<unsigned>(seen.glyph), seen.fg_index, seen.bg_index);
          return static_cast<long>(i);
        }
      }
    }
    // A hidden cursor may rest anywhere; its position counts only while the picture shows it.
    if (want.cursor.visible && (screen.cursor().row != want.cursor.row || screen.cursor().col != want.cursor.column)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::size_t total(const std::vector<std::string>& streams) {
  std::size_t n = 0;
  for (const std::string& s : streams) n += s.size();
  return n;
}

void report(benchmark::State& state, const std::vector<std::string>& streams, std::size_t frames) {
  std::size_t largest = 0, idle = 0;
  for (const std::string& s : streams) {
    largest = std::max(largest, s.size());
    // Counts frames that needed no output. Streams of 120, 0 and 30 bytes give bytes 150,
    // idle_frames 1 and largest_frame 120.
    idle += s.empty();
  }
  state.counters["bytes"] = static_cast<double>(total(streams));
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["idle_frames"] = static_cast<double>(idle);
  state.counters["largest_frame"] = static_cast<double>(largest);
}

void BM_Ours(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  // Composing the pictures and checking the streams both happen before the loop, so neither is
  // timed.
  const std::vector<Picture>& pictures = frames(c.profile);
  std::vector<std::string> streams = ours(c.profile, pictures);
  if (const long wrong = first_wrong_frame(streams, pictures, c.profile); wrong >= 0) {
    state.SkipWithError(("the emulator shows frame " + std::to_string(wrong) + " wrong").c_str());
    return;
  }
  for (auto _ : state) {
    streams = ours(c.profile, pictures);
    benchmark::DoNotOptimize(streams.data());
  }
  report(state, streams, pictures.size());
  state.SetLabel(c.name);
}

void BM_Ncurses(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  // This must come before the name is used: the error text below joins it as a C string.
  if (c.terminfo == nullptr) {
    state.SkipWithError("ncurses draws 24-bit colour only through colour pairs of its own");
    return;
  }
  const std::vector<Picture>& pictures = frames(c.profile);
  std::vector<std::string> streams = with_ncurses(c.terminfo, pictures);
  if (streams.empty()) {
    state.SkipWithError((std::string("no terminfo entry ") + c.terminfo).c_str());
    return;
  }
  if (const long wrong = first_wrong_frame(streams, pictures, c.profile); wrong >= 0) {
    state.SkipWithError(("the emulator shows frame " + std::to_string(wrong) + " wrong").c_str());
    return;
  }
  for (auto _ : state) {
    // Each iteration starts a new ncurses screen, so its setup, its end and reading the bytes back
    // from the memory file are in the time.
    streams = with_ncurses(c.terminfo, pictures);
    benchmark::DoNotOptimize(streams.data());
  }
  report(state, streams, pictures.size());
  state.SetLabel(c.name);
}

}  // namespace

BENCHMARK(BM_Ours)->ArgName("profile")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ncurses)->ArgName("profile")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
