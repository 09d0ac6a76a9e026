// `talven` itself, run on a pseudo terminal and watched through a terminal emulator the way a
// person would watch it: the banner, the form, the echoes, the answers, the green screen, the
// farewell, the cursor and the terminal's modes afterwards; signals, stops, resizes, a terminal
// that goes away; and keys piped in without a terminal.
//
// These run in real time. They poll the screen until what they wait for shows, with generous
// time limits, and never measure how long anything took.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_memory.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"
#include "tests/support/vterm_screen.h"

namespace {

namespace fs = std::filesystem;
using termtest::Rgb;
using termtest::VtermScreen;

constexpr double kPatience = 90.0;  // seconds; the show takes about ten

const Rgb kBlack{0, 0, 0}, kLightGrey{170, 170, 170}, kWhite{255, 255, 255}, kDarkGrey{85, 85, 85};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A termios as a shell leaves it: line editing, echo, signal keys, CR to NL, output post-processing.
termios cooked() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IUTF8 | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | B38400;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
  const cc_t defaults[] = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22};
  for (std::size_t i = 0; i < std::size(defaults) && i < NCCS; ++i) t.c_cc[i] = defaults[i];
  return t;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

class Session {
 public:
  struct Options {
    int rows = 25, columns = 80;
    std::string stdout_file;  // empty: standard output is the terminal
    // When given, the small shell reads what is left unread in the terminal once talven has
    // ended, and writes it to this file.
    std::string leftovers_file;
    std::string term = "xterm-256color";
    std::string colorterm = "truecolor";  // empty: none
    // What the terminal answers when asked (the emulator's own answers): that it has
    // synchronized output, that it does not know it (the emulator's answer), or nothing at all.
    enum class Answers { synchronized, unsynchronized, none } answers = Answers::synchronized;
    // The emulator's size, when it is not the terminal's (0: the terminal's).
    int screen_rows = 0, screen_columns = 0;
  };
  // How a board starts talven as its door.
  struct Door {
    std::vector<std::string> args;  // talven's command line after its name
    std::string remote_host;        // REMOTE_HOST (empty: unset)
    bool cp437 = false;             // the picture comes in CP437 bytes
  };

