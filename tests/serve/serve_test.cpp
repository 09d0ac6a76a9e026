// talven-serve itself, started by the test and called over real sockets on the loopback, each
// caller a telnet client (libtelnet) whose screen is a terminal emulator (libvterm): a whole
// application with the inbox file checked byte for byte against the headless host's file for
// the same keys, the window size and its changes, the busy board, the idle caller, a hang-up,
// a slow reader, and SIGTERM with callers on the line.
//
// These run in real time. They wait for what the screen or the server's log shows, with
// generous time limits, and never measure how long anything took.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stddef.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hosts/cells/profile.h"
#include "hosts/cells/render.h"
#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/rig.h"
#include "tests/support/scratch.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/vterm_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPatience{90};

// Handle, acronym, e-mail, three affiliations, three references, n at the BBS question, five
// essay lines; '\n' is Enter.
constexpr char kAnswers[] = "Vortex\nVTX\nvortex@example.org\nACiD\n\n\nFuture Crew\n\n\nnI draw ANSI.\n\n\n\n\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything in a folder, dot files included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// The file the headless host's show writes for the same keys: the banner's key, then `answers`.
std::string headless_application(const std::string& answers) {
  show_test::Rig rig;
  rig.host.type_when_asked(" " + answers);
  EXPECT_EQ(rig.run(run_show), 0) << rig.message;
  return rig.application_file().value_or("(none)");
}

