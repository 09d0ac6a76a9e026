#include "hosts/serve/callers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "hosts/common/real_clock.h"
#include "hosts/common/session.h"
#include "hosts/serve/caller_host.h"
#include "hosts/serve/listener.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "show/show.h"

namespace serve {
namespace {

constexpr char kBusy[] = "\r\nThe TALVEN board is busy: every line is taken. Call again later.\r\n";
// What the kernel holds for a caller who does not read: with the host's own bound, what one
// slow reader can cost the server.
constexpr int kSocketSendBuffer = 64 * 1024;

// The show's file calls, its syncs to the disk made off the worker's loop.
struct OffLoopFiles : pc::FileSystem {
  explicit OffLoopFiles(Worker& w) : worker(w) {}
  int fsync(int fd) override {
    int result = 0;
    worker.off_loop([&] { result = FileSystem::fsync(fd); });
    return result;
  }
  Worker& worker;
};

}  // namespace

struct CallerTable::Caller {
  std::uint64_t number = 0;
  int fd = -1;
  std::string address;
  std::atomic<bool> done{false};      // the line is free
  std::atomic<bool> finished{false};  // the fiber has ended
};

CallerTable::CallerTable(hostcore::Inbox& inbox, const CallerSettings& settings, std::function<void()> left_behind)
    : inbox_(inbox), settings_(settings), left_behind_(std::move(left_behind)) {
  if (settings_.workers <= 0) settings_.workers = default_workers();
}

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
  pool_ = std::make_unique<WorkerPool>(std::min(settings_.workers, settings_.max_callers), shutdown_read_,
                                       settings_.start_thread);
  loop.watch(ended_fd_, [this] { ready(); });
  return true;
}

void CallerTable::ready() {
  std::uint64_t count = 0;
  (void)!::read(ended_fd_, &count, sizeof count);
  reap();
  if (any_left_behind_.exchange(false) && left_behind_) left_behind_();
}

void CallerTable::notice() {
  const std::uint64_t one = 1;
  (void)!::write(ended_fd_, &one, sizeof one);
}

void CallerTable::reap() {
  for (auto it = callers_.begin(); it != callers_.end();) {
    if ((*it)->finished) {
      it = callers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CallerTable::log(const Caller& caller, const std::string& what) {
  budgets_.log(caller.address, "caller " + std::to_string(caller.number) + " " + caller.address + " " + what,
               hostcore::monotonic_ns());
}

void CallerTable::refuse(int socket, const std::string& address, const char* told, const std::string& why) {
  (void)!::send(socket, told, std::strlen(told), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(socket);
  budgets_.log(address, "refused " + address + ": " + why, hostcore::monotonic_ns());
}

void CallerTable::take(int socket, const std::string& address) {
  reap();
  const auto on_the_line = std::count_if(callers_.begin(), callers_.end(), [](const auto& c) { return !c->done; });
  if (on_the_line >= settings_.max_callers) return refuse(socket, address, kBusy, "the board is busy");
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
  std::string not_taken;
  try {
    callers_.push_back(std::make_unique<Caller>());
    Caller& caller = *callers_.back();
    caller.number = next_number_++;
    caller.fd = socket;
    caller.address = address;
    // Every signal is blocked in a worker's thread: signals are the main loop's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      log(caller, "connected");
      Worker& worker = pool_->pick();
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      worker.add([this, &caller] { run_call(caller); },
                 [this, &caller] {
                   caller.finished = true;
                   notice();
                 });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      callers_.pop_back();
      throw;
    }
    return;
  } catch (const std::system_error& error) {
    not_taken = std::string("no thread for the call: ") + error.code().message();
  } catch (const std::exception& error) {
    not_taken = std::string("no room for the call: ") + error.what();
  }
  refuse(socket, address, kNoRoom, not_taken);
}

void CallerTable::end_all() {
  // Every caller's wait wakes on the pipe's end: they say goodbye and end without writing.
  if (shutdown_write_ >= 0) ::close(shutdown_write_);
  shutdown_write_ = -1;
  if (pool_) pool_->stop();
  callers_.clear();
}

void CallerTable::run_call(Caller& caller) {
  try {
    serve(caller);
  } catch (...) {
    // Short of memory, say, outside the show, which has its own: the call ends and the board
    // goes on. What the call left in the inbox is collected soon.
    any_left_behind_ = true;
    free_line(caller);
    try {
      log_line("caller " + std::to_string(caller.number) + " " + caller.address + " left: cut off by an internal error");
    } catch (...) {
      // Not even that could be said.
    }
  }
}

void CallerTable::free_line(Caller& caller) {
  if (caller.done) return;
  caller.done = true;
  notice();
  if (Worker* worker = Worker::current()) worker->forget(caller.fd);
  ::close(caller.fd);
  caller.fd = -1;
}

std::optional<hostcore::Inbox::Private> CallerTable::make_private(std::uint64_t number) {
  std::optional<hostcore::Inbox::Private> folder;
  Worker::current()->off_loop([&] { folder = inbox_.make_private(number); });
  return folder;
}

void CallerTable::serve(Caller& caller) {
  // The host and the machine are large: they live on the heap, and the fiber's stack stays small.
  FiberLine line(*Worker::current(), caller.fd, shutdown_read_);
  const auto owned = std::make_unique<CallerHost>(
      line, settings_.idle_ns, [&](const std::string& what) { log(caller, what); }, hostcore::monotonic_ns);
  CallerHost& host = *owned;
  std::string left = "left: ";
  const std::string not_started = host.start(settings_.prompt);
  if (!not_started.empty()) {
    left += not_started;
  } else if (std::optional<hostcore::Inbox::Private> folder = make_private(caller.number); !folder) {
    left += std::string("no room in the inbox: ") + std::strerror(errno);
    host.last_words("The board cannot take applications right now. Call again later.\r\n");
  } else {
    const std::string private_name = folder->name();
    {
      OffLoopFiles files(*Worker::current());
      const auto machine = std::make_unique<pc::Machine>(host);
      machine->set_directory(folder->fd());
      machine->files().set_file_system(files);
      hostcore::Session session("caller");
      const int status = session.run(*machine, run_show);
      const std::string& message = session.message();
      log(caller, "finished with status " + std::to_string(status) + (message.empty() ? "" : ": " + message));
      if (status == 0 || status == 130) host.finish(*machine);
    }
    hostcore::Inbox::Collected got;
    Worker::current()->off_loop([&] { got = inbox_.collect(std::move(*folder), hostcore::unix_time()); });
    // Said whatever the log's budget: one line at most per show.
    const std::string who = "caller " + std::to_string(caller.number) + " " + caller.address + " ";
    if (!got.name.empty()) {
      log_line(who + "file written " + got.name);
      if (settings_.stored) settings_.stored(got.name);
      left += "application kept";
    } else if (!got.error.empty()) {
      log_line(who + "application kept in " + private_name + " for now: " + got.error);
      left += "application kept, not yet in the inbox";
      any_left_behind_ = true;
    } else {
      left += "nothing written";
    }
  }
  left += "; sent " + std::to_string(host.bytes_sent()) + " bytes, " + std::to_string(host.frames_dropped()) +
          " frames dropped, at most " + std::to_string(host.most_unsent()) + " bytes unsent";
  // The line is free from here on: a call that comes now is taken, and the caller is let go of
  // once their fiber has said how the call went.
  free_line(caller);
  log(caller, left);
}

}  // namespace serve
