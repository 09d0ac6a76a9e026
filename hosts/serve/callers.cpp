#include "hosts/serve/callers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "hosts/common/session.h"
#include "hosts/serve/caller_host.h"
#include "hosts/serve/log.h"
#include "platform/machine.h"
#include "show/show.h"

namespace serve {
namespace {

constexpr char kBusy[] = "\r\nThe TALVEN board is busy: every line is taken. Call again later.\r\n";
// What the kernel holds for a caller who does not read: with the host's own bound, what one
// slow reader can cost the server.
constexpr int kSocketSendBuffer = 64 * 1024;

}  // namespace

struct CallerTable::Caller {
  std::uint64_t number = 0;
  int fd = -1;
  std::string address;
  std::thread thread;
  std::atomic<bool> done{false};
};

CallerTable::CallerTable(Inbox& inbox, const CallerSettings& settings) : inbox_(inbox), settings_(settings) {}

CallerTable::~CallerTable() {
  end_all();
  for (const int fd : {ended_fd_, shutdown_read_, shutdown_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool CallerTable::open(EventLoop& loop, std::string* error) {
  int shutdown_pipe[2];
  if (::pipe2(shutdown_pipe, O_CLOEXEC) != 0 || (ended_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
    *error = std::string("cannot make the callers' notices: ") + std::strerror(errno);
    return false;
  }
  shutdown_read_ = shutdown_pipe[0];
  shutdown_write_ = shutdown_pipe[1];
  loop.watch(ended_fd_, [this] { ready(); });
  return true;
}

void CallerTable::ready() {
  std::uint64_t count = 0;
  (void)!::read(ended_fd_, &count, sizeof count);
  reap();
}

void CallerTable::reap() {
  for (auto it = callers_.begin(); it != callers_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = callers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CallerTable::take(int socket, const std::string& address) {
  reap();
  if (callers_.size() >= static_cast<std::size_t>(settings_.max_callers)) {
    (void)!::send(socket, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(socket);
    log_line("refused " + address + ": the board is busy");
    return;
  }
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
  auto caller = std::make_unique<Caller>();
  caller->number = next_number_++;
  caller->fd = socket;
  caller->address = address;
  log_line("caller " + std::to_string(caller->number) + " " + address + " connected");
  // Every signal is blocked in a caller's thread: signals are the main loop's.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  Caller& c = *caller;
  caller->thread = std::thread([this, &c] { serve(c); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  callers_.push_back(std::move(caller));
}

void CallerTable::end_all() {
  // Every caller's wait wakes on the pipe's end: they say goodbye and end without writing.
  if (shutdown_write_ >= 0) ::close(shutdown_write_);
  shutdown_write_ = -1;
  for (auto& caller : callers_) caller->thread.join();
  callers_.clear();
}

void CallerTable::serve(Caller& caller) {
  const std::string who = "caller " + std::to_string(caller.number) + " " + caller.address;
  const auto log = [&](const std::string& what) { log_line(who + " " + what); };
  CallerHost host(caller.fd, shutdown_read_, settings_.idle_ns, log);
  std::string left = "left: ";
  const std::string not_started = host.start(settings_.prompt);
  if (!not_started.empty()) {
    left += not_started;
  } else {
    const int private_fd = inbox_.make_private(caller.number);
    if (private_fd < 0) {
      host.last_words("The board cannot take applications right now. Call again later.\r\n");
      left += std::string("no room in the inbox: ") + std::strerror(errno);
    } else {
      {
        pc::Machine machine(host);
        machine.set_directory(private_fd);
        hostcore::Session session(who);
        const int status = session.run(machine, run_show);
        const std::string& message = session.message();
        log("finished with status " + std::to_string(status) + (message.empty() ? "" : ": " + message));
        if (status == 0 || status == 130) host.finish(machine);
      }
      const std::string name = inbox_.collect(caller.number, private_fd, std::time(nullptr));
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
  (void)!::write(ended_fd_, &one, sizeof one);
}

}  // namespace serve
