#include "hosts/serve/server.h"

#include <signal.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "hosts/common/signals.h"
#include "hosts/serve/callers.h"
#include "hosts/serve/event_loop.h"
#include "hosts/serve/inbox.h"
#include "hosts/serve/listener.h"
#include "hosts/serve/log.h"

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

}  // namespace

int run_server(const ServerOptions& options) {
  EventLoop loop;
  Signals signals;
  Inbox inbox;
  std::string error;
  if (!loop.ok()) error = "cannot make the event loop";
  if (!error.empty() || !signals.install(loop, &error) || !inbox.open(options.inbox, &error)) {
    log_line(error);
    return 1;
  }
  CallerSettings settings;
  settings.max_callers = options.max_callers;
  settings.idle_ns = static_cast<std::uint64_t>(std::llround(options.idle_timeout_s * 1e9));
  settings.prompt = options.prompt;
  CallerTable callers(inbox, settings);
  Listener listener(loop, [&](int socket, const std::string& address) { callers.take(socket, address); });
  if (!listener.listen(options.host, options.port, &error) || !callers.open(loop, &error)) {
    log_line(error);
    return 1;
  }

  loop.run();

  log_line(std::string("ending on ") + hostcore::signal_name(signals.ending()) + ", " +
           std::to_string(callers.connected()) + " callers connected");
  listener.close();
  callers.end_all();
  log_line("ended; the loop woke " + std::to_string(loop.wakeups()) + " times");
  return 0;
}

}  // namespace serve
