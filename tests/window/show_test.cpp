// The whole show in a real window on a virtual X display: talven-window driven by scripted key
// events, its file checked, and pictures of the window at set moments held against the
// rasterizer's image of the same moment on the headless host.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "hosts/window/window_host.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/raster.h"
#include "show/show.h"
#include "tests/support/scratch.h"
#include "tests/window/x_typist.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kAsked = UINT64_MAX;

// ---------------------------------------------------------------------------------------------
// A virtual X display for the whole test program.

class XServer : public testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // goes with the test program, however that ends
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      // A build with no X server to be had reports these tests as not run; `make test`, which
      // must run every test, says it needs one.
      ASSERT_EQ(getenv("TALVEN_NEED_DISPLAY"), nullptr) << "Xvfb did not start";
      GTEST_SKIP() << "no display here: Xvfb did not start (what it said is above)";
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

const testing::Environment* const kXServer = testing::AddGlobalTestEnvironment(new XServer);

// ---------------------------------------------------------------------------------------------
// The keys of a run, as the window's script says them and as the headless host takes them.

struct Step {
  std::uint64_t at_ms = kAsked;
  std::string words;                // "key return", "text abc", "close"
  std::vector<std::uint16_t> keys;  // the keystrokes the window makes of them
};

Step typed(const std::string& utf8, const std::string& cp437, std::uint64_t at_ms = kAsked) {
  Step s{at_ms, "text " + utf8, {}};
  for (const char c : cp437) s.keys.push_back(static_cast<std::uint8_t>(c));
  return s;
}
Step typed(const std::string& ascii, std::uint64_t at_ms = kAsked) { return typed(ascii, ascii, at_ms); }
Step pressed(const std::string& name, std::uint16_t keystroke, std::uint64_t at_ms = kAsked) {
  return {at_ms, "key " + name, {keystroke}};
}
Step enter() { return pressed("return", 0x1C0D); }
Step close_window() { return {kAsked, "close", {}}; }

std::string script_lines(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) {
    out += s.at_ms == kAsked ? "asked " : "at " + std::to_string(s.at_ms) + " ";
    out += s.words + "\n";
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<pc::Image> read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  pc::Image image;
  int depth = 0;
  if (!(in >> magic >> image.width >> image.height >> depth) || magic != "P6" || depth != 255) return std::nullopt;
  in.get();
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  if (!in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size())))
    return std::nullopt;
  return image;
}

// ---------------------------------------------------------------------------------------------
// The same keys on the headless host: the reference.

struct Moment {
  std::string name;
  std::uint64_t frame = 0;
  pc::Image picture;
};

struct Reference {
  int status = 0;
  std::string out;  // standard output, when redirected
  std::optional<std::string> file;
  std::vector<Moment> moments;
  pc::Image final_picture;
  std::uint64_t squash_frame = 0;  // the first frame with 8-line cells
  std::uint64_t green_frame = 0;   // the first frame with the whole screen green
  std::uint64_t split_frame = 0;   // the first frame whose colours changed part-way down
};

