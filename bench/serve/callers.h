// What the benchmarks of talven-serve share: a talven-serve started on a free port of the
// loopback, an honest caller who plays one whole application at a person's typing speed and
// times the show's effects as they reach their screen, and the spans the headless host takes
// for the same.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/headless_host.h"
#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/rig.h"
#include "tests/support/spawn.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/vterm_screen.h"

namespace servebench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr auto kKeySpacing = std::chrono::milliseconds(125);
inline constexpr char kBanner[] = "sLiRP tHiS tALvEN";
inline constexpr char kForm[] = "Handle:";
inline constexpr char kBusy[] = "The TALVEN board is busy";

// What one honest caller types: a handle and an e-mail address of their own, the rest alike.
struct Application {
  std::string handle, email;

  // '\n' is Enter.
  std::string answers() const {
    return handle + "\nVTX\n" + email + "\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n";
  }
  std::string expected_file() const {
    std::array<std::string, 16> fields{};
    fields[0] = handle;
    fields[1] = "VTX";
    fields[2] = email;
    fields[11] = "I draw ANSI.";
    return show_test::expected_application(fields);
  }
};

inline bool row_has(const termtest::VtermScreen& screen, int row, const char* text) {
  return screen.text(row).find(text) != std::string::npos;
}

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The nominal spans, on the headless host's clock: the banner's first frame, and the time from
// the last Enter to the end of the show.
struct Nominal {
  double intro_ms = 0, closing_ms = 0;
};

inline Nominal nominal() {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  std::uint64_t banner_at = 0, last_key_at = 0;
  host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    if (banner_at != 0) return;
    std::string row;
    for (int c = 0; c < 80; ++c) row += static_cast<char>(m.text_memory()[24 * 160 + c * 2]);
    if (row.find(kBanner) != std::string::npos) banner_at = pc::retrace_start_ns(frame);
  };
  // The banner's key well after the banner shows (a key asked for at once would end it before
  // it is drawn), then the form's keys as the form asks for them.
  host.key_at(5'000'000'000, 0x3920);
  const std::string keys = Application{"Caller000", "caller0@example.org"}.answers();
  host.type_when_asked(keys.substr(0, keys.size() - 1));
  host.action_at(pc::HeadlessHost::kWhenAsked, [&](pc::Machine& m) {
    last_key_at = m.now();
    return m.push_key(0x1C0D);
  });
  char pattern[] = "/tmp/talven-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const int dirfd = ::open(dir.c_str(), O_DIRECTORY | O_RDONLY);
  machine.set_directory(dirfd);
  pc::run_program(machine, run_show);
  const std::uint64_t end = host.now();
  ::unlinkat(dirfd, "TALVEN.APP", 0);
  ::close(dirfd);
  ::rmdir(dir.c_str());
  return {banner_at / 1e6, (end - last_key_at) / 1e6};
}

// How a caller meets the show. On the board a prompt comes first, which the caller answers
// with Enter; a door starts the show at once. A caller that answers its terminal's questions
// sends back what its terminal emulator replies to them (the show's question whether it has
// synchronized output, and the device attributes after it), and the show's clock starts with
// that answer, so its spans count from there.
struct Manner {
  bool prompted = true;
  bool answers_terminal = false;
};
inline constexpr Manner kBoardCaller{true, false};

// A caller who answers the first prompt with Enter, ends the banner and types the application
// at 8 keys a second once the form shows, watching their screen on a terminal emulator.
class HonestCaller {
 public:
  explicit HonestCaller(Application application, Manner manner = kBoardCaller)
      : application_(std::move(application)), keys_(application_.answers()), manner_(manner) {
    telnet_ = telnet_init(termtest::kCallerOptions, &HonestCaller::on_event, 0, this);
  }
  ~HonestCaller() {
    telnet_free(telnet_);
    if (fd_ >= 0) ::close(fd_);
  }
  HonestCaller(const HonestCaller&) = delete;
  HonestCaller& operator=(const HonestCaller&) = delete;

