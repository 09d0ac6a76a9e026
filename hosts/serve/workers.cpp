#include "hosts/serve/workers.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cerrno>
#include <system_error>

#include "hosts/common/real_clock.h"
#include "hosts/serve/ticks.h"
#include "platform/machine.h"

#if defined(__SANITIZE_ADDRESS__)
#define TALVEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVEN_ASAN 1
#endif
#endif
#ifdef TALVEN_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace serve {
namespace {

namespace ctx = boost::context;

thread_local Worker* t_worker = nullptr;

// How late a deadline may fall after a tick and still be kept on it: the callers' waits for the
// same tick reach their worker a few microseconds apart.
constexpr std::uint64_t kTickSlackNs = 50'000;

// When the worker keeps a deadline: on the first tick that it falls on or before (or within the
// slack after), the slack later. A fiber woken after its deadline is given that moment, and its
// clock owes the rest (see RealClock): the show's time is the same, and the worker wakes once a
// tick for every deadline of its callers, not once for each.
std::uint64_t kept_at(std::uint64_t deadline) {
  return next_tick(deadline > kTickSlackNs ? deadline - kTickSlackNs : 0) + kTickSlackNs;
}

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The address sanitizer keeps a view of the stack each thread runs on: it is told of every
// switch between a worker's own stack and a fiber's.
void switching(void** fake_stack, const void* bottom, std::size_t size) {
#ifdef TALVEN_ASAN
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}
void switched(void* fake_stack, const void** from_bottom, std::size_t* from_size) {
#ifdef TALVEN_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, from_bottom, from_size);
#else
  (void)fake_stack, (void)from_bottom, (void)from_size;
#endif
}

}  // namespace

struct Worker::Fiber {
  // The stack: a guard page below kStackBytes, its place kept for the sanitizer.
  struct Stack {
    Fiber* fiber;
    ctx::stack_context allocate() {
      ctx::stack_context stack = ctx::protected_fixedsize_stack(kStackBytes).allocate();
      fiber->stack_bottom = static_cast<char*>(stack.sp) - stack.size;
      fiber->stack_size = stack.size;
      return stack;
    }
    void deallocate(ctx::stack_context& stack) noexcept { ctx::protected_fixedsize_stack(kStackBytes).deallocate(stack); }
  };

  std::function<void()> body;
  std::function<void()> ended;
  ctx::fiber context;  // the fiber, while it does not run
  ctx::fiber back;     // the worker's loop, while the fiber runs
  pc::Machine* machine = nullptr;  // the fiber's current machine, while it waits
  int fd = -1;
  std::uint32_t registered = 0;  // the events asked of epoll for `fd`
  bool waiting = false;
  std::uint32_t revents = 0;
  std::uint64_t deadline = 0;  // of the wait, when it has one
  bool timed = false;
  const std::function<void()>* work = nullptr;  // for the helper thread
  int work_errno = 0;
  const void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  void* fake_stack = nullptr;
};

Worker::Worker(int shutdown_fd) : shutdown_fd_(shutdown_fd) {
  struct Undo {
    Worker* worker;
    ~Undo() {
      if (worker == nullptr) return;
      for (const int fd : {worker->epoll_, worker->timer_, worker->notices_}) {
        if (fd >= 0) ::close(fd);
      }
    }
  } undo{this};
  if ((epoll_ = ::epoll_create1(EPOLL_CLOEXEC)) < 0) fail("epoll_create1");
  if ((timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) < 0) fail("timerfd_create");
  if ((notices_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) fail("eventfd");
  const std::pair<int, Tag*> own[] = {{timer_, &timer_tag_}, {notices_, &notices_tag_}, {shutdown_fd_, &shutdown_tag_}};
  for (const auto& [fd, tag] : own) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) fail("epoll_ctl");
  }
  undo.worker = nullptr;
}

