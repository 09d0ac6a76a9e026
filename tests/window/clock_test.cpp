// The window host's clock: real time held back by the drawing and by sleeps that overran, so a
// program that waits for retraces sees every one of them, and catching up so it keeps real time.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "hosts/window/held_clock.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;

// A host on a pretend real clock: drawing a frame costs `draw_ns` of real time, and every sleep
// wakes `overrun_ns` late.
struct SlowHost : pc::Host {
  std::uint64_t real = 0;
  window::HeldClock clock{[this] { return real; }};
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
    real += draw_ns;
    clock.hold(draw_ns);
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

class HeldClockRun : public testing::TestWithParam<Case> {};

TEST_P(HeldClockRun, EveryRetraceIsSeenAndRealTimeIsKept) {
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
  // Held back by at most one frame's drawing and overrun: the clock keeps real time.
  EXPECT_LE(host.clock.held(), host.draw_ns + host.overrun_ns);

  // A delay lasts its time, in real time as on the emulated clock.
  const std::uint64_t real_before = host.real;
  const std::uint64_t emulated_before = host.now();
  machine.delay_ms(1000);
  EXPECT_GE(host.now() - emulated_before, 1000 * kMs);
  EXPECT_LE(host.now() - emulated_before, 1000 * kMs + host.draw_ns + host.overrun_ns);
  EXPECT_LE(host.real - real_before, 1000 * kMs + 2 * (host.draw_ns + host.overrun_ns));
}

INSTANTIATE_TEST_SUITE_P(Hosts, HeldClockRun,
                         testing::Values(Case{"Instant", 0, 0}, Case{"QuickDrawLateWake", 3 * kMs, 200'000},
                                         Case{"SlowDrawLateWake", 12 * kMs, 1 * kMs}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(HeldClock, AHostTooSlowForEveryFrameStillSeesEachRetrace) {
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

TEST(HeldClock, CatchesUpOnlyToTheDeadlineAndHoldsAnOverrunBack) {
  std::uint64_t real = 10 * kMs;
  window::HeldClock clock([&real] { return real; });
  clock.hold(5 * kMs);  // a frame took 5 ms to draw
  EXPECT_EQ(clock.now(), 5 * kMs);
  int sleeps = 0;
  clock.wait(7 * kMs, false, [] { return false; }, [&](std::uint64_t) { ++sleeps; });
  EXPECT_EQ(sleeps, 0);  // 2 ms of the 5 made up at once, no sleep
  EXPECT_EQ(clock.now(), 7 * kMs);
  EXPECT_EQ(clock.held(), 3 * kMs);

  clock.wait(20 * kMs, false, [] { return false; }, [&](std::uint64_t ns) {
    ++sleeps;
    real += ns + kMs;  // the kernel wakes 1 ms late
  });
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(clock.now(), 20 * kMs);  // the program gets its moment, not a millisecond later
  EXPECT_EQ(clock.held(), kMs);

  // Waiting for a key, a late wake is no moment missed: nothing is held back for it.
  clock.wait(40 * kMs, true, [] { return false; }, [&](std::uint64_t ns) { real += ns + kMs; });
  EXPECT_EQ(clock.now(), 41 * kMs);
  EXPECT_EQ(clock.held(), 0u);

  // Input ends the wait at once.
  clock.wait(90 * kMs, true, [] { return true; }, [&](std::uint64_t) { ++sleeps; });
  EXPECT_EQ(clock.now(), 41 * kMs);
  EXPECT_EQ(sleeps, 1);
}

}  // namespace
