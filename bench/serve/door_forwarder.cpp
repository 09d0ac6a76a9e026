// The classic door model, for the load benchmark to set beside the board: a minimal forwarder
// that accepts telnet calls, learns each caller's window size and terminal type, starts
// `talven --inbox DIR` for the caller on a pseudo terminal of its own (TERM and the window size
// as told) and forwards bytes both ways until that process ends. One process and one event
// loop for every call, so that what the model costs is the doors' own.
//
//   bench_door_forwarder --listen 127.0.0.1:PORT --talven PATH --inbox DIR
//
// It says "listening on 127.0.0.1:PORT" on standard error once it listens (PORT 0: a free one).
// On SIGTERM it hangs up on every caller, waits for every process it started and says, on one
// line, the processor time it took itself and what they took, in microseconds:
//
//   cpu self USER SYSTEM children USER SYSTEM processes N
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the forwarder does itself and what it asks of the caller, as a board does.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

// How long a caller may take to tell its size and type before the door starts without them.
constexpr auto kNegotiation = std::chrono::seconds(2);
// Output held for a caller who does not read before the door's output is no longer read.
constexpr std::size_t kMostUnsent = 64 * 1024;
constexpr std::size_t kMostTerminalType = 40;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string talven, inbox;
};

std::string g_talven, g_inbox;

struct Call;
// What an epoll event is about: a caller's socket or its door's pseudo terminal.
struct Endpoint {
  Call* call;
  bool pty;
  std::uint32_t events = 0;  // what it is watched for now
};

struct Call {
  int socket = -1, master = -1;
  pid_t pid = -1;
  telnet_t* telnet = nullptr;
  std::string peer;
  std::string to_socket, to_pty;
  int columns = 0, rows = 0;
  std::string type;
  bool type_refused = false, size_refused = false;
  bool after_cr = false;
  bool ended = false;  // the door's process is gone: what is left goes out, then the line closes
  bool gone = false;   // hung up: freed once the events at hand are handled
  Clock::time_point started_by;
  Endpoint on_socket{this, false}, on_pty{this, true};

  ~Call() {
    if (telnet != nullptr) telnet_free(telnet);
    if (master >= 0) ::close(master);
    if (socket >= 0) ::close(socket);
  }
  bool negotiated() const { return (columns > 0 || size_refused) && (!type.empty() || type_refused); }
};

int g_epoll = -1;
std::vector<std::unique_ptr<Call>> g_calls;
std::vector<Call*> g_gone;      // freed after the batch of events that made them so
std::vector<Call*> g_waiting;   // told neither size nor type yet: no door started
long g_processes = 0;

