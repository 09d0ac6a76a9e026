// What the tests of talven-serve share: a talven-serve started by the test on a free port of
// the loopback, with an inbox of its own or one it is given, whose log the test reads; and a
// caller, a telnet client (libtelnet) whose screen is a terminal emulator (libvterm).
//
// They run in real time: they wait for what the screen or the server's log shows, with generous
// time limits, and never measure how long anything took.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hosts/cells/profile.h"
#include "hosts/cells/render.h"
#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/process_memory.h"
#include "tests/support/rig.h"
#include "tests/support/spawn.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/vterm_screen.h"

namespace servetest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kPatience{90};

// Handle, acronym, e-mail, three affiliations, three references, n at the BBS question, five
// essay lines; '\n' is Enter.
inline constexpr char kAnswers[] = "Vortex\nVTX\nvortex@example.org\nACiD\n\n\nFuture Crew\n\n\nnI draw ANSI.\n\n\n\n\n";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything in a folder, dot files included.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// The file the headless host's show writes for the same keys: the banner's key, then `answers`.
inline std::string headless_application(const std::string& answers) {
  show_test::Rig rig;
  rig.host.type_when_asked(" " + answers);
  EXPECT_EQ(rig.run(run_show), 0) << rig.message;
  return rig.application_file().value_or("(none)");
}

// How a test's talven-serve is started.
struct Start {
  std::vector<std::string> extra;  // options after --listen and --inbox
  fs::path inbox;                  // empty: an inbox of the server's own, removed with it
  // Run in the server's process before it starts (a umask, limits).
  std::function<void()> in_child;
  // Instead of the program: the server as a library, in the forked test process, given the
  // inbox; its result is the exit status.
  std::function<int(const std::string& inbox)> run;
  // Whether it is to listen; false: it is to stop at once, and the test reads why.
  bool listens = true;
};

// A talven-serve of its own, on a free port of the loopback.
class Server {
 public:
  explicit Server(std::vector<std::string> extra = {}) : Server(Start{std::move(extra), {}, {}, {}, true}) {}
  explicit Server(const Start& start) {
    std::string pattern = (fs::temp_directory_path() / "talven-serve-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    inbox_ = start.inbox.empty() ? dir_ / "inbox" : start.inbox;
    int err[2];
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> args = {TALVEN_SERVE_BINARY, "--listen", "127.0.0.1:0", "--inbox", inbox_.string()};
    args.insert(args.end(), start.extra.begin(), start.extra.end());
    const std::string inbox = inbox_.string();
    pid_ = termtest::spawn(args, err[1], start.in_child,
                           start.run ? std::function<int()>([&] { return start.run(inbox); }) : std::function<int()>());
    ::close(err[1]);
    log_fd_ = err[0];
    if (!start.listens) {
      exit_status_ = wait_for_end();
      return;
    }
    const std::string line = wait_log("listening on 127.0.0.1:");
    port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(log_fd_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The exit status of a server that was not to listen (-1: it did not exit).
  int exit_status() const { return exit_status_; }
  // Kills the server at once, as a crash or SIGKILL would, and reads the rest of its log.
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    wait_for_end();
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
    return wait_for_end();
  }

 private:
  // Waits for the server to end and reads the rest of its log: its exit status, or -1.
  int wait_for_end() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(log_fd_, buffer, sizeof buffer)) > 0) log_.append(buffer, static_cast<std::size_t>(n));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_, inbox_;
  pid_t pid_ = -1;
  int log_fd_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
  std::string log_;
};

// The last line of the board's first prompt: "Enter or A? ".
inline constexpr char kPromptEnd[] = "\r\nEnter or ";

// What a caller's client says to the board's options when it will not tell its terminal type.
inline constexpr telnet_telopt_t kNoTypeOptions[] = {
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},   {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},   {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},     {-1, 0, 0}};

// A socket connected to `port` on the loopback, from the loopback address `from` (127.0.0.2:
// another caller's; null: any), with a receive buffer of `receive_buffer` bytes (0: the usual).
inline int connect_to(int port, const char* from = nullptr, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A caller: a telnet client that tells its window size and terminal type (an empty type: it
// refuses to tell one), answers the board's first prompt with `answer` (empty: it does not
// answer by itself), and shows what it receives on an emulated terminal.
class Caller {
 public:
  // `from`: the loopback address it calls from (127.0.0.2: another caller's).
  Caller(int port, int columns, int rows, int receive_buffer = 0, std::string type = "xterm-256color",
         std::string answer = "\n", const char* from = nullptr)
      : columns_(columns), rows_(rows), type_(std::move(type)), answer_(std::move(answer)) {
    fd_ = connect_to(port, from, receive_buffer);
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
  // Sends `bytes` as far as the board takes them, never waiting for it to read: stops once it
  // has taken nothing for `stall_ms`. How many it took.
  std::size_t send_while_taken(const std::string& bytes, int stall_ms) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd_, POLLOUT, 0};
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (::poll(&p, 1, stall_ms) <= 0) break;
    }
    return done;
  }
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

inline constexpr char kBanner[] = "sLiRP tHiS tALvEN";
inline constexpr char kForm[] = "Handle:";
inline constexpr char kFarewell[] = "$$$$$$$$$$$$$$$$$$$$";


}  // namespace servetest
