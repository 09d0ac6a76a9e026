#include "hosts/serve/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hosts/common/session.h"
#include "hosts/common/signals.h"
#include "hosts/serve/caller_host.h"
#include "hosts/serve/inbox.h"
#include "platform/machine.h"
#include "show/show.h"

namespace serve {
namespace {

constexpr char kUsage[] =
    "usage: talven-serve [--listen ADDR:PORT] [--inbox DIR] [--max-callers N] [--idle-timeout SECONDS]\n"
    "                    [--no-prompt]\n";
constexpr char kBusy[] = "\r\nThe TALVEN board is busy: every line is taken. Call again later.\r\n";
constexpr char kNoRoom[] = "\r\nThe TALVEN board cannot take a call right now. Call again later.\r\n";
// How long the listening socket rests when a call cannot be taken for want of descriptors or
// memory: a caller waits that long in the backlog for one to free up, then is told.
constexpr long kBackOffNs = 250'000'000;
// What the kernel holds for a caller who does not read: with the host's own bound, what one
// slow reader can cost the server.
constexpr int kSocketSendBuffer = 64 * 1024;

std::mutex g_log_mutex;

void log_line(const std::string& line) {
  const std::lock_guard<std::mutex> lock(g_log_mutex);
  const std::string text = "talven-serve: " + line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::string address_of(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    port = ntohs(a.sin6_port);
  }
  std::string out = "[";
  out += host;
  out += "]:";
  out += std::to_string(port);
  return out;
}

struct Caller {
  std::uint64_t number = 0;
  int fd = -1;
  std::string address;
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Shared {
  Inbox inbox;
  int shutdown_read = -1;
  int ended_fd = -1;  // eventfd: a caller's thread has ended
  std::uint64_t idle_ns = 0;
  bool prompt = true;
};

void serve_caller(Shared& shared, Caller& caller) {
  const std::string who = "caller " + std::to_string(caller.number) + " " + caller.address;
  const auto log = [&](const std::string& what) { log_line(who + " " + what); };
  CallerHost host(caller.fd, shared.shutdown_read, shared.idle_ns, log);
  std::string left = "left: ";
  const std::string not_started = host.start(shared.prompt);
  if (!not_started.empty()) {
    left += not_started;
  } else {
    const int private_fd = shared.inbox.make_private(caller.number);
    if (private_fd < 0) {
      host.last_words("The board cannot take applications right now. Call again later.\r\n");
      left += std::string("no room in the inbox: ") + std::strerror(errno);
    } else {
      int status = hostcore::kInternalErrorStatus;
      std::string message;
      {
        pc::Machine machine(host);
        machine.set_directory(private_fd);
        try {
          status = pc::run_program(machine, run_show, &message);
        } catch (const std::exception& error) {
          message = std::string("internal error: ") + error.what();
        } catch (...) {
          message = "internal error";
        }
        log("finished with status " + std::to_string(status) + (message.empty() ? "" : ": " + message));
        if (status == 0 || status == 130) host.finish(machine);
      }
      const std::string name = shared.inbox.collect(caller.number, private_fd, unix_time());
      if (!name.empty()) log("file written " + name);
      left += name.empty() ? "nothing written" : "application kept";
    }
  }
  left += "; sent " + std::to_string(host.bytes_sent()) + " bytes, " + std::to_string(host.frames_dropped()) +
          " frames dropped, at most " + std::to_string(host.most_unsent()) + " bytes unsent";
  ::close(caller.fd);
  caller.fd = -1;
  log(left);
  caller.done = true;
  const std::uint64_t one = 1;
  (void)!::write(shared.ended_fd, &one, sizeof one);
}

int listen_on(const ServerOptions& options, std::string* error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, options.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(options.port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, options.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(options.port));
    length = sizeof *v6;
  } else {
    *error = "not an address: " + options.host;
    return -1;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) {
    *error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
             std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  log_line("listening on " + address_of(bound));
  return fd;
}

// Starts a caller's thread with every signal blocked in it: signals are the main loop's.
std::thread start_thread(Shared& shared, Caller& caller) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread thread(serve_caller, std::ref(shared), std::ref(caller));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace

int parse_options(int argc, char** argv, ServerOptions& options) {
  static const option kLong[] = {{"listen", required_argument, nullptr, 'l'},
                                 {"inbox", required_argument, nullptr, 'i'},
                                 {"max-callers", required_argument, nullptr, 'n'},
                                 {"idle-timeout", required_argument, nullptr, 't'},
                                 {"no-prompt", no_argument, nullptr, 'p'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  const auto wrong = [](const std::string& what) {
    std::fprintf(stderr, "talven-serve: %s\n%s", what.c_str(), kUsage);
    return 2;
  };
  optind = 1;
  for (;;) {
    const int c = ::getopt_long(argc, argv, "hV", kLong, nullptr);
    if (c == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    char* end = nullptr;
    switch (c) {
      case 'l': {
        const std::size_t colon = value.rfind(':');
        if (colon == std::string::npos) return wrong("--listen wants ADDR:PORT");
        std::string host = value.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const long port = std::strtol(value.c_str() + colon + 1, &end, 10);
        if (host.empty() || *end != '\0' || end == value.c_str() + colon + 1 || port < 0 || port > 65535) {
          return wrong("--listen wants ADDR:PORT");
        }
        options.host = host;
        options.port = static_cast<int>(port);
        break;
      }
      case 'i':
        if (value.empty()) return wrong("--inbox wants a folder");
        options.inbox = value;
        break;
      case 'n': {
        const long n = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || n < 1 || n > 10000) return wrong("--max-callers wants 1 to 10000");
        options.max_callers = static_cast<int>(n);
        break;
      }
      case 't': {
        const double s = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(s > 0) || s > 86400 * 365) {
          return wrong("--idle-timeout wants a number of seconds");
        }
        options.idle_timeout_s = s;
        break;
      }
      case 'p':
        options.prompt = false;
        break;
      case 'h':
        std::printf("%s", kUsage);
        std::printf(
            "A telnet board where callers play the TALVEN show and apply; each completed\n"
            "application goes to the inbox (default ./inbox). Defaults: 127.0.0.1:2323,\n"
            "64 callers, 300 seconds idle. Each caller is first asked how the show is\n"
            "drawn (UTF-8 and colour, or CP437 and 16-colour ANSI), the answer their\n"
            "terminal type calls for on Enter; --no-prompt takes that answer unasked.\n"
            "SIGTERM ends it cleanly.\n");
        return 0;
      case 'V':
        std::printf("talven-serve " TALVEN_VERSION "\n");
        return 0;
      default:
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
  }
  if (optind < argc) return wrong(std::string("unexpected argument: ") + argv[optind]);
  return -1;
}

int run_server(const ServerOptions& options) {
  Shared shared;
  std::string error;
  hostcore::SignalPipe signals;
  if (!signals.install({SIGTERM, SIGINT, SIGHUP}, &error) || !shared.inbox.open(options.inbox, &error)) {
    log_line(error);
    return 1;
  }
  const int listener = listen_on(options, &error);
  if (listener < 0) {
    log_line(error);
    return 1;
  }
  int shutdown_pipe[2];
  if (::pipe2(shutdown_pipe, O_CLOEXEC) != 0) return 1;
  shared.shutdown_read = shutdown_pipe[0];
  shared.ended_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  shared.idle_ns = static_cast<std::uint64_t>(std::llround(options.idle_timeout_s * 1e9));
  shared.prompt = options.prompt;

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const int backoff = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const auto watch = [&](int fd, int op) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll, op, fd, &ev);
  };
  for (const int fd : {listener, signals.fd(), shared.ended_fd, backoff}) watch(fd, EPOLL_CTL_ADD);
  // A descriptor kept in reserve: when every other one is taken, it is given up for a moment
  // to take a waiting call and tell it the board cannot take it.
  int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  std::list<std::unique_ptr<Caller>> callers;
  std::uint64_t next_number = 1;
  const auto reap = [&] {
    for (auto it = callers.begin(); it != callers.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = callers.erase(it);
      } else {
        ++it;
      }
    }
  };