  Session(const fs::path& dir, Options options) : Session(dir, std::move(options), Door()) {}
  Session(const fs::path& dir, Options options, const Door& door)
      : screen_(options.screen_rows > 0 ? options.screen_rows : options.rows,
                options.screen_columns > 0 ? options.screen_columns : options.columns),
        cp437_(door.cp437),
        answers_(options.answers) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.columns);
    termios modes = cooked();
    // The child is a small shell: the session leader, which puts talven in a process group of
    // its own in the foreground (so that a stop signal stops it, as under job control), waits
    // for it and ends with its status.
    int report[2];
    if (::pipe(report) != 0) return;
    shell_ = ::forkpty(&master_, nullptr, &modes, &ws);
    if (shell_ == 0) {
      ::close(report[0]);
      ::signal(SIGTTOU, SIG_IGN);
      ::signal(SIGHUP, SIG_IGN);
      const pid_t child = ::fork();
      if (child == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        if (::chdir(dir.c_str()) != 0) ::_exit(121);
        if (options.colorterm.empty()) {
          ::unsetenv("COLORTERM");
        } else {
          ::setenv("COLORTERM", options.colorterm.c_str(), 1);
        }
        ::setenv("TERM", options.term.c_str(), 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);  // the glyphs are looked for as UTF-8
        ::unsetenv("NO_COLOR");
        ::setenv("PWD", dir.c_str(), 1);
        ::unsetenv("SSH_CONNECTION");
        if (door.remote_host.empty()) {
          ::unsetenv("REMOTE_HOST");
        } else {
          ::setenv("REMOTE_HOST", door.remote_host.c_str(), 1);
        }
        if (!options.stdout_file.empty()) {
          const int fd = ::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ::dup2(fd, STDOUT_FILENO);
          ::close(fd);
        }
        testprog::exec_program(TALVEN_BINARY, "talven", door.args);
      }
      ::setpgid(child, child);
      ::tcsetpgrp(STDIN_FILENO, child);
      if (::write(report[1], &child, sizeof child) != sizeof child) ::_exit(122);
      int status = 0;
      while (::waitpid(child, &status, 0) != child) {
      }
      if (!options.leftovers_file.empty()) {
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        std::string left;
        char buffer[256];
        for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
          left.append(buffer, static_cast<std::size_t>(n));
        }
        std::ofstream(options.leftovers_file, std::ios::binary) << left;
      }
      // As a shell tells it: 128 + the signal for a process that a signal ended.
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(report[1]);
    if (::read(report[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
    ::close(report[0]);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  const VtermScreen& screen() const { return screen_; }
  pid_t pid() const { return pid_; }

  // Reads what the program wrote, for up to `seconds`, into the emulator.
  void pump(double seconds) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (cp437_) {
        screen_.feed_cp437(bytes);
      } else {
        screen_.feed(bytes);
      }
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    answer();
  }

  bool wait_for(const std::function<bool(const VtermScreen&)>& seen, double seconds = kPatience) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!seen(screen_)) {
      if (std::chrono::steady_clock::now() > until) return false;
      pump(0.05);
    }
    return true;
  }

  void type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    screen_.resize(rows, columns);
  }

  termios modes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }

  void close_terminal() {
    ::close(master_);
    master_ = -1;
  }

  // The exit status, or -1 if the program has not ended in time (it is then killed).
  int wait_exit(double seconds = kPatience) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      int status = 0;
      if (::waitpid(shell_, &status, WNOHANG) == shell_) {
        exited_ = true;
        if (master_ >= 0) pump(0.05);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      if (master_ >= 0) {
        pump(0.02);
      } else {
        ::usleep(20'000);
      }
    }
  }

  // Waits until the program is stopped by a signal.
  bool wait_stopped(double seconds = kPatience) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    while (std::chrono::steady_clock::now() < until) {
      const std::string line = read_file(stat);
      const std::size_t end = line.rfind(')');
      if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T') return true;
      pump(0.02);
    }
    return false;
  }

  const std::string& output() const { return output_; }

 private:
  // Sends back what the emulator answered since the last time, as a terminal does.
  void answer() {
    std::string replies = screen_.replies().substr(answered_);
    answered_ = screen_.replies().size();
    if (answers_ == Options::Answers::none || replies.empty()) return;
    const std::string unknown = "\x1b[?2026;0$y";
    if (const std::size_t at = replies.find(unknown);
        at != std::string::npos && answers_ == Options::Answers::synchronized) {
      replies.replace(at, unknown.size(), "\x1b[?2026;2$y");
    }
    type(replies);
  }

  VtermScreen screen_;
  bool cp437_ = false;
  int master_ = -1;
  pid_t shell_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  Options::Answers answers_;
  std::size_t answered_ = 0;
};

bool row_has(const VtermScreen& s, int row, std::string_view text) {
  return s.text(row).find(text) != std::string::npos;
}

bool banner_shown(const VtermScreen& s) { return row_has(s, 24, "-x- sLiRP tHiS tALvEN -x-"); }

bool form_shown(const VtermScreen& s) {
  return row_has(s, 2, "Handle:") && s.cell(3, 3).glyph == U'·' && s.cell(3, 27).glyph == U'·';
}

bool farewell_shown(const VtermScreen& s) { return row_has(s, 23, "\"t a l v e n\""); }

bool all_green(const VtermScreen& s) {
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const Rgb bg = s.cell(r, c).bg;
      if (bg.g < 200 || bg.r > 60 || bg.b > 60) return false;
    }
  }
  return true;
}

