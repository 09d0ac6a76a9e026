// The whole show on a real-time host whose real clock is pretend: every frame costs drawing time
// and every sleep wakes late, as on a busy machine. The show must meet every moment it meets on
// the headless host, frame for frame (no retrace edge missed: each step of the per-frame effects
// has a frame of its own), and its emulated clock must keep the pretend wall clock's time.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "hosts/common/real_clock.h"
#include "platform/headless_host.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kUs = 1'000;

// The applicant's keys, each given when the program asks for one with an empty buffer.
constexpr char kKeys[] = "x" "drell\rDV\rdrell@example.org\r\r\r\r\r\r\r" "n" "because\r\r\r\r\r";

// What a frame shows, in short: text memory, the DAC, the registers and the cursor.
std::uint64_t digest(const pc::Machine& m) {
  std::uint64_t h = 1469598103934665603u;
  const auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 1099511628211u; };
  for (std::size_t i = 0; i < 80 * 25 * 2; ++i) mix(m.text_memory()[i]);
  for (int i = 0; i < 256; ++i) {
    for (const std::uint8_t c : m.vga().dac(i)) mix(c);
  }
  for (int i = 0; i < 25; ++i) mix(m.vga().crtc(i));
  mix(static_cast<std::uint8_t>(m.cursor_column()));
  mix(static_cast<std::uint8_t>(m.cursor_row()));
  return h;
}

using Frames = std::map<std::uint64_t, std::uint64_t>;  // frame -> digest

// A real-time host on a pretend wall clock, typing kKeys as the program asks for them.
struct BusyHost : pc::Host {
  std::uint64_t wall = 0;
  hostcore::RealClock clock{[this] { return wall; }};
  std::uint64_t draw_ns;
  std::uint64_t late_ns;
  std::deque<std::uint16_t> keys;
  Frames frames;
  std::uint64_t most_behind = 0;  // how far the emulated clock was ever behind the wall clock

  BusyHost(std::uint64_t draw, std::uint64_t late) : draw_ns(draw), late_ns(late) {
    for (const char c : kKeys) {
      if (c != 0) keys.push_back(static_cast<std::uint8_t>(c));
    }
  }

  void type(pc::Machine& m) {
    if (m.keys_waiting() == 0 && !keys.empty()) {
      m.push_key(keys.front());
      keys.pop_front();
    }
  }
  std::uint64_t now() override { return clock.now(); }
  void wait_until(pc::Machine& m, std::uint64_t deadline, bool wake_on_input) override {
    clock.wait(
        deadline, wake_on_input,
        [&] {
          if (wake_on_input) type(m);
          return wake_on_input && (m.keys_waiting() > 0 || m.break_pending());
        },
        [&](std::uint64_t ns) {
          ASSERT_NE(ns, hostcore::RealClock::kUntilWoken);
          wall += ns + late_ns;
        });
  }
  void waiting_for_input(pc::Machine& m) override {
    type(m);
    if (m.keys_waiting() == 0) throw pc::ProgramExit{3, "the keys ran out"};
  }
  void present(const pc::Machine& m, std::uint64_t frame) override {
    most_behind = std::max(most_behind, wall - clock.now());
    frames[frame] = digest(m);
    const hostcore::RealClock::Hold hold(clock);
    wall += draw_ns;
  }
};

Frames headless_frames() {
  support::Scratch dir("talven-clock");
  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.set_directory(dir.fd);
  host.type_when_asked(kKeys);
  Frames frames;
  host.on_frame = [&frames](const pc::Machine& m, std::uint64_t frame) { frames[frame] = digest(m); };
  EXPECT_EQ(pc::run_program(machine, run_show), 0);
  return frames;
}

struct Load {
  const char* name;
  std::uint64_t draw_ns;
  std::uint64_t late_ns;
};
void PrintTo(const Load& c, std::ostream* os) { *os << c.name; }

class BusyMachine : public testing::TestWithParam<Load> {};

TEST_P(BusyMachine, TheShowMeetsEveryFrameAndKeepsWallClockTime) {
  static const Frames reference = headless_frames();
  ASSERT_GT(reference.size(), 500u);

  support::Scratch dir("talven-clock");
  BusyHost host(GetParam().draw_ns, GetParam().late_ns);
  pc::Machine machine(host);
  machine.set_directory(dir.fd);
  std::string message;
  ASSERT_EQ(pc::run_program(machine, run_show, &message), 0) << message;
  EXPECT_TRUE(host.keys.empty());

  // Frame for frame the same pictures as on the headless host's exact clock: no frame missed,
  // none shown twice, every step of the slide, the melt and the wipe a frame of its own.
  EXPECT_EQ(host.frames.size(), reference.size());
  std::uint64_t differ = 0;
  for (const auto& [frame, digest] : reference) {
    const auto shown = host.frames.find(frame);
    if (shown == host.frames.end() || shown->second != digest) ++differ;
  }
  EXPECT_EQ(differ, 0u) << "frames that differ from the headless host's";

  // Never behind the wall clock by more than about a frame's drawing and a late wake-up, and
  // over the whole show within 0.05 % of it.
  EXPECT_LE(host.most_behind, GetParam().draw_ns + 3 * GetParam().late_ns);
  const double behind = static_cast<double>(host.wall - host.now()) / static_cast<double>(host.wall);
  EXPECT_LT(behind, 0.0005) << host.wall - host.now() << " ns behind after " << host.wall << " ns";
}

INSTANTIATE_TEST_SUITE_P(Loads, BusyMachine,
                         testing::Values(Load{"Light", 500 * kUs, 60 * kUs}, Load{"Terminal", 2 * kMs, 300 * kUs},
                                         Load{"SlowWakeUps", 1 * kMs, 1 * kMs}),
                         [](const testing::TestParamInfo<Load>& info) { return std::string(info.param.name); });

}  // namespace