  void call(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    called_ = Clock::now();
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) closed_ = true;
  }
  int fd() const { return fd_; }
  bool closed() const { return closed_; }
  bool called() const { return fd_ >= 0; }
  const Application& application() const { return application_; }

  // Reads what has come and moves the script on.
  void readable() {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      closed_ = true;
      if (last_key_sent_ != Clock::time_point{}) closing_ms_ = ms(Clock::now() - last_key_sent_);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (n > 0) telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
    // The terminal answers what it is asked (its device attributes), as a caller's does; one
    // whose manner says so does below, and starts the show's clock with its answer.
    const std::string& replies = screen_.replies();
    if (!manner_.answers_terminal && replies.size() > replied_) {
      telnet_send(telnet_, replies.data() + replied_, replies.size() - replied_);
      replied_ = replies.size();
    }
    const auto now = Clock::now();
    if (!answered_ && prompt_.find(kBusy) != std::string::npos) busy_ = true;
    if (manner_.prompted && !answered_ && prompt_.find("\r\nEnter or ") != std::string::npos) {
      answered_ = true;
      prompt_.clear();
      called_ = now;  // the show starts at the answer
      send_key('\n');
    }
    if (!manner_.prompted && !answered_ && n > 0) {
      answered_ = true;
      called_ = now;  // the show starts at its first bytes
    }
    if (manner_.answers_terminal && screen_.replies().size() > replied_) {
      telnet_send(telnet_, screen_.replies().data() + replied_, screen_.replies().size() - replied_);
      replied_ = screen_.replies().size();
      if (answered_ && !clock_started_) {
        clock_started_ = true;
        called_ = Clock::now();
      }
    }
    if (intro_ms_ < 0 && row_has(screen_, 24, kBanner)) {
      intro_ms_ = ms(now - called_);
      next_key_ = now + std::chrono::milliseconds(500);
    }
  }
  // The next moment a key is due, or max().
  Clock::time_point next_key() const { return next_key_; }
  void type_due(Clock::time_point now) {
    if (next_key_ > now || closed_) return;
    if (!form_) {
      if (!banner_key_sent_) {
        send_key(' ');
        banner_key_sent_ = true;
      }
      // The form's keys start once the form shows.
      if (!row_has(screen_, 2, kForm)) {
        next_key_ = now + std::chrono::milliseconds(20);
        return;
      }
      form_ = true;
    }
    if (at_ < keys_.size()) {
      send_key(keys_[at_++]);
      if (at_ == keys_.size()) {
        last_key_sent_ = Clock::now();
        next_key_ = Clock::time_point::max();
        return;
      }
    }
    next_key_ = now + kKeySpacing;
  }

  double intro_ms() const { return intro_ms_; }
  double closing_ms() const { return closing_ms_; }
  // Whether the board said it was busy instead of taking the call.
  bool told_busy() const { return busy_; }

 private:
  static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<HonestCaller*>(user);
    if (ev->type == TELNET_EV_DATA) {
      if (!self->answered_) self->prompt_.append(ev->data.buffer, ev->data.size);
      self->screen_.feed(std::string_view(ev->data.buffer, ev->data.size));
    } else if (ev->type == TELNET_EV_SEND) {
      (void)!::send(self->fd_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
    } else if (ev->type == TELNET_EV_DO && ev->neg.telopt == TELNET_TELOPT_NAWS) {
      const char size[4] = {0, 80, 0, 25};
      telnet_subnegotiation(self->telnet_, TELNET_TELOPT_NAWS, size, 4);
    } else if (ev->type == TELNET_EV_TTYPE && ev->ttype.cmd == TELNET_TTYPE_SEND) {
      telnet_ttype_is(self->telnet_, "xterm-256color");
    }
  }
  void send_key(char c) {
    if (c == '\n') {
      telnet_send(telnet_, "\r\0", 2);
    } else {
      telnet_send(telnet_, &c, 1);
    }
  }

  Application application_;
  std::string keys_;
  Manner manner_;
  std::size_t replied_ = 0;     // how much of the terminal's replies has been sent
  bool clock_started_ = false;  // the first reply after the show began has gone
  std::size_t at_ = 0;
  int fd_ = -1;
  telnet_t* telnet_ = nullptr;
  termtest::VtermScreen screen_{25, 80};
  bool closed_ = false;
  bool answered_ = false;
  bool busy_ = false;
  std::string prompt_;  // what came before the prompt was answered
  bool banner_key_sent_ = false;
  bool form_ = false;
  Clock::time_point called_{}, last_key_sent_{};
  Clock::time_point next_key_ = Clock::time_point::max();
  double intro_ms_ = -1, closing_ms_ = -1;
};

// A figure of /proc/PID/status in KiB ("VmRSS:", "VmHWM:").
inline long status_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string_view(field).size());
  }
  return 0;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A talven-serve on a free port of the loopback with `inbox` and `extra` options; its log
// comes on `log_fd` (non-blocking once it listens).
struct Board {
  pid_t pid = -1;
  int port = 0;
  int log_fd = -1;
};

// `args` started with its standard error on a pipe, waited for until it says "listening on
// 127.0.0.1:PORT" there (as talven-serve does).
inline Board start_listening(const std::vector<std::string>& args) {
  Board board;
  int err[2];
  (void)!::pipe2(err, O_CLOEXEC);
  board.pid = termtest::spawn(args, err[1]);
  ::close(err[1]);
  board.log_fd = err[0];
  std::string log;
  while (board.port == 0) {
    char buffer[512];
    const ssize_t n = ::read(board.log_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    log.append(buffer, static_cast<std::size_t>(n));
    const std::size_t at = log.find("listening on 127.0.0.1:");
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) board.port = std::atoi(log.c_str() + at + 23);
  }
  if (board.port == 0) std::fprintf(stderr, "%s did not start:\n%s", fs::path(args.front()).filename().c_str(), log.c_str());
  ::fcntl(board.log_fd, F_SETFL, O_NONBLOCK);
  return board;
}

inline Board start_board(const fs::path& inbox, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {TALVEN_SERVE_BINARY, "--listen", "127.0.0.1:0", "--inbox", inbox.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return start_listening(args);
}

}  // namespace servebench