TEST(Talven, WholeShowAsAPersonSeesIt) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) { return row_has(s, 0, "$ talven"); }))
      << "the starting screen has the prompt and the command\n" << run.screen().all_text();

  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  int letters = 0, grey = 0;
  for (int c = 26; c <= 50; ++c) {
    if (run.screen().cell(24, c).glyph == U' ') continue;
    ++letters;
    grey += run.screen().cell(24, c).fg == kDarkGrey;
  }
  EXPECT_GE(grey, letters - 3) << "the banner's text is dark grey, but for its highlight";
  const termios raw = run.modes();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << "raw: no echo, no signal keys";
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u) << "raw: no flow control, no CR translation";

  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();

  // The Handle field: two characters echoed in light grey, one erased back to a white dot.
  run.type("ab");
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) {
    return s.cell(3, 3).glyph == U'a' && s.cell(3, 4).glyph == U'b';
  })) << run.screen().all_text();
  EXPECT_EQ(run.screen().cell(3, 3).fg, kLightGrey);
  EXPECT_EQ(run.screen().cell(3, 3).bg, kBlack);
  EXPECT_FALSE(run.screen().cursor_visible()) << "the field hides the cursor";
  run.type("\x7f");
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) { return s.cell(3, 4).glyph == U'·'; }));
  EXPECT_EQ(run.screen().cell(3, 4).fg, kWhite);
  EXPECT_EQ(run.screen().cell(3, 4).bg, kBlack);

  // A typed Escape is drawn as its glyph, never sent to the terminal as a control.
  run.type("\rD\x1b");
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) {
    return s.cell(5, 13).glyph == U'D' && s.cell(5, 14).glyph == U'←';
  })) << run.screen().all_text();

  // The other fields, then the BBS question: other keys are refused, n shows as N.
  run.type("\r\r\r\r\r\r\r\r");
  run.type("q");
  run.type("n");
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) { return s.cell(19, 15).glyph == U'N'; }))
      << run.screen().all_text();
  EXPECT_EQ(run.screen().cell(19, 15).fg, kLightGrey);
  EXPECT_EQ(run.screen().cell(19, 15).bg, kBlack);

  run.type("\r\r\r\r\r");
  EXPECT_TRUE(run.wait_for(all_green)) << "the screen fades to green";
  ASSERT_TRUE(run.wait_for(farewell_shown)) << run.screen().all_text();
  EXPECT_EQ(run.wait_exit(), 0);

  const VtermScreen& s = run.screen();
  EXPECT_TRUE(farewell_shown(s)) << "the farewell screen stays\n" << s.all_text();
  EXPECT_EQ(s.cursor().row, 24);
  EXPECT_EQ(s.cursor().col, 0);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_TRUE(run.output().ends_with("\x1b[?1l\x1b>\x1b[0m\x1b[?2004l\x1b[0 q\x1b[?25h"))
      << "keypad, colours, paste mode, cursor shape and visibility given back";
  EXPECT_TRUE(same_modes(run.modes(), cooked())) << "the terminal's modes given back";
  const std::string file = read_file(dir.path / "TALVEN.APP");
  EXPECT_NE(file.find("Handle        : a "), std::string::npos);
  EXPECT_NE(file.find("Acronym       : D\x1b "), std::string::npos);
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// As a board runs its door: on the caller's line, in CP437, with the caller's address in
// REMOTE_HOST. Each caller's application lands in the inbox under a name of its own, complete
// and the group's alone; nothing else is left, in the inbox or where the door was started.
TEST(Door, EachCallersApplicationLandsInTheInboxUnderAFreshName) {
  support::Scratch dir("talven-door");
  const fs::path inbox = dir.path / "inbox";
  std::string first;
  for (int caller = 1; caller <= 2; ++caller) {
    Session run(dir.path, {}, {{"--inbox", inbox.string(), "--cp437"}, "10.1.2.3", true});
    ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
    run.type("x");
    ASSERT_TRUE(run.wait_for([](const VtermScreen& s) { return row_has(s, 2, "Handle:"); })) << run.screen().all_text();
    run.type("drell\rDV\rdrell@example.org\r\r\r\r\r\r\rnbecause\r\r\r\r\r");
    ASSERT_EQ(run.wait_exit(), 0) << run.screen().all_text();
    const std::vector<std::string> names = names_in(inbox);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(caller)) << "one more application, none overwritten";
    EXPECT_EQ(fs::status(inbox).permissions(), fs::perms::owner_all);
    for (const std::string& name : names) {
      EXPECT_TRUE(name.ends_with("-drell.app")) << name;
      EXPECT_EQ(fs::status(inbox / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
      const std::string bytes = read_file(inbox / name);
      EXPECT_EQ(bytes.size(), 2195u);
      EXPECT_NE(bytes.find("Handle        : drell "), std::string::npos);
      EXPECT_EQ(bytes.find("10.1.2.3"), std::string::npos) << "the caller's address is the log's, not the file's";
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first) << "the same keys, the same application";
    }
  }
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"inbox"}) << "no TALVEN.APP where the door ran";
}