  const auto take = [&](int socket, const std::string& address) {
    reap();
    if (callers.size() >= static_cast<std::size_t>(options.max_callers)) {
      (void)!::send(socket, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(socket);
      log_line("refused " + address + ": the board is busy");
      return;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
    auto caller = std::make_unique<Caller>();
    caller->number = next_number++;
    caller->fd = socket;
    caller->address = address;
    log_line("caller " + std::to_string(caller->number) + " " + address + " connected");
    caller->thread = start_thread(shared, *caller);
    callers.push_back(std::move(caller));
  };

  // When accept() fails for want of descriptors or memory, the call stays in the backlog and
  // the listening socket would wake the loop again at once: it is taken out of the loop and put
  // back by the timer. When that has not helped (`refuse`), the waiting calls are taken on the
  // spare descriptor and told, rather than left to hang without a word.
  bool resting = false;
  std::string short_of;  // what the last failure was short of, while it lasts
  const auto rest = [&](int error) {
    if (short_of.empty()) log_line(std::string("cannot take calls for now: ") + std::strerror(error));
    short_of = std::strerror(error);
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
    resting = true;
    const itimerspec once{{0, 0}, {0, kBackOffNs}};
    ::timerfd_settime(backoff, 0, &once, nullptr);
  };
  const auto take_calls = [&](bool refuse) {
    for (;;) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const int socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (socket >= 0) {
        if (!short_of.empty()) log_line("taking calls again");
        short_of.clear();
        take(socket, address_of(from));
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
        // EINTR, or the call went away (ECONNABORTED) or met a network error: the next.
        continue;
      }
      if (!refuse || spare < 0 || (error != EMFILE && error != ENFILE)) return rest(error);
      ::close(spare);
      const int refused = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC);
      const int refused_error = errno;
      if (refused >= 0) {
        (void)!::send(refused, kNoRoom, sizeof kNoRoom - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(refused);
        log_line("refused " + address_of(from) + ": " + short_of);
      }
      spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (refused < 0 && (refused_error == EAGAIN || refused_error == EWOULDBLOCK)) return;
      if (refused < 0 && refused_error != EINTR && refused_error != ECONNABORTED) return rest(refused_error);
    }
  };

  std::uint64_t wakeups = 0;
  int ending = 0;
  while (ending == 0) {
    epoll_event events[8];
    const int n = ::epoll_wait(epoll, events, 8, -1);
    if (n < 0 && errno != EINTR) break;
    ++wakeups;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals.fd()) {
        const std::uint64_t bits = signals.take();
        for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
          if (hostcore::has_signal(bits, signo)) ending = signo;
        }
      } else if (fd == shared.ended_fd) {
        std::uint64_t count = 0;
        (void)!::read(shared.ended_fd, &count, sizeof count);
        reap();
      } else if (fd == backoff) {
        std::uint64_t count = 0;
        (void)!::read(backoff, &count, sizeof count);
        if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        resting = false;
        watch(listener, EPOLL_CTL_ADD);
        take_calls(true);
      } else if (fd == listener && !resting) {
        take_calls(false);
      }
    }
  }

  log_line(std::string("ending on ") + hostcore::signal_name(ending) + ", " +
           std::to_string(callers.size()) + " callers connected");
  ::close(listener);
  // Every caller's wait wakes on the pipe's end: they say goodbye and end without writing.
  ::close(shutdown_pipe[1]);
  for (auto& caller : callers) caller->thread.join();
  callers.clear();
  ::close(shutdown_pipe[0]);
  ::close(shared.ended_fd);
  ::close(epoll);
  ::close(backoff);
  if (spare >= 0) ::close(spare);
  log_line("ended; the loop woke " + std::to_string(wakeups) + " times");
  return 0;
}

}  // namespace serve