void watch(int fd, std::uint32_t events, Endpoint* endpoint, bool add) {
  if (!add && events == endpoint->events) return;
  endpoint->events = events;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = endpoint;
  ::epoll_ctl(g_epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

// What each descriptor is watched for follows from what is waiting to go.
void rewatch(Call& c) {
  if (c.socket >= 0) watch(c.socket, EPOLLIN | (c.to_socket.empty() ? 0u : EPOLLOUT), &c.on_socket, false);
  if (c.master >= 0) {
    const std::uint32_t in = c.to_socket.size() < kMostUnsent ? EPOLLIN : 0u;
    watch(c.master, in | (c.to_pty.empty() ? 0u : EPOLLOUT), &c.on_pty, false);
  }
}

void hang_up(Call& c) {
  if (c.gone) return;
  // Closing the pseudo terminal's master sends the door SIGHUP; it is reaped when it goes.
  c.gone = true;
  g_gone.push_back(&c);
}

void flush_socket(Call& c) {
  while (!c.to_socket.empty()) {
    const ssize_t n = ::send(c.socket, c.to_socket.data(), c.to_socket.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.to_socket.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) hang_up(c);
      break;
    }
  }
  if (c.ended && c.to_socket.empty()) hang_up(c);
}

void flush_pty(Call& c) {
  while (!c.to_pty.empty() && c.master >= 0) {
    const ssize_t n = ::write(c.master, c.to_pty.data(), c.to_pty.size());
    if (n > 0) {
      c.to_pty.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void start_door(Call& c) {
  std::erase(g_waiting, &c);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(c.columns > 0 ? std::min(c.columns, 0xFFFF) : 80);
  size.ws_row = static_cast<unsigned short>(c.rows > 0 ? std::min(c.rows, 0xFFFF) : 25);
  const std::string term = "TERM=" + (c.type.empty() ? std::string("ansi") : c.type);
  const std::string remote = "REMOTE_HOST=" + c.peer;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::close_range(3, ~0u, 0);
    const char* argv[] = {g_talven.c_str(), "--inbox", g_inbox.c_str(), nullptr};
    const char* envp[] = {term.c_str(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin", remote.c_str(), nullptr};
    ::execve(g_talven.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    std::fprintf(stderr, "cannot run %s: %s\r\n", g_talven.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  if (pid < 0) {
    std::fprintf(stderr, "cannot start a door: %s\n", std::strerror(errno));
    hang_up(c);
    return;
  }
  ++g_processes;
  c.pid = pid;
  c.master = master;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  watch(master, EPOLLIN, &c.on_pty, true);
  flush_pty(c);
  rewatch(c);
}

void on_telnet(telnet_t* telnet, telnet_event_t* ev, void* user) {
  Call& c = *static_cast<Call*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA:
      for (std::size_t i = 0; i < ev->data.size; ++i) {
        const char ch = ev->data.buffer[i];
        // Enter comes as CR LF or CR NUL; the terminal is given the CR.
        if (c.after_cr && (ch == '\n' || ch == '\0')) {
          c.after_cr = false;
          continue;
        }
        c.after_cr = ch == '\r';
        c.to_pty.push_back(ch);
      }
      break;
    case TELNET_EV_SEND:
      c.to_socket.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && c.type.empty()) telnet_ttype_send(telnet);
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) c.type_refused = true;
      if (ev->neg.telopt == TELNET_TELOPT_NAWS) c.size_refused = true;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
        c.columns = (b[0] << 8) | b[1];
        c.rows = (b[2] << 8) | b[3];
        if (c.master >= 0) {
          winsize size{};
          size.ws_col = static_cast<unsigned short>(c.columns);
          size.ws_row = static_cast<unsigned short>(c.rows);
          ::ioctl(c.master, TIOCSWINSZ, &size);
        }
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && c.type.empty() && ev->ttype.name != nullptr) {
        std::string name(ev->ttype.name);
        name.resize(std::min(name.size(), kMostTerminalType));
        // Only what a terminal type is made of goes into the environment.
        for (char& ch : name) {
          const bool fits = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                            ch == '-' || ch == '.' || ch == '+' || ch == '_';
          if (!fits) ch = '_';
        }
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c.type = name.empty() ? "ansi" : name;
      }
      break;
    case TELNET_EV_ERROR:
      hang_up(c);
      break;
    default:
      break;
  }
}

void accept_calls(int listener) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) std::fprintf(stderr, "cannot take a call: %s\n", std::strerror(errno));
      return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto call = std::make_unique<Call>();
    Call& c = *call;
    c.socket = fd;
    char address[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    c.peer = address;
    c.started_by = Clock::now() + kNegotiation;
    c.telnet = telnet_init(kOptions, &on_telnet, 0, &c);
    telnet_negotiate(c.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(c.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(c.telnet, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(c.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(c.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(c.telnet, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(c.telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    watch(fd, EPOLLIN, &c.on_socket, true);
    flush_socket(c);
    rewatch(c);
    g_waiting.push_back(&c);
    g_calls.push_back(std::move(call));
  }
}

void socket_ready(Call& c, std::uint32_t events) {
  if (events & EPOLLOUT) flush_socket(c);
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  char buffer[16384];
  const ssize_t n = ::recv(c.socket, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    hang_up(c);
    return;
  }
  if (n > 0) telnet_recv(c.telnet, buffer, static_cast<std::size_t>(n));
  if (c.gone) return;
  if (c.pid < 0 && c.negotiated()) start_door(c);
  flush_pty(c);
  flush_socket(c);
}

void pty_ready(Call& c, std::uint32_t events) {
  if (events & EPOLLOUT) flush_pty(c);
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  char buffer[16384];
  const ssize_t n = ::read(c.master, buffer, sizeof buffer);
  if (n > 0) {
    telnet_send(c.telnet, buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // Every descriptor of the terminal is closed: the door has ended.
    ::close(c.master);
    c.master = -1;
    c.ended = true;
  }
  flush_socket(c);
}

long micros(const timeval& t) { return static_cast<long>(t.tv_sec) * 1'000'000 + t.tv_usec; }

void reap(bool block) {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, block ? 0 : WNOHANG);
    if (pid <= 0) return;
  }
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--listen") {
      const std::size_t colon = value.rfind(':');
      if (colon == std::string::npos) return false;
      o.host = value.substr(0, colon);
      o.port = std::atoi(value.c_str() + colon + 1);
    } else if (name == "--talven") {
      o.talven = value;
    } else if (name == "--inbox") {
      o.inbox = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !o.talven.empty() && !o.inbox.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s --listen ADDR:PORT --talven PATH --inbox DIR\n", argv[0]);
    return 2;
  }
  g_talven = options.talven;
  g_inbox = options.inbox;
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  if (::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4096) != 0) {
    std::fprintf(stderr, "cannot listen on %s:%d: %s\n", options.host.c_str(), options.port, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::fprintf(stderr, "listening on %s:%d\n", options.host.c_str(), ntohs(address.sin_port));

  g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  Endpoint listening{nullptr, false}, signalled{nullptr, true};
  watch(listener, EPOLLIN, &listening, true);
  watch(signals, EPOLLIN, &signalled, true);
  bool stop = false;
  std::vector<epoll_event> events(256);
  while (!stop) {
    // The nearest moment a caller who has not told its size and type is started without them.
    int timeout = -1;
    const auto now = Clock::now();
    for (Call* c : std::vector<Call*>(g_waiting)) {
      if (c->started_by <= now) {
        start_door(*c);
        continue;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c->started_by - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    const int n = ::epoll_wait(g_epoll, events.data(), static_cast<int>(events.size()), timeout);
    for (int i = 0; i < n; ++i) {
      auto* endpoint = static_cast<Endpoint*>(events[static_cast<std::size_t>(i)].data.ptr);
      const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
      if (endpoint == &listening) {
        accept_calls(listener);
      } else if (endpoint == &signalled) {
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == sizeof info) {
          if (info.ssi_signo == SIGCHLD) reap(false);
          if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stop = true;
        }
      } else if (!endpoint->call->gone) {
        Call& c = *endpoint->call;
        if (endpoint->pty) {
          if (c.master >= 0) pty_ready(c, what);
        } else {
          socket_ready(c, what);
        }
        if (!c.gone) rewatch(c);
      }
    }
    for (Call* gone : g_gone) {
      std::erase(g_waiting, gone);
      std::erase_if(g_calls, [gone](const std::unique_ptr<Call>& c) { return c.get() == gone; });
    }
    g_gone.clear();
  }
  g_calls.clear();
  reap(true);
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::fprintf(stderr, "cpu self %ld %ld children %ld %ld processes %ld\n", micros(self.ru_utime),
               micros(self.ru_stime), micros(children.ru_utime), micros(children.ru_stime), g_processes);
  return 0;
}