// A caller who hangs up before the end leaves nothing behind; nor does one who never got past
// the banner.
TEST(Door, ACallerWhoBreaksOffLeavesNothing) {
  support::Scratch dir("talven-door");
  const fs::path inbox = dir.path / "inbox";
  {
    Session run(dir.path, {}, {{"--inbox", inbox.string()}, "", false});
    ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
    run.type("x");
    ASSERT_TRUE(run.wait_for([](const VtermScreen& s) { return row_has(s, 2, "Handle:"); }));
    run.type("drell\rDV\r");
    ::kill(run.pid(), SIGHUP);
    EXPECT_EQ(run.wait_exit(), 128 + SIGHUP);
  }
  EXPECT_TRUE(names_in(inbox).empty()) << testing::PrintToString(names_in(inbox));
}

struct Ending {
  const char* name;
  int signo;
  int status;  // as the small shell tells it; 0 for a crash: any failure (a sanitizer reports it)
  bool told;   // "ended by" on the screen
};

class EndedBySignal : public testing::TestWithParam<Ending> {};

TEST_P(EndedBySignal, GivesTheTerminalBackAndWritesNothing) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  ::kill(run.pid(), GetParam().signo);
  const int status = run.wait_exit();
  if (GetParam().status != 0) {
    EXPECT_EQ(status, GetParam().status);
  } else {
    EXPECT_TRUE(status > 0) << status;
  }
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  EXPECT_TRUE(run.screen().cursor_visible());
  EXPECT_EQ(run.screen().all_text().find("ended by") != std::string::npos, GetParam().told)
      << run.screen().all_text();
  EXPECT_FALSE(fs::exists(dir.path / "TALVEN.APP"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         testing::Values(Ending{"term", SIGTERM, 128 + SIGTERM, true},
                                         Ending{"hup", SIGHUP, 128 + SIGHUP, true},
                                         Ending{"quit", SIGQUIT, 128 + SIGQUIT, true},
                                         Ending{"crash_segv", SIGSEGV, 0, false},
                                         Ending{"crash_abort", SIGABRT, 0, false}),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

// Every other signal whose default action ends a process: the terminal is given back in full,
// and the process still ends by that signal.
class EndedByDefault : public testing::TestWithParam<int> {};

TEST_P(EndedByDefault, GivesTheTerminalBackAndEndsByTheSignal) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  ASSERT_FALSE(run.screen().cursor_visible());
  ::kill(run.pid(), GetParam());
  EXPECT_EQ(run.wait_exit(), 128 + GetParam());
  EXPECT_TRUE(same_modes(run.modes(), cooked())) << "the terminal's modes given back";
  EXPECT_TRUE(run.screen().cursor_visible());
  EXPECT_TRUE(run.output().ends_with("\x1b[?2026l\x1b[?1l\x1b>\x1b[0m\x1b[?2004l\x1b[0 q\x1b[?25h"))
      << "synchronized output, keypad, colours, paste mode, cursor shape and visibility given back";
  EXPECT_FALSE(fs::exists(dir.path / "TALVEN.APP"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedByDefault,
                         testing::Values(SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                         SIGSYS, SIGTRAP, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN,
                                         SIGRTMIN + 5, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& info) {
                           const char* name = ::sigabbrev_np(info.param);
                           return name != nullptr ? std::string(name) : "RT" + std::to_string(info.param);
                         });

TEST(Talven, SigintIsABreakAtTheNextFieldNotBefore) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  ::kill(run.pid(), SIGINT);
  run.pump(0.5);
  EXPECT_TRUE(banner_shown(run.screen())) << "the banner gives no checkpoint";
  run.type("x");
  EXPECT_EQ(run.wait_exit(), 130);
  EXPECT_TRUE(farewell_shown(run.screen()) || run.screen().all_text().find("Fuckin dickhead") !=
                                                  std::string::npos)
      << run.screen().all_text();
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  EXPECT_FALSE(fs::exists(dir.path / "TALVEN.APP"));
}

TEST(Talven, CtrlCAtAFieldSendsTheFarewellToRedirectedOutput) {
  support::Scratch dir("talven-term");
  const fs::path out = dir.path / "out.txt";
  Session run(dir.path, {.stdout_file = out.string(), .leftovers_file = {}});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  // A paste of more keys than the BIOS buffer holds: none is lost, the field takes its 26.
  run.type("\x1b[200~abcdefghijklmnopqrstuvwxyz0123\x1b[201~");
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) {
    return s.cell(3, 3).glyph == U'a' && s.cell(3, 28).glyph == U'z';
  })) << run.screen().all_text();
  EXPECT_EQ(run.screen().cell(3, 29).glyph, U' ') << "no more than the field's 26";
  run.type("\x03");
  EXPECT_EQ(run.wait_exit(), 130);
  EXPECT_EQ(read_file(out),
            "Fuckin dickhead, we don't need your sorry ass anyway!\r\n"
            "oh yeah, coded by drell vantor :)...\r\n");
  EXPECT_TRUE(farewell_shown(run.screen())) << "the whole farewell screen stays\n"
                                            << run.screen().all_text();
  EXPECT_EQ(run.screen().cursor().row, 24);
  EXPECT_EQ(run.screen().cursor().col, 0);
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  EXPECT_FALSE(fs::exists(dir.path / "TALVEN.APP"));
}