Worker::~Worker() {
  stop();
  for (const int fd : {epoll_, timer_, notices_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Worker::start(const ThreadStarter& start) {
  thread_ = start([this] { run(); });
}

void Worker::add(std::function<void()> body, std::function<void()> ended) {
  auto fiber = std::make_unique<Fiber>();
  Fiber& f = *fiber;
  f.body = std::move(body);
  f.ended = std::move(ended);
  f.context = ctx::fiber(std::allocator_arg, Fiber::Stack{&f}, [this, &f](ctx::fiber&& back) {
    f.back = std::move(back);
    switched(nullptr, &stack_bottom_, &stack_size_);
    f.body();
    // The fiber's own frames on the sanitizer's side go with it.
    switching(nullptr, stack_bottom_, stack_size_);
    return std::move(f.back);
  });
  {
    const std::lock_guard<std::mutex> lock(handed_lock_);
    handed_.push_back(std::move(fiber));
  }
  load_.fetch_add(1, std::memory_order_relaxed);
  notify();
}

void Worker::notify() {
  const std::uint64_t one = 1;
  (void)!::write(notices_, &one, sizeof one);
}

void Worker::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(handed_lock_);
    stopping_ = true;
  }
  notify();
  thread_.join();
  stop_helper();
}

void Worker::stop_helper() {
  if (!helper_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(helper_lock_);
    helper_stopping_ = true;
  }
  helper_wanted_.notify_one();
  helper_.join();
}

void Worker::off_loop(const std::function<void()>& work) {
  Fiber& fiber = *running_;
  if (!helper_.joinable()) {
    try {
      helper_ = std::thread([this] { help(); });
    } catch (const std::system_error&) {
      return work();
    }
  }
  fiber.work = &work;
  {
    const std::lock_guard<std::mutex> lock(helper_lock_);
    helper_queue_.push_back(&fiber);
  }
  helper_wanted_.notify_one();
  suspend(fiber);
  errno = fiber.work_errno;
}

void Worker::help() {
  for (;;) {
    std::vector<Fiber*> queue;
    {
      std::unique_lock<std::mutex> lock(helper_lock_);
      helper_wanted_.wait(lock, [this] { return helper_stopping_ || !helper_queue_.empty(); });
      if (helper_queue_.empty()) return;
      queue.swap(helper_queue_);
    }
    for (Fiber* fiber : queue) {
      errno = 0;
      (*fiber->work)();
      fiber->work_errno = errno;
      {
        const std::lock_guard<std::mutex> lock(handed_lock_);
        helped_.push_back(fiber);
      }
      notify();
    }
  }
}

Worker* Worker::current() { return t_worker; }

void Worker::take_new() {
  std::vector<std::unique_ptr<Fiber>> taken;
  std::vector<Fiber*> helped;
  {
    const std::lock_guard<std::mutex> lock(handed_lock_);
    taken.swap(handed_);
    helped.swap(helped_);
  }
  runnable_.insert(runnable_.end(), helped.begin(), helped.end());
  for (auto& fiber : taken) {
    runnable_.push_back(fiber.get());
    fibers_.push_back(std::move(fiber));
  }
}

void Worker::run() {
  t_worker = this;
  epoll_event events[64];
  for (;;) {
    take_new();
    // Each fiber that is due runs until its next wait; those it made due meanwhile run too.
    while (!runnable_.empty()) {
      std::vector<Fiber*> due;
      due.swap(runnable_);
      for (Fiber* fiber : due) resume(*fiber);
    }
    {
      const std::lock_guard<std::mutex> lock(handed_lock_);
      if (stopping_ && fibers_.empty() && handed_.empty()) break;
    }
    arm_timer(deadlines_.empty() ? 0 : kept_at(deadlines_.begin()->first));
    const int n = ::epoll_wait(epoll_, events, 64, -1);
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
      void* const tag = events[i].data.ptr;
      if (tag == &timer_tag_) {
        // Setting the timer again clears the expiry: it is not read.
        armed_ = kExpired;
      } else if (tag == &notices_tag_) {
        std::uint64_t count = 0;
        (void)!::read(notices_, &count, sizeof count);
      } else if (tag == &shutdown_tag_) {
        // Seen once: from now on every wait returns at once.
        shutdown_ = true;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, shutdown_fd_, nullptr);
        for (auto& fiber : fibers_) {
          if (fiber->waiting) wake(*fiber);
        }
      } else {
        Fiber& fiber = *static_cast<Fiber*>(tag);
        if (!fiber.waiting) continue;
        fiber.revents = events[i].events;
        wake(fiber);
      }
    }
    // One look at the clock for every deadline of the worker.
    if (!deadlines_.empty()) {
      const std::uint64_t now = hostcore::monotonic_ns();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) wake(*deadlines_.begin()->second);
    }
  }
  t_worker = nullptr;
}

void Worker::resume(Fiber& fiber) {
  running_ = &fiber;
  void* fake = nullptr;
  switching(&fake, fiber.stack_bottom, fiber.stack_size);
  fiber.context = std::move(fiber.context).resume();
  switched(fake, nullptr, nullptr);
  running_ = nullptr;
  if (fiber.context) return;
  // The fiber has ended.
  if (fiber.registered != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fiber.fd, nullptr);
  if (fiber.timed) deadlines_.erase({fiber.deadline, &fiber});
  const std::function<void()> ended = std::move(fiber.ended);
  const auto it = std::find_if(fibers_.begin(), fibers_.end(), [&](const auto& f) { return f.get() == &fiber; });
  fibers_.erase(it);
  load_.fetch_sub(1, std::memory_order_relaxed);
  if (ended) ended();
}