// A talven-serve of its own, on a free port of the loopback, with an inbox of its own.
class Server {
 public:
  explicit Server(std::vector<std::string> extra = {}) {
    inbox_ = dir_.path / "inbox";
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> args = {TALVEN_SERVE_BINARY, "--listen", "127.0.0.1:0", "--inbox", inbox_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    log_fd_ = err[0];
    const std::string line = wait_log("listening on 127.0.0.1:");
    port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(log_fd_);
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const fs::path& inbox() const { return inbox_; }
  const std::string& log() const { return log_; }

  // The first log line from `from` on that holds `text`; empty when none comes in time.
  std::string wait_log(const std::string& text, std::size_t* from = nullptr) {
    std::size_t start = from != nullptr ? *from : 0;
    const auto until = Clock::now() + kPatience;
    for (;;) {
      const std::size_t at = log_.find(text, start);
      if (at != std::string::npos && log_.find('\n', at) != std::string::npos) {
        const std::size_t begin = log_.rfind('\n', at) == std::string::npos ? 0 : log_.rfind('\n', at) + 1;
        const std::size_t end = log_.find('\n', at);
        if (from != nullptr) *from = end;
        return log_.substr(begin, end - begin);
      }
      if (Clock::now() >= until) {
        ADD_FAILURE() << "the log never said \"" << text << "\":\n" << log_;
        return {};
      }
      pollfd p{log_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(log_fd_, buffer, sizeof buffer);
        if (n <= 0) {
          ADD_FAILURE() << "the server ended before the log said \"" << text << "\":\n" << log_;
          return {};
        }
        log_.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }

  // Sends `signo` and waits for the server to end: its exit status, or -1.
  int stop(int signo) {
    ::kill(pid_, signo);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(log_fd_, buffer, sizeof buffer)) > 0) log_.append(buffer, static_cast<std::size_t>(n));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  support::Scratch dir_{"talven-serve"};
  fs::path inbox_;
  pid_t pid_ = -1;
  int log_fd_ = -1;
  int port_ = 0;
  std::string log_;
};

// The last line of the board's first prompt: "Enter or A? ".
constexpr char kPromptEnd[] = "\r\nEnter or ";

// What a caller's client says to the board's options when it will not tell its terminal type.
constexpr telnet_telopt_t kNoTypeOptions[] = {
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},   {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},   {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},     {-1, 0, 0}};

// A caller: a telnet client that tells its window size and terminal type (an empty type: it
// refuses to tell one), answers the board's first prompt with `answer` (empty: it does not
// answer by itself), and shows what it receives on an emulated terminal.
class Caller {
 public:
  Caller(int port, int columns, int rows, int receive_buffer = 0, std::string type = "xterm-256color",
         std::string answer = "\n")
      : columns_(columns), rows_(rows), type_(std::move(type)), answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    telnet_ = telnet_init(type_.empty() ? kNoTypeOptions : termtest::kCallerOptions, &Caller::on_event, 0, this);
  }
  ~Caller() {
    telnet_free(telnet_);
    if (fd_ >= 0) ::close(fd_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  termtest::VtermScreen& screen() { return screen_; }
  // The client's character set is CP437 (a BBS client's): each byte from 80h on is the
  // character of that code, shown as such.
  void use_cp437() { cp437_ = true; }
  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }
  bool saw(const std::string& text) const { return screen_.all_text().find(text) != std::string::npos; }

  // Reads what has come, waiting up to `ms` for it.
  void pump(int ms) {
    if (closed_) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buffer[8192];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
  }
  // Reads until `done` holds; false when it does not in time.
  bool wait_for(const std::function<bool()>& done) {
    const auto until = Clock::now() + kPatience;
    while (!done()) {
      if (Clock::now() >= until) return false;
      if (closed_ && !done()) return false;
      pump(100);
    }
    return true;
  }
  bool wait_for_text(const std::string& text) { return wait_for([&] { return saw(text); }); }
  bool wait_for_close() { return wait_for([&] { return closed_; }); }
  // Until the whole first prompt has come.
  bool wait_for_prompt() { return wait_for([&] { return prompted(); }); }
  bool prompted() const {
    const std::size_t at = received_.find(kPromptEnd);
    return at != std::string::npos && received_.size() >= at + std::strlen(kPromptEnd) + 3;
  }

  // Types `keys`, each '\n' an Enter (CR NUL, as a telnet client sends it).
  void type(const std::string& keys) {
    for (const char c : keys) {
      if (c == '\n') {
        telnet_send(telnet_, "\r\0", 2);
      } else {
        telnet_send(telnet_, &c, 1);
      }
    }
  }
  void send_raw(const std::string& bytes) { write_all(bytes); }
  void resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    send_size();
  }
  void hang_up() {
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
  }

 private:
  static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<Caller*>(user);
    switch (ev->type) {
      case TELNET_EV_DATA:
        self->received_.append(ev->data.buffer, ev->data.size);
        self->show(std::string_view(ev->data.buffer, ev->data.size));
        if (!self->answered_ && !self->answer_.empty() && self->prompted()) {
          self->answered_ = true;
          self->type(self->answer_);
        }
        break;
      case TELNET_EV_SEND:
        self->write_all(std::string(ev->data.buffer, ev->data.size));
        break;
      case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_NAWS) self->send_size();
        break;
      case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(self->telnet_, self->type_.c_str());
        break;
      default:
        break;
    }
  }
  // Shows what came, and answers what it asked, as the client's terminal does.
  void show(std::string_view bytes) {
    cp437_ ? screen_.feed_cp437(bytes) : screen_.feed(bytes);
    const std::string replies = screen_.replies().substr(replied_);
    replied_ = screen_.replies().size();
    if (!replies.empty()) telnet_send(telnet_, replies.data(), replies.size());
  }
  void send_size() {
    const unsigned char size[4] = {static_cast<unsigned char>(columns_ >> 8), static_cast<unsigned char>(columns_),
                                   static_cast<unsigned char>(rows_ >> 8), static_cast<unsigned char>(rows_)};
    telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, reinterpret_cast<const char*>(size), 4);
  }
  void write_all(const std::string& bytes) {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  int columns_, rows_;
  std::string type_;
  std::string answer_;
  bool answered_ = false;
  bool cp437_ = false;
  std::size_t replied_ = 0;  // of the terminal's answers, those sent
  telnet_t* telnet_ = nullptr;
  termtest::VtermScreen screen_{25, 80};
  std::string received_;
  bool closed_ = false;
};

constexpr char kBanner[] = "sLiRP tHiS tALvEN";
constexpr char kForm[] = "Handle:";
constexpr char kFarewell[] = "$$$$$$$$$$$$$$$$$$$$";