// The show's last key read is the essay's last Enter: what is typed after it, while the
// farewell rises, is the shell's, read as it was typed once the show is over.
TEST(Talven, KeysTypedAfterTheLastKeyReadReachTheShell) {
  support::Scratch dir("talven-term");
  const fs::path left = dir.path / "left.txt";
  Session run(dir.path, {.stdout_file = {}, .leftovers_file = left.string()});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  run.type("drell\r\r\r\r\r\r\r\r\rn\r\r\r\r\r");
  ASSERT_TRUE(run.wait_for(all_green)) << run.screen().all_text();
  run.type("ls -l\r\x1b[A");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_TRUE(farewell_shown(run.screen())) << run.screen().all_text();
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  EXPECT_EQ(read_file(left), "ls -l\r\x1b[A") << "every byte left for the shell, none read";
  EXPECT_NE(read_file(dir.path / "TALVEN.APP").find("Handle        : drell "), std::string::npos);
}

// Ended during the closing steps: the status is the signal's, and the file written stands.
TEST(Talven, ASignalAfterTheFileWasWrittenSaysItWasWritten) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  run.type("drell\r\r\r\r\r\r\r\r\rn\r\r\r\r\r");
  ASSERT_TRUE(run.wait_for(all_green)) << run.screen().all_text();
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait_exit(), 128 + SIGTERM);
  EXPECT_NE(run.screen().all_text().find(
                "talven: ended by SIGTERM; TALVEN.APP was written before the program was ended"),
            std::string::npos)
      << run.screen().all_text();
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  EXPECT_NE(read_file(dir.path / "TALVEN.APP").find("Handle        : drell "), std::string::npos);
}

TEST(Talven, StopContinueAndATerminalTooSmall) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();

  // Stopped: the terminal is the shell's again. Continued: taken back and drawn anew.
  ::kill(run.pid(), SIGTSTP);
  ASSERT_TRUE(run.wait_stopped());
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  const_cast<VtermScreen&>(run.screen()).feed("\x1b[H\x1b[2J");
  ::kill(run.pid(), SIGCONT);
  ASSERT_TRUE(run.wait_for(banner_shown)) << "repainted after the resume";
  EXPECT_EQ(run.modes().c_lflag & (ECHO | ICANON), 0u);

  // Too small: a plain message, and the show waits; a key typed meanwhile waits too.
  run.resize(20, 60);
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) {
    const std::string all = s.all_text();
    return all.find("80x25") != std::string::npos && all.find("60x20") != std::string::npos;
  })) << run.screen().all_text();
  run.type("x");
  run.pump(1.0);
  EXPECT_NE(run.screen().all_text().find("60x20"), std::string::npos) << "nothing runs unseen";

  run.resize(25, 80);
  ASSERT_TRUE(run.wait_for(form_shown)) << "back to size, the show goes on\n"
                                        << run.screen().all_text();

  // Too small again: Ctrl-C is the way out.
  run.resize(24, 80);
  ASSERT_TRUE(run.wait_for([](const VtermScreen& s) {
    return s.all_text().find("80x24") != std::string::npos;
  })) << run.screen().all_text();
  run.type("\x03");
  EXPECT_EQ(run.wait_exit(), 130);
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
  EXPECT_FALSE(fs::exists(dir.path / "TALVEN.APP"));
}