void Worker::suspend(Fiber& fiber) {
  // The thread's current machine is this fiber's: another fiber's while this one waits.
  fiber.machine = pc::swap_current_machine(nullptr);
  switching(&fiber.fake_stack, stack_bottom_, stack_size_);
  fiber.back = std::move(fiber.back).resume();
  switched(fiber.fake_stack, &stack_bottom_, &stack_size_);
  (void)pc::swap_current_machine(fiber.machine);
}

void Worker::wake(Fiber& fiber) {
  fiber.waiting = false;
  if (fiber.timed) deadlines_.erase({fiber.deadline, &fiber});
  fiber.timed = false;
  runnable_.push_back(&fiber);
}

void Worker::arm_timer(std::uint64_t next) {
  if (next == armed_) return;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(next / 1'000'000'000u);
  when.it_value.tv_nsec = static_cast<long>(next % 1'000'000'000u);
  // An expiry of 0 disarms the timer: a deadline that was never in the future is due at once.
  if (next != 0 && when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
  armed_ = next;
}

std::uint32_t Worker::wait(int fd, bool read, bool write, std::uint64_t deadline, bool* shutdown) {
  Fiber& fiber = *running_;
  if (!shutdown_) {
    const std::uint32_t want = (read ? std::uint32_t{EPOLLIN} : std::uint32_t{EPOLLRDHUP}) | (write ? std::uint32_t{EPOLLOUT} : 0u);
    if (want != fiber.registered || fd != fiber.fd) {
      epoll_event event{};
      event.events = want;
      event.data.ptr = &fiber;
      if (fiber.registered != 0 && fd != fiber.fd) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fiber.fd, nullptr);
      const int op = fiber.registered != 0 && fd == fiber.fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
      if (::epoll_ctl(epoll_, op, fd, &event) != 0) return POLLERR;
      fiber.registered = want;
      fiber.fd = fd;
    }
    fiber.waiting = true;
    fiber.revents = 0;
    fiber.timed = deadline != hostcore::RealClock::kUntilWoken;
    if (fiber.timed) {
      fiber.deadline = deadline;
      deadlines_.insert({fiber.deadline, &fiber});
    }
  } else {
    runnable_.push_back(&fiber);
  }
  suspend(fiber);
  *shutdown = shutdown_;
  if (!shutdown_) return fiber.revents;
  // Going down: how the line stands now.
  pollfd p{fd, static_cast<short>((read ? POLLIN : POLLRDHUP) | (write ? POLLOUT : 0)), 0};
  return ::poll(&p, 1, 0) > 0 ? static_cast<std::uint16_t>(p.revents) : 0;
}

void Worker::forget(int fd) {
  Fiber& fiber = *running_;
  if (fiber.registered == 0 || fiber.fd != fd) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  fiber.registered = 0;
  fiber.fd = -1;
}

Connection::Ready FiberLine::wait(bool read, bool write, std::uint64_t timeout_ns) {
  if (timeout_ns == 0) return SocketConnection::wait(read, write, 0);
  bool shutdown = false;
  const std::uint64_t deadline =
      timeout_ns == hostcore::RealClock::kUntilWoken ? timeout_ns : hostcore::monotonic_ns() + timeout_ns;
  Ready ready = ready_from(worker_.wait(fd_, read, write, deadline, &shutdown), read);
  ready.shutdown = shutdown;
  return ready;
}

WorkerPool::WorkerPool(int most, int shutdown_fd, ThreadStarter start)
    : most_(static_cast<std::size_t>(std::max(most, 1))), shutdown_fd_(shutdown_fd), start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerPool::~WorkerPool() { stop(); }

Worker& WorkerPool::pick() {
  if (workers_.size() < most_) {
    auto worker = std::make_unique<Worker>(shutdown_fd_);
    worker->start(start_);
    workers_.push_back(std::move(worker));
    return *workers_.back();
  }
  return **std::min_element(workers_.begin(), workers_.end(),
                            [](const auto& a, const auto& b) { return a->load() < b->load(); });
}

void WorkerPool::stop() {
  for (auto& worker : workers_) worker->stop();
  workers_.clear();
}

int default_workers() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace serve