Reference run_headless(const std::vector<Step>& steps, bool redirected,
                       const std::map<std::string, std::uint64_t>& at_ms) {
  Reference ref;
  const support::Scratch dir("talven-window-ref");
  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.set_directory(dir.fd);
  window::starting_screen(machine);
  if (redirected) machine.redirect_stdout([&ref](std::string_view s) { ref.out += s; });
  for (const Step& s : steps) {
    for (const std::uint16_t k : s.keys) {
      if (s.at_ms == kAsked) host.key_when_asked(k);
      else host.key_at(s.at_ms * kMs, k);
    }
  }
  std::map<std::uint64_t, std::string> wanted;
  for (const auto& [name, ms] : at_ms) wanted[window::frame_at(ms * kMs)] = name;
  host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    if (ref.squash_frame == 0 && m.vga().cell_height() == 8) {
      ref.squash_frame = frame;
      wanted[frame] = "squash";
    }
    const auto& black = m.vga().dac(m.vga().attribute_palette(0));
    if (ref.green_frame == 0 && black[0] == 0 && black[1] == 60 && black[2] == 0) {
      ref.green_frame = frame;
      wanted[frame + 35] = "green";  // half-way through the second of green
    }
    // A fade's DAC writes land wherever the display has got to: a frame drawn with the old
    // colours above some line and the new ones below it.
    if (const pc::ScanLog* log = m.vga().scan_log(frame); ref.split_frame == 0 && log != nullptr &&
        std::any_of(log->changes.begin(), log->changes.end(), [](const pc::ScanChange& c) {
          return c.kind == pc::ScanChange::Kind::dac && c.line > 100 && c.line < 300;
        })) {
      ref.split_frame = frame;
      wanted[frame] = "split";
    }
    if (const auto w = wanted.find(frame); w != wanted.end()) {
      Moment moment{w->second, frame, {}};
      pc::rasterize(m, frame, moment.picture);
      ref.moments.push_back(std::move(moment));
    }
  };
  std::string message;
  ref.status = pc::run_program(machine, run_show, &message);
  pc::rasterize(machine, window::frame_at(host.now()), ref.final_picture);
  ref.file = std::nullopt;
  if (fs::exists(dir.path / "TALVEN.APP")) ref.file = read_file(dir.path / "TALVEN.APP");
  return ref;
}

// ---------------------------------------------------------------------------------------------
// talven-window itself.

enum class Stdout { file, terminal };

struct WindowRun {
  int status = -1;
  std::string out;  // what reached standard output
  std::string err;
};

// In a child about to run the window: no sound, and the software renderer.
void use_test_drivers() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  // Its picture goes to the X server as an image, not through OpenGL: the GL driver would start
  // threads and compiled code of its own, and unload itself before the leak checker looks,
  // leaving what it keeps with no library to name.
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
}

enum class Run {
  scripted,    // by the keys and pictures of DIR/script, on the virtual clock
  no_display,  // the same, with no display to open the window on
  real_time,   // on real time, making DIR/lingering when the farewell begins to linger
};

// talven-window in `work`, its standard output and error kept in `dir`.
WindowRun run_window(const fs::path& work, const fs::path& dir, Stdout out, Run how = Run::scripted) {
  WindowRun run;
  const fs::path out_path = dir / "stdout";
  const fs::path err_path = dir / "stderr";
  int terminal = -1;
  std::string terminal_name;
  if (out == Stdout::terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return run;
    terminal_name = ptsname(terminal);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    if (how == Run::real_time) {
      setenv("TALVEN_WINDOW_LINGER_MARK", (dir / "lingering").c_str(), 1);
    } else {
      setenv("TALVEN_WINDOW_SCRIPT", (dir / "script").c_str(), 1);
    }
    if (how == Run::no_display) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
    }
    use_test_drivers();
    const int o = out == Stdout::terminal ? open(terminal_name.c_str(), O_RDWR | O_NOCTTY)
                                          : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(126);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    alarm(240);  // a run that hangs is ended, and fails, instead of holding up every test after it
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl(TALVEN_WINDOW_BINARY, "talven-window", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  if (terminal >= 0) {
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
  } else {
    run.out = read_file(out_path);
  }
  run.err = read_file(err_path);
  return run;
}

// The window's picture against the 720x400 picture it shows: outside the 4:3 area black, inside
// every pixel within the colours of the picture's pixels around the place it shows. Any smooth
// scaling passes; a wrong picture, a wrong place or a stretched shape does not.
testing::AssertionResult window_shows(const pc::Image& window, const pc::Image& picture) {
  const SDL_Rect area = window::letterbox(window.width, window.height);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const std::uint8_t* px = &window.rgb[(static_cast<std::size_t>(y) * window.width + x) * 3];
      int low[3] = {0, 0, 0};
      int high[3] = {0, 0, 0};
      if (x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h) {
        const double sx = (x - area.x + 0.5) * picture.width / area.w - 0.5;
        const double sy = (y - area.y + 0.5) * picture.height / area.h - 0.5;
        for (int c = 0; c < 3; ++c) {
          low[c] = 255;
          high[c] = 0;
        }
        for (int dy = -1; dy <= 2; ++dy) {
          for (int dx = -1; dx <= 2; ++dx) {
            const int px_x = std::clamp(static_cast<int>(std::floor(sx)) + dx, 0, picture.width - 1);
            const int px_y = std::clamp(static_cast<int>(std::floor(sy)) + dy, 0, picture.height - 1);
            const std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(px_y) * picture.width + px_x) * 3];
            for (int c = 0; c < 3; ++c) {
              low[c] = std::min<int>(low[c], p[c]);
              high[c] = std::max<int>(high[c], p[c]);
            }
          }
        }
      }
      for (int c = 0; c < 3; ++c) {
        if (px[c] + 2 < low[c] || px[c] > high[c] + 2) {
          if (wrong++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
          break;
        }
      }
    }
  }
  if (wrong == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " pixels of the window are wrong, the first at " << first;
}