TEST(Serve, AWholeApplicationOverTelnetReachesTheInboxAsTheHeadlessHostWritesIt) {
  Server server;
  Caller caller(server.port(), 80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(kAnswers);
  // The answers echo on the form, then the farewell screen stays as the line closes.
  ASSERT_TRUE(caller.wait_for_close());
  EXPECT_NE(caller.screen().all_text().find(kFarewell), std::string::npos) << caller.screen().all_text();

  server.wait_log("left: application kept");
  const std::vector<std::string> names = names_in(server.inbox());
  ASSERT_EQ(names.size(), 1u) << server.log();
  EXPECT_TRUE(names[0].ends_with("-c1-Vortex.app")) << names[0];
  EXPECT_EQ(read_file(server.inbox() / names[0]), headless_application(kAnswers));
  for (const char* event : {"connected", "size 80x25", "terminal xterm-256color", "finished with status 0",
                            "file written", "left:"}) {
    EXPECT_NE(server.log().find(event), std::string::npos) << event << "\n" << server.log();
  }
}

// Whether what the show sent was drawn in CP437 bytes and the 16 ANSI colours (the intro's
// shades and half blocks as single bytes, no colour beyond the 16), else in UTF-8 (its block
// elements as UTF-8).
testing::AssertionResult drawn_in(const std::string& bytes, bool cp437) {
  const bool cp437_blocks = bytes.find_first_of("\xB0\xB1\xB2\xDC\xDF") != std::string::npos;
  const bool utf8_blocks = bytes.find("\xE2\x96") != std::string::npos;
  bool deep = false;
  for (const char* colour : {"38;2;", "48;2;", "38;5;", "48;5;"}) deep = deep || bytes.find(colour) != std::string::npos;
  if (cp437 && cp437_blocks && !utf8_blocks && !deep) return testing::AssertionSuccess();
  if (!cp437 && utf8_blocks) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "CP437 blocks " << cp437_blocks << ", UTF-8 blocks " << utf8_blocks
                                     << ", 256 or 24-bit colours " << deep;
}

// The first prompt offers, on Enter, the profile the terminal type calls for (CP437 and 16
// colours for a type of the ANSI family, as classic BBS clients say; UTF-8 for any other, or
// none told), and the other one on a key of its own. The prompt itself is plain ASCII.
TEST(Serve, TheFirstPromptKeepsTheTerminalTypesPictureOnEnterAndSwitchesOnItsKey) {
  struct Case {
    const char* type;  // "": the client refuses to tell one
    const char* answer;
    bool cp437;
    const char* offered;  // the other profile's key, as the prompt shows it
  };
  const Case cases[] = {
      {"xterm-256color", "\n", false, "A"}, {"xterm-256color", "a", true, "A"}, {"ANSI", "\n", true, "U"},
      {"syncterm", "U", false, "U"},      {"", "\n", false, "A"},              {"", "A", true, "A"},
  };
  Server server;
  std::size_t from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type \"") + c.type + "\", answer \"" + (c.answer[0] == '\n' ? "Enter" : c.answer) + "\"");
    Caller caller(server.port(), 80, 25, 0, c.type, c.answer);
    if (c.cp437) caller.use_cp437();
    ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
    const std::string& bytes = caller.received();
    const std::string prompt = bytes.substr(0, bytes.find('\x1b'));
    EXPECT_NE(prompt.find(std::string("Enter or ") + c.offered + "? "), std::string::npos) << prompt;
    EXPECT_TRUE(std::all_of(prompt.begin(), prompt.end(), [](char ch) { return ch >= 0; })) << prompt;
    EXPECT_TRUE(drawn_in(bytes.substr(prompt.size()), c.cp437));
    const std::string picture = server.wait_log(" picture ", &from);
    EXPECT_NE(picture.find(c.cp437 ? "picture cp437, 16 colours" : "picture utf-8"), std::string::npos) << picture;
    caller.hang_up();
    server.wait_log("left:", &from);
  }
}

// A BBS client's caller: iCE colours on before the first frame, bright foregrounds as bold and
// bright backgrounds as blink, never an aixterm colour, no synchronized output and no cursor
// shape (its "ansi" entry has neither); iCE colours off at the end.
TEST(Serve, AnAnsiBbsCallerGetsBoldAndIceBlinkAndNothingItLacks) {
  Server server;
  Caller caller(server.port(), 80, 25, 0, "ANSI");
  caller.use_cp437();
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  ASSERT_TRUE(caller.wait_for_close());
  const std::string& bytes = caller.received();
  const std::size_t on = bytes.find("\x1b[?33h");
  ASSERT_NE(on, std::string::npos);
  EXPECT_LT(on, bytes.find("\x1b[2J")) << "before the first frame";
  EXPECT_GT(bytes.rfind("\x1b[?33l"), bytes.rfind("\x1b[?33h")) << "off at the end";
  bool bold = false, blink = false;
  for (const int p : termtest::sgr_parameters(bytes)) {
    EXPECT_TRUE(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47)) << "SGR " << p;
    bold = bold || p == 1;
    blink = blink || p == 5;
  }
  EXPECT_TRUE(bold && blink);
  EXPECT_EQ(bytes.find("2026"), std::string::npos);
  EXPECT_EQ(termtest::cursor_shapes(bytes), 0u);
}

