#include "hosts/serve/server.h"

#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "hosts/common/inbox.h"
#include "hosts/common/signals.h"
#include "hosts/serve/capacity.h"
#include "hosts/serve/event_loop.h"
#include "hosts/serve/http_door.h"
#include "hosts/serve/listener.h"
#include "hosts/serve/log.h"
#include "hosts/serve/notify.h"

namespace serve {
namespace {

// The signals that end the board, as the loop sees them: the first that came ends the loop.
class Signals {
 public:
  bool install(EventLoop& loop, std::string* error) {
    if (!pipe_.install({SIGTERM, SIGINT, SIGHUP}, error)) return false;
    loop_ = &loop;
    loop.watch(pipe_.fd(), [this] { ready(); });
    return true;
  }
  int ending() const { return ending_; }

 private:
  void ready() {
    const std::uint64_t bits = pipe_.take();
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
      if (hostcore::has_signal(bits, signo)) ending_ = signo;
    }
    if (ending_ != 0) loop_->end();
  }

  hostcore::SignalPipe pipe_;
  EventLoop* loop_ = nullptr;
  int ending_ = 0;
};

// What writers who have gone left in the inbox is collected when the board starts, and again
// whenever an application could not be moved, after a pause that doubles from kFirstPauseNs up
// to kLongestPauseNs while some still cannot be. Each application it moves in is told to
// `stored`, as the doors tell theirs.
class Collector {
 public:
  static constexpr std::uint64_t kFirstPauseNs = 1'000'000'000;
  static constexpr std::uint64_t kLongestPauseNs = 64'000'000'000;

  Collector(hostcore::Inbox& inbox, std::function<void(const std::string&)> stored)
      : inbox_(inbox), stored_(std::move(stored)) {}
  ~Collector() {
    if (timer_ >= 0) ::close(timer_);
  }
  bool open(EventLoop& loop, std::string* error) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) {
      *error = std::string("cannot make a timer: ") + std::strerror(errno);
      return false;
    }
    loop.watch(timer_, [this] { ready(); });
    return true;
  }
  // Collects now; what is left is tried again later.
  void collect() {
    if (inbox_.collect_left_behind(stored_) == 0) {
      pause_ns_ = kFirstPauseNs;
    } else if (!waiting_) {
      arm();
    }
  }
  // Something was left just now: collected after the first pause, unless a wait is on already.
  void soon() {
    if (!waiting_) {
      pause_ns_ = kFirstPauseNs;
      arm();
    }
  }

 private:
  void arm() {
    waiting_ = true;
    const itimerspec once{{0, 0},
                          {static_cast<time_t>(pause_ns_ / 1'000'000'000), static_cast<long>(pause_ns_ % 1'000'000'000)}};
    ::timerfd_settime(timer_, 0, &once, nullptr);
    pause_ns_ = std::min(pause_ns_ * 2, kLongestPauseNs);
  }
  void ready() {
    std::uint64_t count = 0;
    (void)!::read(timer_, &count, sizeof count);
    waiting_ = false;
    collect();
  }

  hostcore::Inbox& inbox_;
  std::function<void(const std::string&)> stored_;
  int timer_ = -1;
  bool waiting_ = false;
  std::uint64_t pause_ns_ = kFirstPauseNs;
};

// Where the page is served from when --site does not say: the build's own page when this is a
// build's talven-serve, else the installed one.
std::string default_site() {
#if defined(TALVEN_BUILD_DIR) && defined(TALVEN_BUILD_SITE)
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string build = TALVEN_BUILD_DIR "/";
  if (n > 0 && std::string(exe, static_cast<std::size_t>(n)).starts_with(build)) return TALVEN_BUILD_SITE;
#endif
  return TALVEN_INSTALLED_SITE;
}

}  // namespace

int run_server(const ServerOptions& options, ThreadStarter start_thread) {
  EventLoop loop;
  Signals signals;
  hostcore::Inbox inbox(log_line);
  std::string error, note;
  if (!loop.ok()) error = "cannot make the event loop";
  const int workers = options.workers > 0 ? options.workers : default_workers();
  if (!error.empty() || !check_capacity(options.max_callers, workers, &error, &note) || !signals.install(loop, &error) ||
      !inbox.open(options.inbox, &error) || !inbox.lock_board(&error)) {
    log_line(error);
    return 1;
  }
  // The command is given the new file's whole path, wherever it runs from.
  char* inbox_path = ::realpath(options.inbox.c_str(), nullptr);
  Notifier notifier(options.notify, inbox_path != nullptr ? inbox_path : options.inbox);
  std::free(inbox_path);
  // What the collector moves in is told as well: an application left by a writer who had gone
  // is as new to the group as one a caller has just sent.
  Collector collector(inbox, [&notifier](const std::string& name) { notifier.stored(name); });
  if (!collector.open(loop, &error)) {
    log_line(error);
    return 1;
  }
  if (!note.empty()) log_line(note);
  collector.collect();

  CallerSettings settings;
  settings.max_callers = options.max_callers;
  settings.workers = workers;
  settings.idle_ns = static_cast<std::uint64_t>(std::llround(options.idle_timeout_s * 1e9));
  settings.prompt = options.prompt;
  settings.start_thread = std::move(start_thread);
  // Every door the board stores through tells the notifier the name it stored.
  settings.stored = [&notifier](const std::string& name) { notifier.stored(name); };
  CallerTable callers(inbox, settings, [&] { collector.soon(); });
  Listener listener(
      loop, [&](int socket, const std::string& address) { callers.take(socket, address); }, callers.budgets());
  if (!listener.listen(options.host, options.port, &error) || !callers.open(loop, &error)) {
    log_line(error);
    return 1;
  }
  // The web door tells the notifier each application it stores, as the callers do.
  HttpDoor web(
      inbox, options.inbox, [&] { return callers.take_number(); },
      [&notifier](const std::string& path) { notifier.stored(path.substr(path.rfind('/') + 1)); }, callers.budgets());
  if (!options.http_host.empty()) {
    const HttpSettings http{options.http_host, options.http_port, options.site.empty() ? default_site() : options.site,
                            options.trusted_proxies};
    if (!web.start(http, &error)) {
      log_line(error);
      return 1;
    }
    loop.watch(web.left_behind_fd(), [&] {
      web.take_left_behind();
      collector.soon();
    });
  }

  loop.run();

  log_line(std::string("ending on ") + hostcore::signal_name(signals.ending()) + ", " +
           std::to_string(callers.connected()) + " callers connected");
  listener.close();
  web.stop();
  callers.end_all();
  log_line("ended; the loop woke " + std::to_string(loop.wakeups()) + " times");
  return 0;
}

}  // namespace serve