testing::AssertionResult same_picture(const std::optional<pc::Image>& shown, const pc::Image& expected) {
  if (!shown) return testing::AssertionFailure() << "no picture was taken";
  if (shown->width != expected.width || shown->height != expected.height)
    return testing::AssertionFailure() << "the picture is " << shown->width << "x" << shown->height;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < expected.rgb.size(); i += 3) {
    if (std::memcmp(&shown->rgb[i], &expected.rgb[i], 3) != 0) ++differ;
  }
  if (differ == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differ << " pixels differ";
}

// The picture of one moment, both as rasterized in the window's process and as drawn in the window.
void expect_moment(const fs::path& snaps, const std::string& name, const pc::Image& expected) {
  SCOPED_TRACE(name);
  const auto source = read_ppm(snaps / (name + ".src.ppm"));
  EXPECT_TRUE(same_picture(source, expected));
  const auto shown = read_ppm(snaps / (name + ".win.ppm"));
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(window_shows(*shown, expected));
}

// ---------------------------------------------------------------------------------------------

constexpr std::uint64_t kBannerKeyMs = 4500;

std::vector<Step> whole_application() {
  std::vector<Step> steps = {
      typed("x", kBannerKeyMs),  // ends the banner
      typed("Drell Vantor"), enter(),
      typed("TLV"), enter(),
      typed("drell@example.org"), enter(),
      typed("Caf\xC3\xA9 Noir", "Caf\x82 Noir"), enter(),  // UTF-8 in, CP437 out
      enter(), enter(),
      typed("Ref%1"), pressed("g+ctrl", 0x2207), enter(), enter(), enter(),  // Ctrl-G rings the bell
      typed("5"), typed("q"), typed("y"),  // keys other than Y or N count for nothing at the question
      typed("The Board"), enter(),
      typed("555-0100"), enter(),
      typed("Because the font is ours."), enter(),
      pressed("f1", 0x3B00), enter(),  // an extended key: 0 and its scan code in the field
      enter(), enter(), enter(),
  };
  return steps;
}

