// The board's workers: a few threads (as many as the machine has cores, or --workers), each
// running the shows of many callers as fibers, each fiber on a fixed stack of its own.
//
// A caller's wait (FiberLine::wait) does not sleep in the kernel: it tells its worker what it
// waits for (its socket's readiness, a deadline) and switches back to the worker. The worker
// sleeps in one epoll over all its callers' sockets, the server's shutdown pipe and one timer
// set to the earliest deadline of its callers; when it wakes it reads the clock once and
// resumes every fiber whose socket is ready or whose deadline has come, one after another.
// A deadline is kept on the board's next tick (every half frame of the VGA): the fiber is
// given its moment all the same and its clock owes the rest, so that the worker wakes once a
// tick for all its callers' deadlines (a retrace's start and end, a timer's), not once for
// each. A socket that becomes ready wakes the worker at once.
//
// A fiber stays on the worker it was given. The emulated PC a fiber's show runs on is the
// thread's current machine only while that fiber runs: each fiber keeps its own across its
// waits. Once the shutdown pipe is readable, every wait on every worker returns at once,
// saying so, after letting the worker's other fibers have their turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "hosts/serve/connection.h"

namespace serve {

// Starts a thread that runs `body`; throws std::system_error when no thread can be had.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

class Worker {
 public:
  // The stack each fiber runs on, below a guard page: what a whole show needs, with a margin.
  static constexpr std::size_t kStackBytes = 128 * 1024;

  // Makes the worker's epoll, timer and notices, watching `shutdown_fd`; throws
  // std::system_error when the descriptors cannot be had.
  explicit Worker(int shutdown_fd);
  // Ends the worker once its fibers have ended (stop()).
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the worker's thread; throws what `start` throws.
  void start(const ThreadStarter& start);
  // From another thread: runs `body` as a fiber of this worker, and calls `ended` on the
  // worker's thread once it has returned. Throws std::bad_alloc when no stack can be had.
  // `body` must not throw.
  void add(std::function<void()> body, std::function<void()> ended);
  // How many fibers the worker runs.
  std::size_t load() const { return load_.load(std::memory_order_relaxed); }
  // Lets the thread end once every fiber has, and waits for it.
  void stop();

  // The worker the calling fiber runs on (nullptr outside a fiber).
  static Worker* current();
  // From a fiber of this worker: waits until real time `deadline` (monotonic_ns();
  // RealClock::kUntilWoken: no limit) for `fd` to be readable (`read`; else only for it
  // hanging up) or writable (`write`), or for the shutdown. Returns what epoll told of `fd`
  // (poll's bits), and `shutdown` when the server is going down.
  std::uint32_t wait(int fd, bool read, bool write, std::uint64_t deadline, bool* shutdown);
  // How often the worker's thread has woken.
  std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }
  // From a fiber of this worker: `fd` is no longer waited on (before it is closed).
  void forget(int fd);
  // From a fiber of this worker: runs `work` on the worker's helper thread while the fiber
  // waits, so that what blocks in the kernel (a sync to the disk) holds up none of the worker's
  // other fibers; on this thread when no helper can be had. errno is as `work` left it.
  void off_loop(const std::function<void()>& work);

 private:
  struct Fiber;
  struct Tag {};  // what the epoll tells for the worker's own descriptors

  void run();
  void take_new();
  void resume(Fiber& fiber);
  // From the running fiber: back to the worker's loop until resumed.
  void suspend(Fiber& fiber);
  void wake(Fiber& fiber);
  // Sets the timer to expire at real time `next` (0: disarms it).
  void arm_timer(std::uint64_t next);
  void notify();
  // The helper thread: runs the work handed to it, and hands each fiber back.
  void help();
  void stop_helper();

  int epoll_ = -1, timer_ = -1, notices_ = -1, shutdown_fd_ = -1;
  Tag timer_tag_, notices_tag_, shutdown_tag_;
  std::thread thread_;

  std::mutex handed_lock_;
  std::vector<std::unique_ptr<Fiber>> handed_;  // added, not yet taken by the thread
  bool stopping_ = false;                        // under handed_lock_
  std::atomic<std::size_t> load_{0};
  std::atomic<std::uint64_t> wakeups_{0};
  std::vector<Fiber*> helped_;                   // under handed_lock_: their work is done

  std::thread helper_;
  std::mutex helper_lock_;
  std::condition_variable helper_wanted_;
  std::vector<Fiber*> helper_queue_;  // under helper_lock_
  bool helper_stopping_ = false;      // under helper_lock_

  // The thread's own.
  std::vector<std::unique_ptr<Fiber>> fibers_;
  std::vector<Fiber*> runnable_;
  std::set<std::pair<std::uint64_t, Fiber*>> deadlines_;
  static constexpr std::uint64_t kExpired = UINT64_MAX;
  std::uint64_t armed_ = 0;  // the timer's expiry (0: disarmed; kExpired: it has expired)
  bool shutdown_ = false;
  Fiber* running_ = nullptr;
  // The thread's own stack, for the sanitizer's view of each switch.
  const void* stack_bottom_ = nullptr;
  std::size_t stack_size_ = 0;
};

// A caller's socket on the worker whose fiber runs the call: a wait of no time looks at once,
// as a socket's does; any other wait switches to the worker until something happens.
class FiberLine : public SocketConnection {
 public:
  FiberLine(Worker& worker, int fd, int shutdown_fd) : SocketConnection(fd, shutdown_fd), worker_(worker) {}
  Ready wait(bool read, bool write, std::uint64_t timeout_ns) override;

 private:
  Worker& worker_;
};

// The workers of a board: at most `most` of them, each started when a call comes and fewer are
// running, through `start`.
class WorkerPool {
 public:
  WorkerPool(int most, int shutdown_fd, ThreadStarter start);
  // Ends every worker once its fibers have (stop()).
  ~WorkerPool();

  // The worker for a new call: a new one while there are fewer than the most, else the one
  // with the fewest fibers. Throws std::system_error when a new one cannot be had.
  Worker& pick();
  // Waits for every worker's fibers to end, and for the workers.
  void stop();
  std::size_t size() const { return workers_.size(); }

 private:
  std::size_t most_;
  int shutdown_fd_;
  ThreadStarter start_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// How many workers a board has when --workers does not say: as many as cores are online.
int default_workers();

}  // namespace serve