// The frames of the show from its start until the intro stands whole with its banner, as a
// host that draws every frame sends them to a terminal of `profile`: the headless host's show.
std::vector<std::string> opening_frames(const cells::Profile& profile) {
  std::vector<std::string> frames;
  show_test::Rig rig;
  cells::Renderer renderer(profile);
  cells::Picture picture;
  bool banner = false;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    if (banner) return;
    cells::compose(m, frame, profile, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    if (!bytes.empty()) frames.push_back(bytes);
    std::string bottom;
    for (int c = 0; c < 80; ++c) bottom.push_back(static_cast<char>(picture.cells[static_cast<std::size_t>(24 * 80 + c)].glyph));
    banner = bottom.find(kBanner) != std::string::npos;
  };
  rig.host.on_keys_exhausted = [](pc::Machine&) { throw pc::ProgramExit{0, ""}; };
  rig.run(run_show);
  return frames;
}

// A caller who spends a while at the first prompt is then sent the opening whole, each frame as
// a terminal drawn every frame is sent it. (That the frames also come at the show's pace, not
// in a burst that makes up for the time at the prompt, is the caller's clock's: its own test.)
TEST(Serve, ACallerHeldAtThePromptSeesTheOpeningWhole) {
  cells::TerminalFacts facts;
  facts.codeset = "UTF-8";
  facts.term = "xterm-256color";
  facts.terminfo = cells::find_terminfo(facts.term, nullptr, nullptr, nullptr);
  const std::vector<std::string> frames = opening_frames(cells::profile_from(facts));
  // The split of the PC's blank screen shows nothing; then the intro rises a row a frame.
  ASSERT_GT(frames.size(), 18u) << "the first frame and the rise";

  Server server;
  Caller caller(server.port(), 80, 25, 0, "xterm-256color", "");
  ASSERT_TRUE(caller.wait_for_prompt()) << caller.received();
  const auto held = Clock::now() + std::chrono::seconds(2);  // the time the caller takes to answer
  while (Clock::now() < held) caller.pump(50);
  const std::size_t answered = caller.received().size();
  caller.type("\n");
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  const std::string& got = caller.received();
  std::size_t at = got.find(frames[0], answered);
  ASSERT_NE(at, std::string::npos) << "the first frame";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(got.compare(at, frames[i].size(), frames[i]), 0) << "frame " << i << " of " << frames.size();
    at += frames[i].size();
  }
  EXPECT_TRUE(caller.saw(kBanner));
}

// Keys at the prompt other than its own do nothing there, keys typed before it shows answer
// nothing, and nothing typed at it or before it reaches the show: the answers that follow make
// the same file as on the headless host, whose show had no other keys. (An arrow's final "A" is
// not the prompt's A, nor is a Ctrl-C or a telnet Interrupt Process a break.)
TEST(Serve, KeysAtThePromptThatAreNotItsOwnAreIgnoredAndNoneReachTheShow) {
  Server server;
  Caller caller(server.port(), 80, 25, 0, "xterm-256color", "");
  caller.use_cp437();
  // At once: before the client has even answered the options, so before the prompt shows.
  caller.type("\n");
  ASSERT_TRUE(caller.wait_for_prompt()) << caller.received();
  caller.type("xu\x1b[A\x03");
  caller.send_raw("\xFF\xF4");  // IAC IP
  caller.type("a");
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
  server.wait_log("picture cp437, 16 colours, chosen at the prompt");
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  server.wait_log("file written ");
  const std::vector<std::string> names = names_in(server.inbox());
  ASSERT_EQ(names.size(), 1u) << server.log();
  EXPECT_EQ(read_file(server.inbox() / names[0]), headless_application(kAnswers));
}

TEST(Serve, AHangUpAtThePromptLeavesNothingAndTheBoardServesOn) {
  Server server;
  {
    Caller caller(server.port(), 80, 25, 0, "xterm-256color", "");
    ASSERT_TRUE(caller.wait_for_prompt()) << caller.received();
    caller.hang_up();
  }
  server.wait_log("left: hung up at the prompt");
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
  Caller next(server.port(), 80, 25);
  EXPECT_TRUE(next.wait_for_text(kBanner));
}

// A board that fronts talven-serve with a menu of its own turns the prompt off: the terminal
// type alone decides.
TEST(Serve, WithNoPromptTheTerminalTypeDecidesUnasked) {
  Server server({"--no-prompt"});
  Caller caller(server.port(), 80, 25, 0, "ANSI", "");
  caller.use_cp437();
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
  EXPECT_EQ(caller.received().find("how shall the show be drawn"), std::string::npos);
  EXPECT_TRUE(drawn_in(caller.received(), true));
}