TEST(WindowHost, RunsTheWholeShowAsTheHeadlessHostDoes) {
  const std::vector<Step> steps = whole_application();
  const Reference ref = run_headless(steps, true, {{"banner", kBannerKeyMs - 1000}});
  ASSERT_EQ(ref.status, 0);
  ASSERT_TRUE(ref.file.has_value());
  ASSERT_NE(ref.squash_frame, 0u);
  ASSERT_NE(ref.green_frame, 0u);
  ASSERT_NE(ref.split_frame, 0u);
  ASSERT_EQ(ref.moments.size(), 4u);

  support::Scratch work("talven-window");
  support::Scratch snaps("talven-window");
  std::string script = "size 720 540\n" + script_lines(steps);
  for (const Moment& m : ref.moments) script += "snap " + std::to_string(m.frame) + " " + (snaps.path / m.name).string() + "\n";
  script += "final " + (snaps.path / "farewell").string() + "\n";
  script += "asked key space\n";  // leaves the farewell screen
  {
    std::ofstream(snaps.path / "script") << script;
  }
  const WindowRun run = run_window(work.path, snaps.path, Stdout::file);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  const std::string file = read_file(work.path / "TALVEN.APP");
  EXPECT_EQ(file, *ref.file);
  EXPECT_EQ(file.size(), 2195u);
  EXPECT_NE(file.find("Handle        : Drell Vantor "), std::string::npos);
  EXPECT_NE(file.find("Affiliate 1   : Caf\x82 Noir "), std::string::npos);
  EXPECT_NE(file.find("BBS Name      : The Board "), std::string::npos);

  for (const Moment& m : ref.moments) expect_moment(snaps.path, m.name, m.picture);
  expect_moment(snaps.path, "farewell", ref.final_picture);
}

TEST(WindowHost, ClosingTheWindowEndsTheProgramAndWritesNothing) {
  support::Scratch work("talven-window");
  support::Scratch snaps("talven-window");
  const std::string old = "an application from before\r\n";
  std::ofstream(work.path / "TALVEN.APP", std::ios::binary) << old;
  // A wide window: the picture keeps its shape between black bars.
  const std::string script = "size 900 500\n" + script_lines({typed("x", kBannerKeyMs), typed("Half a na"), close_window()}) +
                             "snap " + std::to_string(window::frame_at((kBannerKeyMs - 1000) * kMs)) + " " +
                             (snaps.path / "banner").string() + "\n";
  std::ofstream(snaps.path / "script") << script;
  const WindowRun run = run_window(work.path, snaps.path, Stdout::file);
  EXPECT_EQ(run.status, 143);
  EXPECT_NE(run.err.find("closed"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(work.path / "TALVEN.APP"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path), fs::directory_iterator()), 1);
  const auto source = read_ppm(snaps.path / "banner.src.ppm");
  const auto shown = read_ppm(snaps.path / "banner.win.ppm");
  ASSERT_TRUE(source && shown);
  EXPECT_EQ(shown->width, 900);
  EXPECT_TRUE(window_shows(*shown, *source));
}