// A terminal that says it is 65535x65535, of a type without erasing in colour (the black
// around the picture painted cell by cell): drawn as for 255x255 at most, so that neither the
// program's memory nor what it writes grows with the size told; the show goes on.
TEST(Talven, AHugeTerminalWithoutColourErasingCostsNoMoreThanALargeOne) {
  support::Scratch dir("talven-term");
  Session::Options huge;
  huge.rows = huge.columns = 65535;
  huge.term = "vt100";
  huge.screen_rows = 25;
  huge.screen_columns = 80;
  Session run(dir.path, huge);
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  EXPECT_LT(run.output().size(), 4u << 20) << "bytes written by the banner";
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  const std::size_t peak = termtest::memory_kib(run.pid(), "VmHWM");
  RecordProperty("peak_kib", static_cast<int>(peak));
  EXPECT_LT(peak, 256u * 1024) << "KiB";
}

TEST(Talven, EndsAtOnceWhenTheTerminalGoesAway) {
  support::Scratch dir("talven-term");
  Session run(dir.path, {});
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  run.close_terminal();
  const int status = run.wait_exit(30);
  EXPECT_NE(status, -1) << "still running after its terminal went away";
  EXPECT_NE(status, 0);
  EXPECT_FALSE(fs::exists(dir.path / "TALVEN.APP"));
}

// ---- Only what the terminal has ----

std::size_t count(std::string_view in, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != std::string_view::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

// The Linux console has no synchronized output (and is not asked about it: its answer is
// known), no cursor shapes and no colour beyond its 8 and bold; it is given back with no more.
TEST(Talven, TheLinuxConsoleIsSentOnlyWhatItHas) {
  support::Scratch dir("talven-term");
  Session::Options options;
  options.term = "linux";
  options.colorterm.clear();
  Session run(dir.path, options);
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait_exit(), 128 + SIGTERM);
  const std::string& out = run.output();
  EXPECT_EQ(out.find("2026"), std::string::npos);
  EXPECT_EQ(termtest::cursor_shapes(out), 0u);
  for (const int p : termtest::sgr_parameters(out)) {
    EXPECT_TRUE(p < 90 && p != 38 && p != 48) << "SGR " << p;
  }
  EXPECT_NE(out.find("\x1b[0m\x1b[?2004l\x1b[?25h"), std::string::npos) << "given back without a cursor shape";
  EXPECT_TRUE(same_modes(run.modes(), cooked()));
}

// st: its keypad is switched to send the keys its entry names (Delete as ESC [ 3 ~, not as
// ESC [ P) while the show runs, and back at the end.
TEST(Talven, StsKeypadIsSwitchedForTheShowAndBack) {
  support::Scratch dir("talven-term");
  Session::Options options;
  options.term = "st-256color";
  options.answers = Session::Options::Answers::unsynchronized;
  Session run(dir.path, options);
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  EXPECT_NE(run.output().find("\x1b[?2004h\x1b[?1h\x1b="), std::string::npos) << "keypad transmit on";
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait_exit(), 128 + SIGTERM);
  EXPECT_NE(run.output().find("\x1b[?1l\x1b>\x1b[0m\x1b[?2004l\x1b[0 q\x1b[?25h"), std::string::npos)
      << "and off at the end";
  EXPECT_EQ(run.output().find("2026h"), std::string::npos);
}

// An entry without synchronized output (xterm-256color's): the terminal is asked once, at the
// start, and its updates are marked only when it says it has it. One that answers nothing
// does not hold the show up.
class Synchronized : public testing::TestWithParam<Session::Options::Answers> {};