// Told as the terminal is told: the message wrapped to the window, and Ctrl-C the way out.
TEST(Serve, ASmallWindowIsToldAndTheShowWaitsUntilItGrows) {
  Server server;
  Caller caller(server.port(), 60, 20);
  ASSERT_TRUE(caller.wait_for([&] { return caller.saw("at least 80x25 characters;") && caller.saw("one is 60x20."); }))
      << caller.screen().all_text();
  EXPECT_TRUE(caller.saw("or leave with Ctrl-C.")) << caller.screen().all_text();
  EXPECT_FALSE(caller.saw(kBanner));
  caller.resize(100, 30);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  server.wait_log("size 100x30");
  // Shrinking again mid-show says so again; growing brings the show back where it stood.
  caller.resize(80, 24);
  ASSERT_TRUE(caller.wait_for_text("this one is 80x24")) << caller.screen().all_text();
  caller.resize(80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  // Too small again: Ctrl-C leaves, and nothing is written.
  caller.resize(80, 24);
  ASSERT_TRUE(caller.wait_for_text("this one is 80x24")) << caller.screen().all_text();
  caller.type("\x03");
  ASSERT_TRUE(caller.wait_for_close());
  server.wait_log("finished with status 130: left while the terminal was too small");
  server.wait_log("left: nothing written");
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
}

TEST(Serve, PastTheLastLineACallerIsToldTheBoardIsBusy) {
  Server server({"--max-callers", "2"});
  Caller first(server.port(), 80, 25), second(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner));
  ASSERT_TRUE(second.wait_for_text(kBanner));
  Caller third(server.port(), 80, 25);
  ASSERT_TRUE(third.wait_for_close());
  EXPECT_NE(third.received().find("The TALVEN board is busy"), std::string::npos) << third.received();
  server.wait_log("refused 127.0.0.1:");
  // A line that frees up takes the next caller.
  first.hang_up();
  std::size_t from = 0;
  server.wait_log("caller 1 ", &from);
  server.wait_log("left:", &from);
  Caller fourth(server.port(), 80, 25);
  EXPECT_TRUE(fourth.wait_for_text(kBanner)) << fourth.received();
}

// Idle in the show (after answering the prompt) or at the prompt itself.
TEST(Serve, AnIdleCallerIsDroppedWithNothingWritten) {
  Server server({"--idle-timeout", "2"});
  Caller in_show(server.port(), 80, 25), at_prompt(server.port(), 80, 25, 0, "xterm-256color", "");
  for (Caller* caller : {&in_show, &at_prompt}) {
    ASSERT_TRUE(caller->wait_for_close());
    EXPECT_NE(caller->received().find("Nothing typed for too long"), std::string::npos);
  }
  EXPECT_TRUE(in_show.saw(kBanner));
  server.wait_log("left: nothing written");
  server.wait_log("left: idle at the prompt");
  EXPECT_NE(server.log().find("finished with status 1: idle"), std::string::npos) << server.log();
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
}

TEST(Serve, AHangUpMidShowLeavesNothingAndTheBoardServesOn) {
  Server server;
  {
    Caller caller(server.port(), 80, 25);
    ASSERT_TRUE(caller.wait_for_text(kBanner));
    caller.type(" ");
    ASSERT_TRUE(caller.wait_for_text(kForm));
    caller.type("Quitter\nQTR\nq@example.org\n");
    ASSERT_TRUE(caller.wait_for_text("Quitter"));
    caller.hang_up();
  }
  server.wait_log("left: nothing written");
  EXPECT_NE(server.log().find("hung up"), std::string::npos) << server.log();
  EXPECT_TRUE(names_in(server.inbox()).empty());
  Caller next(server.port(), 80, 25);
  EXPECT_TRUE(next.wait_for_text(kBanner));
}

// Malformed and unexpected telnet (options no one asked for, stray IACs, a NAWS of the wrong
// length) neither breaks the caller's show nor the server.
TEST(Serve, MalformedTelnetNeverBreaksTheSession) {
  Server server;
  Caller caller(server.port(), 80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner));
  caller.send_raw(std::string("\xFF\xFA\x1F\x00\xFF\xF0", 6));          // NAWS of one byte
  caller.send_raw("\xFF\xFB\x5A\xFF\xFD\x99\xFF\xFE\x01\xFF\xF1\xFF");  // options, NOP, a lone IAC
  caller.send_raw(std::string("\xFA\x18\x00garbage\xFF\xF0", 12));        // the lone IAC's subnegotiation
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  // Nothing of the sequences reached the answers.
  EXPECT_NE(server.wait_log("file written").find("-Vortex.app"), std::string::npos) << server.log();
  Caller next(server.port(), 80, 25);
  EXPECT_TRUE(next.wait_for_text(kBanner));
}