TEST(WindowHost, WithoutADisplaySaysSoAndEnds) {
  support::Scratch work("talven-window");
  support::Scratch snaps("talven-window");
  std::ofstream(snaps.path / "script") << script_lines({typed("x", kBannerKeyMs), close_window()});
  const WindowRun run = run_window(work.path, snaps.path, Stdout::file, Run::no_display);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("talven-window: there is no display"), std::string::npos) << run.err;
  // An installed program points to the other program, not to a build's make targets.
  EXPECT_NE(run.err.find("talven plays the show in a terminal"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("make "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(work.path));
}

#ifdef TALVEN_LEAK_PROBE
// The leak checker's settings of these runs pass over what the system libraries keep, and still
// catch a block of ours lost under the window, with the stack it was allocated from.
TEST(SanitizedRuns, ReportALeakOfOursAndNoneOfTheSystemLibraries) {
  support::Scratch work("talven-window");
  for (const bool leak : {false, true}) {
    SCOPED_TRACE(leak ? "leaking" : "clean");
    const fs::path err_path = work.path / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      use_test_drivers();
      const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (e < 0) _exit(126);
      dup2(e, STDERR_FILENO);
      alarm(60);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(TALVEN_LEAK_PROBE, "leak_probe", leak ? "leak" : "clean", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string err = read_file(err_path);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    if (!leak) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << err;
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << err;
    EXPECT_NE(err.find("64 byte(s) in 1 object(s)"), std::string::npos) << err;
    EXPECT_NE(err.find("lose_a_block"), std::string::npos) << err;
    EXPECT_EQ(err.find("libdbus"), std::string::npos) << err;
  }
}
#endif

class Farewell : public testing::TestWithParam<Stdout> {};

TEST_P(Farewell, LinesGoToStandardOutputOrOnTheScreen) {
  const bool redirected = GetParam() == Stdout::file;
  // Typed ahead in one go: the Handle field takes "Dre", Ctrl-C breaks, and "xyz" is still in the
  // keyboard buffer when the program ends; the farewell screen stays all the same until a key.
  constexpr std::uint64_t kTypedMs = 8000;
  const std::vector<Step> steps = {typed("x", kBannerKeyMs), typed("Dre", kTypedMs), pressed("c+ctrl", 0x2E03, kTypedMs),
                                   typed("xyz", kTypedMs)};
  const Reference ref = run_headless(steps, redirected, {});
  const std::string lines = std::string(farewell_line_1) + farewell_line_2;
  std::string crlf;
  for (const char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ref.out, redirected ? crlf : "");

  support::Scratch work("talven-window");
  support::Scratch snaps("talven-window");
  const std::string script = "size 720 540\n" + script_lines(steps) + "final " + (snaps.path / "farewell").string() +
                             "\nasked key escape\n";
  std::ofstream(snaps.path / "script") << script;
  const WindowRun run = run_window(work.path, snaps.path, GetParam());
  EXPECT_EQ(run.status, ref.status) << run.err;
  EXPECT_EQ(run.out, redirected ? crlf : "");
  EXPECT_FALSE(fs::exists(work.path / "TALVEN.APP"));
  expect_moment(snaps.path, "farewell", ref.final_picture);
}

// A display of a test's own, that it can take away while talven-window runs on it.
class OwnDisplay {
 public:
  OwnDisplay() : before_(getenv("DISPLAY") != nullptr ? getenv("DISPLAY") : "") { server_.SetUp(); }
  ~OwnDisplay() {
    server_.TearDown();
    setenv("DISPLAY", before_.c_str(), 1);
  }
  void take_away() { server_.TearDown(); }

 private:
  std::string before_;
  XServer server_;
};

// Waits, up to a minute (or `timeout_ms`) without news, until a file named `name` is complete in the watched directory: written
// and closed, renamed into place or linked there whole. The watch is made before the run starts,
// so nothing is missed.
struct FileWatch {
  int fd = inotify_init1(IN_CLOEXEC);
  explicit FileWatch(const fs::path& dir) { inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch() { close(fd); }
  bool wait_for(const std::string& name, int timeout_ms = 60'000) const {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return false;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // Closed after writing, renamed into place, or linked there whole.
        if (e->len > 0 && name == e->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
};

// A run whose display went away: its status and words, and in `dir` the new TALVEN.APP when it
// was written, else the `old` one, and nothing else.
void expect_display_gone(const WindowRun& run, const fs::path& dir, const std::string& old, bool written,
                         const std::string& told) {
  EXPECT_EQ(run.status, 69);
  EXPECT_EQ(run.err, told);
  if (written) {
    EXPECT_NE(read_file(dir / "TALVEN.APP").find("Handle        : Drell Vantor "), std::string::npos);
  } else {
    EXPECT_EQ(read_file(dir / "TALVEN.APP"), old);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no other file left behind";
}

struct DisplayGone {
  const char* name;
  bool after_the_file;  // taken away once TALVEN.APP is written, else at the banner
  const char* told;
};

class DisplayGoesAway : public testing::TestWithParam<DisplayGone> {};

TEST_P(DisplayGoesAway, SaysSoWithAStatusOfItsOwn) {
  support::Scratch work("talven-window");
  support::Scratch snaps("talven-window");
  const std::string old = "an application from before\r\n";
  std::ofstream(work.path / "TALVEN.APP", std::ios::binary) << old;
  std::string script = script_lines(whole_application()) + "snap " +
                       std::to_string(window::frame_at((kBannerKeyMs - 1000) * kMs)) + " " +
                       (snaps.path / "banner").string() + "\nasked key space\n";
  std::ofstream(snaps.path / "script") << script;
  OwnDisplay display;
  const FileWatch watch(GetParam().after_the_file ? work.path : snaps.path);
  std::thread taker([&] {
    // The window's picture is taken, or the file renamed into place: the next call to the
    // display finds it gone. The show goes on for many frames after either.
    EXPECT_TRUE(watch.wait_for(GetParam().after_the_file ? "TALVEN.APP" : "banner.win.ppm"));
    display.take_away();
  });
  const WindowRun run = run_window(work.path, snaps.path, Stdout::file);
  taker.join();
  expect_display_gone(run, work.path, old, GetParam().after_the_file, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DisplayGoesAway,
    testing::Values(DisplayGone{"AtTheBanner", false, "talven-window: the display went away\n"},
                    DisplayGone{"AfterTheFileWasWritten", true,
                                "talven-window: the display went away; TALVEN.APP was written\n"}),
    [](const testing::TestParamInfo<DisplayGone>& info) { return std::string(info.param.name); });

#ifdef TALVEN_XTEST
// The same while the farewell lingers on real time: every key typed ahead at once, as soon as the
// window is there (the keyboard buffer and the window's queue keep them), and the display taken
// away once the program says the lingering has begun.
struct GoneWhileLingering {
  const char* name;
  std::vector<std::string> typed;  // as the window's script words them, ASCII only
  bool written;
  const char* told;
  friend void PrintTo(const GoneWhileLingering& c, std::ostream* os) { *os << c.name; }
};

// A run's keys as typed on an ASCII keyboard: the characters beyond it left out.
std::vector<std::string> ascii_words(const std::vector<Step>& steps) {
  std::vector<std::string> words;
  for (const Step& s : steps) {
    std::string w;
    for (const char c : s.words) {
      if (static_cast<unsigned char>(c) < 0x80) w += c;
    }
    words.push_back(w);
  }
  return words;
}

class DisplayGoesAwayAsTheFarewellLingers : public testing::TestWithParam<GoneWhileLingering> {};

TEST_P(DisplayGoesAwayAsTheFarewellLingers, SaysSoWithAStatusOfItsOwn) {
  support::Scratch work("talven-window");
  support::Scratch snaps("talven-window");
  const std::string old = "an application from before\r\n";
  std::ofstream(work.path / "TALVEN.APP", std::ios::binary) << old;
  OwnDisplay display;
  xkeys::Typist typist(getenv("DISPLAY"));
  ASSERT_TRUE(typist.connected()) << "no XTEST on the display";
  const FileWatch watch(snaps.path);
  std::thread taker([&] {
    std::string error;
    if (!typist.wait_for_window()) {
      ADD_FAILURE() << "the window did not appear";
    } else if (!typist.type(GetParam().typed, &error)) {
      ADD_FAILURE() << error;
    } else {
      // The whole show plays on real time first.
      EXPECT_TRUE(watch.wait_for("lingering", 180'000));
    }
    typist.disconnect();
    display.take_away();
  });
  const WindowRun run = run_window(work.path, snaps.path, Stdout::file, Run::real_time);
  taker.join();
  expect_display_gone(run, work.path, old, GetParam().written, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DisplayGoesAwayAsTheFarewellLingers,
    testing::Values(GoneWhileLingering{"AfterTheWholeApplication", ascii_words(whole_application()), true,
                                 "talven-window: the display went away; TALVEN.APP was written\n"},
                    GoneWhileLingering{"AfterCtrlBreak", {"text x", "text Dre", "key c+ctrl"}, false,
                                 "talven-window: the display went away\n"}),
    [](const testing::TestParamInfo<GoneWhileLingering>& info) { return std::string(info.param.name); });
#endif

INSTANTIATE_TEST_SUITE_P(Stdout, Farewell, testing::Values(Stdout::file, Stdout::terminal),
                         [](const testing::TestParamInfo<Stdout>& info) {
                           return std::string(info.param == Stdout::file ? "Redirected" : "OnATerminal");
                         });

}  // namespace
