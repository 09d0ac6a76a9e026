// The board's workers on socket pairs: a fiber's wait and its wake, many fibers on one worker
// each with its own emulated PC current, fibers due within one tick woken by one expiry, a sync
// to the disk that holds up no other fiber, and the shutdown waking every fiber that sleeps.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "hosts/common/real_clock.h"
#include "hosts/serve/ticks.h"
#include "hosts/serve/workers.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace {

using hostcore::RealClock;
using serve::Worker;

// A connected pair of sockets, the worker's end non-blocking.
struct Pair {
  int fiber = -1, test = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fiber = fds[0];
    test = fds[1];
    ::fcntl(fiber, F_SETFL, ::fcntl(fiber, F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    for (const int fd : {fiber, test}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

// The server's shutdown pipe: its read end becomes readable once the write end closes.
struct Shutdown {
  int read = -1, write = -1;
  Shutdown() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Shutdown() {
    for (const int fd : {read, write}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// Reads one byte, waiting at most a generous while for it; -1 when none came.
int read_byte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 30'000) <= 0) return -1;
  unsigned char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

// A worker on a thread of its own, watching its shutdown pipe, and `lines` socket pairs for its
// fibers.
struct OnAWorker {
  Shutdown shutdown;
  std::vector<std::unique_ptr<Pair>> pairs;
  Worker worker{shutdown.read};
  explicit OnAWorker(int lines) {
    for (int i = 0; i < lines; ++i) pairs.push_back(std::make_unique<Pair>());
    worker.start([](std::function<void()> body) { return std::thread(std::move(body)); });
  }
  int fiber_end(int line) const { return pairs[static_cast<std::size_t>(line)]->fiber; }
  int test_end(int line) const { return pairs[static_cast<std::size_t>(line)]->test; }
};

// A fiber's wait that nothing ends ends at its deadline, and not before; one that a byte ends
// wakes for it, and reads it.
TEST(Workers, AFibersWaitEndsAtItsDeadlineOrWhenItsLineIsReady) {
  std::atomic<std::uint32_t> timed_out{0xFFFF}, woken{0};
  std::atomic<std::uint64_t> early{0};
  std::atomic<int> got{-1};
  std::atomic<bool> ended{false};
  {
    OnAWorker on(1);
    const int line = on.fiber_end(0);
    on.worker.add(
        [&] {
          Worker& self = *Worker::current();
          bool down = false;
          const std::uint64_t deadline = hostcore::monotonic_ns() + 30'000'000;
          timed_out = self.wait(line, true, false, deadline, &down);
          const std::uint64_t now = hostcore::monotonic_ns();
          early = now < deadline ? deadline - now : 0;
          (void)!::write(line, "t", 1);  // the test may send now
          woken = self.wait(line, true, false, RealClock::kUntilWoken, &down);
          unsigned char c = 0;
          if (::read(line, &c, 1) == 1) got = c;
        },
        [&] { ended = true; });
    EXPECT_EQ(read_byte(on.test_end(0)), 't');
    ASSERT_EQ(::write(on.test_end(0), "k", 1), 1);
    on.worker.stop();
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(timed_out, 0u) << "nothing was ready";
  EXPECT_EQ(early, 0u) << "the wait ended before its deadline";
  EXPECT_NE(woken & POLLIN, 0u);
  EXPECT_EQ(got, 'k');
}

struct QuietHost : pc::Host {
  std::uint64_t now() override { return 0; }
  void wait_until(pc::Machine&, std::uint64_t, bool) override {}
  void present(const pc::Machine&, std::uint64_t) override {}
};

// Fifty fibers on one worker, each echoing its own line: each is served, and after each of its
// waits its own machine is the thread's current one, whichever fibers ran meanwhile.
TEST(Workers, ManyFibersOnOneWorkerEachKeepTheirOwnMachine) {
  constexpr int kFibers = 50, kRounds = 3;
  QuietHost host;
  std::vector<std::unique_ptr<pc::Machine>> machines;
  for (int i = 0; i < kFibers; ++i) machines.push_back(std::make_unique<pc::Machine>(host));
  std::atomic<int> wrong_machine{0}, ended{0};
  OnAWorker on(kFibers);
  for (int i = 0; i < kFibers; ++i) {
    on.worker.add(
        [&, i] {
          Worker& self = *Worker::current();
          pc::Machine* const mine = machines[static_cast<std::size_t>(i)].get();
          (void)pc::swap_current_machine(mine);
          const int fd = on.fiber_end(i);
          for (int round = 0; round < kRounds; ++round) {
            bool down = false;
            self.wait(fd, true, false, RealClock::kUntilWoken, &down);
            if (&pc::current_machine() != mine) ++wrong_machine;
            unsigned char c = 0;
            if (::read(fd, &c, 1) == 1) {
              c = static_cast<unsigned char>(c + 1);
              (void)!::write(fd, &c, 1);
            }
          }
          (void)pc::swap_current_machine(nullptr);
        },
        [&] { ++ended; });
  }
  for (int round = 0; round < kRounds; ++round) {
    // Every line at once, then every answer.
    for (int i = 0; i < kFibers; ++i) {
      const unsigned char c = static_cast<unsigned char>(i);
      ASSERT_EQ(::write(on.test_end(i), &c, 1), 1);
    }
    for (int i = 0; i < kFibers; ++i) EXPECT_EQ(read_byte(on.test_end(i)), i + 1) << i;
  }
  on.worker.stop();
  EXPECT_EQ(ended, kFibers);
  EXPECT_EQ(wrong_machine, 0);
  EXPECT_EQ(on.worker.load(), 0u);
}

// Fibers whose waits end within one tick of the board are woken together, by one expiry of the
// worker's timer, each on or after its own deadline: some on the tick itself, the others spread
// over the tick before it.
TEST(Workers, FibersDueWithinOneTickWakeTogether) {
  constexpr int kFibers = 30;
  OnAWorker on(kFibers);
  const std::uint64_t before = serve::next_tick(hostcore::monotonic_ns() + 300'000'000);
  const std::uint64_t tick = serve::next_tick(before + 1);
  std::atomic<int> woken_on_time{0};
  std::vector<std::uint64_t> woke_at(kFibers);  // the worker's count of wake-ups, as each woke
  for (int i = 0; i < kFibers; ++i) {
    const std::uint64_t deadline = i % 2 == 0 ? tick : before + 100'000 + (tick - before - 100'000) * i / kFibers;
    on.worker.add(
        [&, i, deadline] {
          Worker& self = *Worker::current();
          bool down = false;
          const std::uint32_t ready = self.wait(on.fiber_end(i), true, false, deadline, &down);
          if (ready == 0 && hostcore::monotonic_ns() >= deadline) ++woken_on_time;
          woke_at[static_cast<std::size_t>(i)] = self.wakeups();
        },
        nullptr);
  }
  on.worker.stop();
  EXPECT_EQ(woken_on_time, kFibers);
  for (int i = 1; i < kFibers; ++i) EXPECT_EQ(woke_at[static_cast<std::size_t>(i)], woke_at[0]) << "one expiry for all";
}

// A sync to the disk runs on the worker's helper: the worker's other fibers go on meanwhile,
// and the fiber finds errno as the work left it.
TEST(Workers, WorkOffTheLoopHoldsUpNoOtherFiber) {
  int blocker[2];
  ASSERT_EQ(::pipe2(blocker, O_CLOEXEC), 0);
  std::atomic<bool> work_done{false};
  std::atomic<int> errno_after{0};
  OnAWorker on(1);
  const int line = on.fiber_end(0);
  on.worker.add(
      [&] {
        Worker::current()->off_loop([&] {
          char c = 0;
          (void)!::read(blocker[0], &c, 1);  // blocks until the test lets it go
          work_done = true;
          errno = EIO;
        });
        errno_after = errno;
      },
      nullptr);
  on.worker.add(
      [&] {
        bool down = false;
        Worker::current()->wait(line, true, false, RealClock::kUntilWoken, &down);
        (void)!::write(line, work_done ? "late" : "e", 1);
      },
      nullptr);
  ASSERT_EQ(::write(on.test_end(0), "x", 1), 1);
  EXPECT_EQ(read_byte(on.test_end(0)), 'e') << "the echo came while the other fiber's work blocked";
  ASSERT_EQ(::write(blocker[1], "go", 1), 1);
  on.worker.stop();
  EXPECT_TRUE(work_done);
  EXPECT_EQ(errno_after, EIO);
  ::close(blocker[0]);
  ::close(blocker[1]);
}

// The shutdown wakes every fiber however it waits, and every later wait returns at once,
// saying so: the fibers end, and so does the worker.
TEST(Workers, TheShutdownWakesEveryFiberThatSleeps) {
  constexpr int kFibers = 20;
  std::atomic<int> asleep{0}, told{0}, told_again{0};
  OnAWorker on(kFibers);
  for (int i = 0; i < kFibers; ++i) {
    on.worker.add(
        [&, i] {
          Worker& self = *Worker::current();
          const int fd = on.fiber_end(i);
          bool down = false;
          ++asleep;
          // Half wait with no end, half for an hour.
          self.wait(fd, i % 2 == 0, false,
                    i % 2 == 0 ? RealClock::kUntilWoken : hostcore::monotonic_ns() + 3'600'000'000'000ull, &down);
          if (down) ++told;
          down = false;
          self.wait(fd, true, true, RealClock::kUntilWoken, &down);
          if (down) ++told_again;
        },
        nullptr);
  }
  while (asleep < kFibers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  on.shutdown.close_write();
  on.worker.stop();
  EXPECT_EQ(told, kFibers);
  EXPECT_EQ(told_again, kFibers);
}

}  // namespace