// A caller who reads nothing gets no more than a bounded backlog: frames are dropped while the
// output waits, and when the reader catches up the newest one is drawn.
TEST(Serve, ASlowReaderIsSentTheNewestFrameAndTheBacklogStaysBounded) {
  Server server;
  // A terminal type no terminfo entry knows: drawn in 24-bit colour, the most bytes a frame.
  Caller caller(server.port(), 80, 25, 4096, "unknown-test-terminal");
  // Negotiation is read; then the whole show is typed and nothing read until it has ended.
  ASSERT_TRUE(caller.wait_for_text(kBanner));
  caller.type(std::string(" ") + kAnswers);
  std::size_t from = 0;
  server.wait_log("finished with status 0", &from);
  ASSERT_TRUE(caller.wait_for_close());
  EXPECT_NE(caller.screen().all_text().find(kFarewell), std::string::npos) << caller.screen().all_text();
  const std::string left = server.wait_log("left: application kept", &from);
  const std::size_t dropped = std::stoul(left.substr(left.find(" bytes, ") + 8));
  const std::size_t unsent = std::stoul(left.substr(left.find("at most ") + 8));
  EXPECT_GT(dropped, 0u) << left;
  // The bound plus one frame drawn in full.
  EXPECT_LE(unsent, 32u * 1024 + 16 * 1024) << left;
}

// Short of descriptors (the running server's RLIMIT_NOFILE lowered to leave none free with two
// callers on the line), the next caller waits a moment in the backlog and is then told, and the
// loop does not wake over and over meanwhile; once descriptors are there again the board takes
// calls again. (The limit goes back up before the board serves anyone new: the sanitizers of
// the test build need descriptors of their own now and then.)
TEST(Serve, ShortOfDescriptorsACallerIsToldAndTheBoardTakesCallsAgainOnceTheyFreeUp) {
  Server server;
  Caller first(server.port(), 80, 25), second(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner)) << server.log();
  ASSERT_TRUE(second.wait_for_text(kBanner)) << server.log();
  // A descriptor is the lowest number free: below the limit there is then none.
  std::vector<int> held;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd")) {
    held.push_back(std::stoi(entry.path().filename().string()));
  }
  int lowest_free = 0;
  while (std::find(held.begin(), held.end(), lowest_free) != held.end()) ++lowest_free;
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  Caller third(server.port(), 80, 25);
  ASSERT_TRUE(third.wait_for_close());
  EXPECT_NE(third.received().find("cannot take a call right now"), std::string::npos) << third.received();
  std::size_t from = 0;
  server.wait_log("cannot take calls for now: Too many open files", &from);
  server.wait_log("refused 127.0.0.1:", &from);

  limit.rlim_cur = was;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  first.hang_up();
  Caller fourth(server.port(), 80, 25);
  EXPECT_TRUE(fourth.wait_for_text(kBanner)) << server.log();
  server.wait_log("taking calls again", &from);
  second.type(" ");
  EXPECT_TRUE(second.wait_for_text(kForm));

  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  const std::string& log = server.log();
  const std::size_t woke = log.find("the loop woke ");
  ASSERT_NE(woke, std::string::npos) << log;
  EXPECT_LT(std::stoul(log.substr(woke + 14)), 100u) << log;
}

TEST(Serve, SigtermTellsEveryCallerAndLeavesNothingHalfWritten) {
  Server server;
  Caller first(server.port(), 80, 25), second(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner));
  ASSERT_TRUE(second.wait_for_text(kBanner));
  first.type(" ");
  ASSERT_TRUE(first.wait_for_text(kForm));
  first.type("Halfway\nHWY\n");
  ASSERT_TRUE(first.wait_for_text("Halfway"));
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  for (Caller* caller : {&first, &second}) {
    ASSERT_TRUE(caller->wait_for_close());
    EXPECT_NE(caller->received().find("The board is going down"), std::string::npos);
  }
  EXPECT_NE(server.log().find("ending on SIGTERM, 2 callers connected"), std::string::npos) << server.log();
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
}

}  // namespace