TEST_P(Synchronized, UpdatesAreMarkedOnlyWhereTheTerminalSaysItHasIt) {
  support::Scratch dir("talven-term");
  Session::Options options;
  options.answers = GetParam();
  Session run(dir.path, options);
  ASSERT_TRUE(run.wait_for(banner_shown)) << run.screen().all_text();
  run.type("x");
  ASSERT_TRUE(run.wait_for(form_shown)) << run.screen().all_text();
  const std::string& out = run.output();
  EXPECT_EQ(count(out, "\x1b[?2026$p"), 1u) << "asked once";
  EXPECT_LT(out.find("\x1b[?2026$p"), out.find("\x1b[2J")) << "before the first frame";
  const bool has = GetParam() == Session::Options::Answers::synchronized;
  EXPECT_EQ(count(out, "\x1b[?2026h") > 0, has);
  EXPECT_EQ(count(out, "\x1b[?2026h"), count(out, "\x1b[?2026l"));
  EXPECT_GT(termtest::cursor_shapes(out), 0u) << "its entry has Ss";
}

std::string answers_name(const testing::TestParamInfo<Session::Options::Answers>& info) {
  switch (info.param) {
    case Session::Options::Answers::synchronized: return "synchronized";
    case Session::Options::Answers::unsynchronized: return "unsynchronized";
    case Session::Options::Answers::none: return "no_answer";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Answers, Synchronized,
                         testing::Values(Session::Options::Answers::synchronized,
                                         Session::Options::Answers::unsynchronized, Session::Options::Answers::none),
                         answers_name);

// ---- Keys piped in: no terminal, virtual time ----

struct Piped {
  const char* name;
  std::string keys;
  int status;
  bool written;
  const char* output = "";  // standard output
  const char* told = "";    // standard error, when something is to be told there
  const char* stdout_path = nullptr;  // standard output elsewhere than a file read back
};

class PipedKeys : public testing::TestWithParam<Piped> {};

TEST_P(PipedKeys, RunWithoutADisplay) {
  support::Scratch dir("talven-term");
  const fs::path in = dir.path / "keys.txt", out = dir.path / "out.txt", err = dir.path / "err.txt";
  std::ofstream(in, std::ios::binary) << GetParam().keys;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path.c_str()) != 0) ::_exit(121);
    const int i = ::open(in.c_str(), O_RDONLY);
    const char* stdout_path = GetParam().stdout_path != nullptr ? GetParam().stdout_path : out.c_str();
    const int o = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::setsid();  // no controlling terminal at all
    testprog::exec_program(TALVEN_BINARY, "talven");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().status) << read_file(err);
  EXPECT_EQ(fs::exists(dir.path / "TALVEN.APP"), GetParam().written);
  if (GetParam().written) {
    EXPECT_NE(read_file(dir.path / "TALVEN.APP").find("Handle        : drell "), std::string::npos);
    EXPECT_EQ(read_file(err), "");
  } else if (GetParam().status == 1) {
    EXPECT_NE(read_file(err).find("input ended"), std::string::npos) << read_file(err);
  }
  if (*GetParam().told != '\0') {
    EXPECT_EQ(read_file(err), GetParam().told);
  }
  if (GetParam().stdout_path == nullptr) {
    EXPECT_EQ(read_file(out), GetParam().output);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PipedKeys,
    testing::Values(Piped{"complete", "x" "drell\nDV\n\n\n\n\n\n\n\n" "n" "why\n\n\n\n\n", 0, true},
                    Piped{"complete_crlf", "xdrell\r\nDV\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nn\r\n\r\n\r\n\r\n\r\n", 0, true},
                    Piped{"cut_short", "xdrell\nDV\n", 1, false},
                    Piped{"empty", "", 1, false},
                    Piped{"ctrl_c_at_a_field", "xdr\x03", 130, false,
                          "Fuckin dickhead, we don't need your sorry ass anyway!\r\n"
                          "oh yeah, coded by drell vantor :)...\r\n"},
                    Piped{"farewell_to_a_full_disk", "xdr\x03", 130, false, "",
                          "talven: the farewell lines could not be written to standard output: "
                          "No space left on device\n",
                          "/dev/full"}),
    [](const testing::TestParamInfo<Piped>& info) { return std::string(info.param.name); });

}  // namespace
