// The real-time hosts' clock on a pretend real clock: held back by drawing and by sleeps that
// overran, so that a program waiting for retraces sees every one of them; paying that back so that
// it keeps real time; paused, and not paying that back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

// A host on a pretend real clock: drawing a frame costs `draw_ns` of real time, every sleep wakes
// `overrun_ns` late, and at about one look for input in four, at random, the process does not run
// for `stall_ns`.
struct SlowHost : pc::Host {
  std::uint64_t real = 0;
  hostcore::RealClock clock{[this] { return real; }};
  std::uint64_t draw_ns = 0;
  std::uint64_t overrun_ns = 0;
  std::uint64_t stall_ns = 0;
  std::uint64_t look_ns = 0;  // the emulation's own time at each look for input
  std::minstd_rand stalls{7};
  int frames = 0;

  std::uint64_t now() override { return clock.now(); }
  void poll_input(pc::Machine&) override {
    real += look_ns;
    if (stall_ns > 0 && stalls() % 4 == 0) real += stall_ns;
  }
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
  bool per_wait = false;  // the clock looks at the real time only in its waits
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RealClockRun : public testing::TestWithParam<Case> {};

TEST_P(RealClockRun, EveryRetraceIsSeenAndRealTimeIsKept) {
  SlowHost host;
  host.draw_ns = GetParam().draw_ns;
  host.overrun_ns = GetParam().overrun_ns;
  if (GetParam().per_wait) host.clock.look_per_wait();
  const std::uint64_t most_held = host.draw_ns + 2 * host.overrun_ns;
  pc::Machine machine(host);
  wait_retrace(machine);
  const std::uint64_t frames_before = machine.frame_count();
  const std::uint64_t start = host.now();
  for (int step = 0; step < 100; ++step) wait_retrace(machine);
  // One step a frame, as on a VGA: no retrace was drawn or slept through.
  EXPECT_EQ(machine.frame_count() - frames_before, 100u);
  EXPECT_EQ(host.now() - start, pc::retrace_end_ns(100) - pc::retrace_end_ns(0));
  // Held back by at most one frame's drawing and a late wake-up or two: the clock keeps real time.
  EXPECT_LE(host.clock.held(), most_held);
  EXPECT_EQ(host.real - host.now(), host.clock.held());

  // A delay lasts its time, in real time as on the emulated clock.
  const std::uint64_t real_before = host.real;
  const std::uint64_t emulated_before = host.now();
  machine.delay_ms(1000);
  // The last read of the retrace bit took its port access time before the delay began.
  EXPECT_EQ(host.now() - emulated_before, 1000 * kMs + pc::kPortAccessNs);
  EXPECT_LE(host.real - real_before, 1000 * kMs + pc::kPortAccessNs + most_held);
  EXPECT_GE(host.real - real_before + most_held, 1000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RealClockRun,
                         testing::Values(Case{"Instant", 0, 0}, Case{"QuickDrawLateWake", 3 * kMs, 200 * kUs},
                                         Case{"SlowDrawLateWake", 12 * kMs, 1 * kMs},
                                         Case{"WakesLaterThanARetraceLasts", 1 * kMs, 300 * kUs},
                                         Case{"PerWaitSlowDrawLateWake", 12 * kMs, 1 * kMs, true},
                                         Case{"PerWaitWakesLaterThanARetraceLasts", 1 * kMs, 300 * kUs, true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RealClock, AProcessDescheduledBetweenTwoLooksStillSeesEachRetrace) {
  // Another process takes the processor for a millisecond now and then, between two reads of
  // the retrace bit, whatever the program is doing.
  SlowHost host;
  host.draw_ns = 1 * kMs;
  host.overrun_ns = 100 * kUs;
  host.stall_ns = 1 * kMs;
  pc::Machine machine(host);
  wait_retrace(machine);
  const std::uint64_t frames_before = machine.frame_count();
  const std::uint64_t start = host.now();
  for (int step = 0; step < 200; ++step) wait_retrace(machine);
  EXPECT_EQ(machine.frame_count() - frames_before, 200u);
  // Each look may come a bounded step late, no more.
  const std::uint64_t took = host.now() - start;
  const std::uint64_t frames = pc::retrace_end_ns(200) - pc::retrace_end_ns(0);
  EXPECT_LE(took, frames + hostcore::RealClock::kMostStepNs);
  EXPECT_GE(took + hostcore::RealClock::kMostStepNs, frames);
  EXPECT_LT(host.clock.held(), 5 * kMs);
}

TEST(RealClock, ARunOfPortAccessesLastsTheBusTimeWhateverTheEmulationTakesBetweenThem) {
  // A fade's run of DAC writes. What the host itself takes at each access is part of the bus
  // cycle it stands in for, not added to it; a host slower than the bus makes the accesses no
  // sooner than it can.
  constexpr int kAccesses = 2560;
  struct Run {
    std::uint64_t look_ns, lasts_ns;
  };
  for (const Run run : {Run{0, kAccesses * pc::kPortAccessNs}, Run{150, kAccesses * pc::kPortAccessNs},
                        Run{2 * pc::kPortAccessNs, kAccesses * 2 * pc::kPortAccessNs}}) {
    SCOPED_TRACE(run.look_ns);
    SlowHost host;
    host.look_ns = run.look_ns;
    pc::Machine machine(host);
    machine.delay_ms(1);
    const std::uint64_t start = host.now();
    for (int i = 0; i < kAccesses; ++i) machine.port_write(0x3C9, 0);
    machine.delay_ms(0);  // lets the accesses' time pass
    const std::uint64_t took = host.now() - start;
    EXPECT_GE(took, run.lasts_ns);
    EXPECT_LE(took, run.lasts_ns + 8 * run.look_ns);  // a look or so at each of its few sleeps
  }
}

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

// A clock on pretend real time, and the sleeps of its waits.
struct PretendClock : testing::Test {
  std::uint64_t real = 1000 * kMs;  // the source's own epoch is not the clock's
  hostcore::RealClock clock{[this] { return real; }};
  std::vector<std::uint64_t> asked;  // what each sleep was asked for
  std::uint64_t late_ns = 0;         // how late each sleep wakes

  void sleep(std::uint64_t ns) {
    asked.push_back(ns);
    real += ns + late_ns;
  }
  void wait(std::uint64_t deadline, bool wake_on_input = false, bool woken = false) {
    clock.wait(deadline, wake_on_input, [woken] { return woken; }, [this](std::uint64_t ns) { sleep(ns); });
  }
  // A frame that takes `ns` to draw.
  void draw(std::uint64_t ns) {
    const hostcore::RealClock::Hold hold(clock);
    real += ns;
  }
};

TEST_F(PretendClock, CatchesUpOnlyToTheDeadlineAndHoldsAnOverrunBack) {
  wait(10 * kMs);
  draw(5 * kMs);
  EXPECT_EQ(clock.now(), 10 * kMs);
  EXPECT_EQ(clock.held(), 5 * kMs);
  asked.clear();
  wait(12 * kMs);
  EXPECT_TRUE(asked.empty()) << "2 ms of the 5 made up at once, no sleep";
  EXPECT_EQ(clock.now(), 12 * kMs);
  EXPECT_EQ(clock.held(), 3 * kMs);

  late_ns = kMs;  // the kernel wakes 1 ms late
  wait(25 * kMs);
  EXPECT_EQ(asked, std::vector<std::uint64_t>{10 * kMs}) << "the 3 ms owed first, then a sleep";
  EXPECT_EQ(clock.now(), 25 * kMs) << "the program gets its moment, not a millisecond later";
  EXPECT_EQ(clock.held(), kMs);

  // Waiting for a key, a late wake is no moment missed: nothing is held back for it.
  wait(45 * kMs, true);
  EXPECT_EQ(clock.now(), 46 * kMs);
  EXPECT_EQ(clock.held(), 0u);

  // Input ends the wait at once.
  asked.clear();
  wait(95 * kMs, true, true);
  EXPECT_EQ(clock.now(), 46 * kMs);
  EXPECT_TRUE(asked.empty());
}

TEST_F(PretendClock, ASleepCutShortIsSleptAgainForWhatIsLeft) {
  wait(40 * kMs);
  asked.clear();
  // A byte from the terminal wakes the first sleep after 2 ms; the early wake holds nothing back.
  clock.wait(50 * kMs, false, [] { return false; }, [this](std::uint64_t ns) {
    asked.push_back(ns);
    real += asked.size() == 1 ? 2 * kMs : ns;
  });
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{10 * kMs, 8 * kMs}));
  EXPECT_EQ(clock.now(), 50 * kMs);
  EXPECT_EQ(clock.held(), 0u);
}

TEST_F(PretendClock, ALongSleepEndsEarlyAndSleepsTheRestSoTheKernelsSlackIsNotLost) {
  wait(40 * kMs);
  asked.clear();
  const std::uint64_t real_before = real;
  // A second's pause: a kernel that lets a poll run late by a thousandth of its timeout would
  // end it a millisecond late; asked to end 2 ms early, it wakes early and sleeps the rest.
  clock.wait(1040 * kMs, false, [] { return false; }, [this](std::uint64_t ns) {
    asked.push_back(ns);
    real += ns + ns / 1000;
  });
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_LT(asked[0], 1000 * kMs - kMs);
  EXPECT_LT(asked[1], 3 * kMs);
  EXPECT_EQ(clock.now(), 1040 * kMs);
  EXPECT_LT(real - real_before - 1000 * kMs, 10'000u) << "late by the short sleep's slack alone";
}

TEST_F(PretendClock, TimeThatPassesUnseenBetweenTwoLooksIsOwedNotPassedOver) {
  wait(10 * kMs);
  // The process does not run for 5 ms between two looks at the clock (another took the
  // processor): the clock moves no further than a look can take, which is well inside a retrace.
  real += 5 * kMs;
  EXPECT_EQ(clock.now(), 10 * kMs + hostcore::RealClock::kMostStepNs);
  EXPECT_EQ(clock.held(), 5 * kMs - hostcore::RealClock::kMostStepNs);
  // Looks close together: the clock runs with real time.
  real += 3'000;
  EXPECT_EQ(clock.now(), 10 * kMs + hostcore::RealClock::kMostStepNs + 3'000);
  // The next wait pays it back.
  asked.clear();
  wait(20 * kMs);
  EXPECT_EQ(asked, std::vector<std::uint64_t>{10 * kMs - 5 * kMs - 3'000});
  EXPECT_EQ(clock.now(), 20 * kMs);
  EXPECT_EQ(clock.held(), 0u);
}

TEST_F(PretendClock, APauseIsNotPaidBackAndAWaitDuringItOnlySleeps) {
  wait(10 * kMs);
  draw(2 * kMs);
  clock.pause();
  real += 5000 * kMs;  // stopped by SIGTSTP for five seconds
  EXPECT_EQ(clock.now(), 10 * kMs);

  // While paused no deadline passes and no key ends a wait: the wait sleeps until woken, here
  // three times, the last time to find the pause over.
  int looks = 0;
  asked.clear();
  clock.wait(
      5 * kMs, true, [&] { return ++looks > 0; },
      [&](std::uint64_t ns) {
        sleep(ns);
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
  EXPECT_EQ(clock.now(), 10 * kMs);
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
  EXPECT_EQ(clock.now(), 10 * kMs);
  EXPECT_EQ(clock.held(), 4 * kMs);
  clock.resume();  // one too many does nothing
  EXPECT_EQ(clock.now(), 10 * kMs);
}

}  // namespace

// A clock that looks at the real time only in its waits: between two waits it stands still and
// the source is not read; the wait's first look holds back what the program took beyond a
// step, and pays it back as any wait does.
TEST_F(PretendClock, LookingOnlyInWaitsTheClockStandsStillBetweenThemAndOwesWhatPassed) {
  int reads = 0;
  hostcore::RealClock counted([this, &reads] {
    ++reads;
    return real;
  });
  counted.look_per_wait();
  const auto wait_on = [&](std::uint64_t deadline) {
    counted.wait(deadline, false, [] { return false; }, [this](std::uint64_t ns) { sleep(ns); });
  };
  wait_on(10 * kMs);
  real += 5 * kMs;  // the program runs, or another takes the processor
  const int before = reads;
  for (int look = 0; look < 1000; ++look) EXPECT_EQ(counted.now(), 10 * kMs);
  EXPECT_EQ(reads, before);
  asked.clear();
  wait_on(12 * kMs);
  EXPECT_TRUE(asked.empty()) << "2 ms of what passed made up at once, no sleep";
  EXPECT_EQ(counted.now(), 12 * kMs) << "the deadline is not passed over";
  EXPECT_EQ(counted.held(), 3 * kMs);
  wait_on(30 * kMs);
  EXPECT_EQ(counted.now(), 30 * kMs);
  EXPECT_EQ(counted.held(), 0u);
  EXPECT_EQ(real - 1000 * kMs, 30 * kMs) << "real time kept";
}

// Resumed on a grid, the clock stands still until emulated time 0 stands for a tick of it, and
// a wait meanwhile sleeps that long besides, once.
TEST_F(PretendClock, ResumedOnAGridTheClocksTimesFallOnItsTicks) {
  wait(3 * kMs);
  clock.pause();
  real += 4 * kMs;  // at the prompt
  clock.resume_on([](std::uint64_t t) { return (t + 10 * kMs - 1) / (10 * kMs) * (10 * kMs); });
  EXPECT_FALSE(clock.paused());
  EXPECT_EQ(clock.now(), 3 * kMs);
  asked.clear();
  wait(5 * kMs);
  EXPECT_EQ(asked, std::vector<std::uint64_t>{8 * kMs});
  EXPECT_EQ(clock.now(), 5 * kMs);
  EXPECT_EQ(clock.held(), 0u);
  EXPECT_EQ((real - clock.now()) % (10 * kMs), 0u) << "emulated 0 on a tick";
  // A nested pause resumes as ever.
  clock.pause();
  clock.pause();
  clock.resume_on([](std::uint64_t t) { return t + 7; });
  EXPECT_TRUE(clock.paused());
  clock.resume();
  EXPECT_FALSE(clock.paused());
}
