// The real-time hosts' clock on a pretend real clock: held back by drawing and by sleeps that
// overran, so that a program waiting for retraces sees every one of them; paying that back so that
// it keeps real time; paused, and not paying that back.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/common/real_clock.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kUs = 1'000;

// A host on a pretend real clock: drawing a frame costs `draw_ns` of real time, and every sleep
// wakes `overrun_ns` late.
struct SlowHost : pc::Host {
  std::uint64_t real = 0;
  hostcore::RealClock clock{[this] { return real; }};
  std::uint64_t draw_ns = 0;
  std::uint64_t overrun_ns = 0;
  int frames = 0;

  std::uint64_t now() override { return clock.now(); }
  void wait_until(pc::Machine&, std::uint64_t deadline, bool wake_on_input) override {
    clock.wait(deadline, wake_on_input, [] { return false; }, [this](std::uint64_t ns) { real += ns + overrun_ns; });
  }
  void present(const pc::Machine&, std::uint64_t) override {
    // A program that never sees its retrace would wait for ever: fail instead.
    if (++frames > 100'000) throw std::runtime_error("the retrace wait never ended");
    const hostcore::RealClock::Hold hold(clock);
    real += draw_ns;
  }
};

// What the show's retrace wait does: read Input Status 1 while the retrace bit is clear, then
// while it is set.
void wait_retrace(pc::Machine& machine) {
  while ((machine.port_read(0x3DA) & 8) == 0) {
  }
  while ((machine.port_read(0x3DA) & 8) != 0) {
  }
}

struct Case {
  const char* name;
  std::uint64_t draw_ns;
  std::uint64_t overrun_ns;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RealClockRun : public testing::TestWithParam<Case> {};

TEST_P(RealClockRun, EveryRetraceIsSeenAndRealTimeIsKept) {
  SlowHost host;
  host.draw_ns = GetParam().draw_ns;
  host.overrun_ns = GetParam().overrun_ns;
  pc::Machine machine(host);
  wait_retrace(machine);
  const std::uint64_t frames_before = machine.frame_count();
  const std::uint64_t start = host.now();
  for (int step = 0; step < 100; ++step) wait_retrace(machine);
  // One step a frame, as on a VGA: no retrace was drawn or slept through.
  EXPECT_EQ(machine.frame_count() - frames_before, 100u);
  EXPECT_EQ(host.now() - start, pc::retrace_end_ns(100) - pc::retrace_end_ns(0));
  // Held back by at most one frame's drawing and a late wake-up or two: the clock keeps real time.
  EXPECT_LE(host.clock.held(), host.draw_ns + 2 * host.overrun_ns);
  EXPECT_EQ(host.real - host.now(), host.clock.held());

  // A delay lasts its time, in real time as on the emulated clock.
  const std::uint64_t real_before = host.real;
  const std::uint64_t emulated_before = host.now();
  machine.delay_ms(1000);
  EXPECT_EQ(host.now() - emulated_before, 1000 * kMs);
  EXPECT_LE(host.real - real_before, 1000 * kMs + 2 * (host.draw_ns + host.overrun_ns));
  EXPECT_GE(host.real - real_before + host.draw_ns + 2 * host.overrun_ns, 1000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RealClockRun,
                         testing::Values(Case{"Instant", 0, 0}, Case{"QuickDrawLateWake", 3 * kMs, 200 * kUs},
                                         Case{"SlowDrawLateWake", 12 * kMs, 1 * kMs},
                                         Case{"WakesLaterThanARetraceLasts", 1 * kMs, 300 * kUs}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RealClock, AHostTooSlowForEveryFrameStillSeesEachRetrace) {
  // Drawing takes longer than a frame: the emulated clock falls behind, but each step still gets
  // a retrace of its own.
  SlowHost host;
  host.draw_ns = 20 * kMs;
  pc::Machine machine(host);
  wait_retrace(machine);
  const std::uint64_t frames_before = machine.frame_count();
  for (int step = 0; step < 50; ++step) wait_retrace(machine);
  EXPECT_EQ(machine.frame_count() - frames_before, 50u);
  EXPECT_GT(host.clock.held(), 0u);
}

TEST(RealClock, CatchesUpOnlyToTheDeadlineAndHoldsAnOverrunBack) {
  std::uint64_t real = 1000 * kMs;  // the source's own epoch is not the clock's
  hostcore::RealClock clock([&real] { return real; });
  real += 10 * kMs;
  clock.hold(5 * kMs);  // a frame took 5 ms to draw
  EXPECT_EQ(clock.now(), 5 * kMs);
  int sleeps = 0;
  const auto count_sleep = [&](std::uint64_t ns) {
    ++sleeps;
    real += ns;
  };
  clock.wait(7 * kMs, false, [] { return false; }, count_sleep);
  EXPECT_EQ(sleeps, 0);  // 2 ms of the 5 made up at once, no sleep
  EXPECT_EQ(clock.now(), 7 * kMs);
  EXPECT_EQ(clock.held(), 3 * kMs);

  std::vector<std::uint64_t> asked;
  clock.wait(20 * kMs, false, [] { return false; }, [&](std::uint64_t ns) {
    asked.push_back(ns);
    real += ns + kMs;  // the kernel wakes 1 ms late
  });
  EXPECT_EQ(asked, std::vector<std::uint64_t>{10 * kMs});  // the 3 ms owed first, then a sleep
  EXPECT_EQ(clock.now(), 20 * kMs);  // the program gets its moment, not a millisecond later
  EXPECT_EQ(clock.held(), kMs);

  // Waiting for a key, a late wake is no moment missed: nothing is held back for it.
  clock.wait(40 * kMs, true, [] { return false; }, [&](std::uint64_t ns) { real += ns + kMs; });
  EXPECT_EQ(clock.now(), 41 * kMs);
  EXPECT_EQ(clock.held(), 0u);

  // Input ends the wait at once.
  clock.wait(90 * kMs, true, [] { return true; }, count_sleep);
  EXPECT_EQ(clock.now(), 41 * kMs);
  EXPECT_EQ(sleeps, 0);

  // A sleep cut short (a byte from the terminal) is slept again for what is left, and an early
  // wake holds nothing back.
  asked.clear();
  clock.wait(50 * kMs, false, [] { return false; }, [&](std::uint64_t ns) {
    asked.push_back(ns);
    real += asked.size() == 1 ? 2 * kMs : ns;
  });
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{9 * kMs, 7 * kMs}));
  EXPECT_EQ(clock.now(), 50 * kMs);
  EXPECT_EQ(clock.held(), 0u);
}

TEST(RealClock, APauseIsNotPaidBackAndAWaitDuringItOnlySleeps) {
  std::uint64_t real = 0;
  hostcore::RealClock clock([&real] { return real; });
  real = 10 * kMs;
  clock.hold(2 * kMs);
  clock.pause();
  real += 5000 * kMs;  // stopped by Ctrl-Z for five seconds
  EXPECT_EQ(clock.now(), 8 * kMs);

  // While paused no deadline passes and no key ends a wait: the wait sleeps until woken, here
  // three times, the last time to find the pause over.
  int looks = 0;
  std::vector<std::uint64_t> asked;
  clock.wait(
      5 * kMs, true, [&] { return ++looks > 0; },
      [&](std::uint64_t ns) {
        asked.push_back(ns);
        real += kMs;
        if (asked.size() == 2) clock.pause();  // nested: a stop while the terminal is too small
        if (asked.size() == 3) {
          clock.resume();
          clock.resume();
        }
      });
  EXPECT_EQ(asked, std::vector<std::uint64_t>(3, hostcore::RealClock::kUntilWoken));
  EXPECT_EQ(looks, 4);
  EXPECT_FALSE(clock.paused());
  // The show goes on where it stood: what was held is still owed, the pause is not.
  EXPECT_EQ(clock.now(), 8 * kMs);
  EXPECT_EQ(clock.held(), 2 * kMs);

  // A frame drawn across a pause holds the clock for the drawing only.
  {
    const hostcore::RealClock::Hold hold(clock);
    real += kMs;
    clock.pause();
    real += 1000 * kMs;
    clock.resume();
    real += kMs;
  }
  EXPECT_EQ(clock.now(), 8 * kMs);
  EXPECT_EQ(clock.held(), 4 * kMs);
  clock.resume();  // one too many does nothing
  EXPECT_EQ(clock.now(), 8 * kMs);
}

}  // namespace
