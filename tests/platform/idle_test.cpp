// A host that needs only the frames that differ: the machine's change count tells it when the
// picture may have changed, and its waits run on past frames that would show nothing new, to a
// key or the next blink edge. The program sees the same times as on a host shown every frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/services.h"

namespace {

constexpr std::uint64_t kMs = 1'000'000;

// A virtual clock; one key arrives at `key_at`.
struct IdleHost : pc::Host {
  bool every_frame = false;
  bool cursor_blink = true;
  std::uint64_t t = 0;
  std::uint64_t key_at = pc::kNever;
  int waits = 0;
  std::vector<std::uint64_t> presented;

  std::uint64_t now() override { return t; }
  void poll_input(pc::Machine& machine) override {
    if (t >= key_at) {
      machine.push_key(0x1C0D);
      key_at = pc::kNever;
    }
  }
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override {
    ++waits;
    const std::uint64_t until = wake_on_input ? std::min(deadline, key_at) : deadline;
    ASSERT_NE(until, pc::kNever) << "a wait that nothing can end";
    t = std::max(t, until);
    poll_input(machine);
  }
  void present(const pc::Machine&, std::uint64_t frame) override { presented.push_back(frame); }
  bool wants_every_frame() const override { return every_frame; }
  bool shows_cursor_blink() const override { return cursor_blink; }
};

std::function<void()> g_body;
void run_body() { g_body(); }

int run(pc::Machine& machine, std::function<void()> body) {
  g_body = std::move(body);
  return pc::run_program(machine, run_body);
}

// What the field editor does: poll the keyboard until a key comes.
void wait_for_a_key() {
  while (key_waiting() == 0) {
  }
  read_key();
}

TEST(ChangeCount, MovesWithEveryChangeToThePictureAndOnlyThen) {
  IdleHost host;
  pc::Machine machine(host);
  std::uint64_t last = machine.vga().display_changes();
  const auto changed = [&] {
    const std::uint64_t now = machine.vga().display_changes();
    const bool moved = now != last;
    last = now;
    return moved;
  };
  EXPECT_FALSE(changed());
  machine.text_memory()[2 * 80 * 24 + 1] = 0x1F;  // straight into text memory, on screen
  EXPECT_TRUE(changed());
  machine.text_memory()[2 * 80 * 30] = 'x';  // below the screen at 16-line cells
  EXPECT_FALSE(changed());
  machine.port_write_word(0x3D4, 0x0709);  // 8-line cells: rows 25-49 come into view
  EXPECT_TRUE(changed());
  machine.port_write(0x3C8, 5);
  EXPECT_FALSE(changed());  // only the index
  for (int i = 0; i < 3; ++i) machine.port_write(0x3C9, 9);
  EXPECT_TRUE(changed());
  machine.port_write(0x3C6, 0x0F);
  EXPECT_TRUE(changed());
  machine.set_cursor(4, 4);
  EXPECT_TRUE(changed());
  run(machine, [] { console_print("hi"); });
  EXPECT_TRUE(changed());
  run(machine, [] { (void)port_read(0x3DA); });
  EXPECT_FALSE(changed());
}

TEST(ChangeCount, TellsWhetherBlinkingTextIsOnScreen) {
  IdleHost host;
  pc::Machine machine(host);
  EXPECT_FALSE(machine.vga().blinking_text_shown());
  machine.text_memory()[2 * 80 * 30 + 1] = 0x8F;  // below the screen
  EXPECT_FALSE(machine.vga().blinking_text_shown());
  machine.text_memory()[2 * 80 * 3 + 1] = 0x8F;
  EXPECT_TRUE(machine.vga().blinking_text_shown());
  EXPECT_EQ(machine.vga().next_blink_frame(20, false), 32u);
  EXPECT_EQ(machine.vga().next_blink_frame(20, true), 24u);  // the cursor of mode 03h is on
  // The stamps of two frames differ exactly where a blink turns.
  EXPECT_EQ(pc::picture_stamp(machine, 16), pc::picture_stamp(machine, 23));
  EXPECT_NE(pc::picture_stamp(machine, 23), pc::picture_stamp(machine, 24));  // the cursor
  EXPECT_NE(pc::picture_stamp(machine, 15), pc::picture_stamp(machine, 16));  // the text
  machine.text_memory()[2 * 80 * 3 + 1] = 0x0F;
  machine.video_bios().set_cursor_type(0x20, 0);
  EXPECT_EQ(machine.vga().next_blink_frame(20, true), UINT64_MAX);
  EXPECT_EQ(pc::picture_stamp(machine, 15), pc::picture_stamp(machine, 16));
}

struct Case {
  const char* name;
  bool every_frame;
  bool cursor_blink;
  bool cursor_hidden;
  bool blinking_text;
  int most_waits;  // while a key is awaited for ten seconds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Idle : public testing::TestWithParam<Case> {};

TEST_P(Idle, AWaitForAKeySleepsPastFramesThatShowNothingNew) {
  const Case& c = GetParam();
  IdleHost host;
  host.every_frame = c.every_frame;
  host.cursor_blink = c.cursor_blink;
  pc::Machine machine(host);
  host.key_at = 10'000 * kMs;
  std::uint64_t read_at = 0;
  run(machine, [&] {
    if (c.cursor_hidden) set_cursor_shape(0);
    if (c.blinking_text) text_memory()[1] = 0x8F;
    console_print("A");
    wait_for_a_key();
    read_at = pc::current_machine().now();
  });
  // The key is read when it arrives, whatever the host is shown.
  EXPECT_EQ(read_at, 10'000 * kMs);
  EXPECT_LE(host.waits, c.most_waits);
  // The last change was shown in the first frame after it.
  ASSERT_FALSE(host.presented.empty());
  EXPECT_EQ(host.presented.front(), 0u);
  // The frame count is right however few frames were handed over.
  std::uint64_t frames = 0;
  while (pc::retrace_start_ns(frames) <= 10'000 * kMs) ++frames;
  EXPECT_EQ(machine.frame_count(), frames);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Idle,
    testing::Values(
        // Shown every frame: about 700 frames in ten seconds, each a wait of its own.
        Case{"EveryFrame", true, true, true, false, 2000},
        // Nothing blinks: one wait until the key.
        Case{"NothingBlinks", false, true, true, false, 4},
        // The cursor blinks, and the host draws it: a wait to each of its edges (every 8 frames).
        Case{"CursorBlinkDrawn", false, true, false, false, 100},
        // The cursor blinks but the host's own cursor does that (a terminal): one wait.
        Case{"CursorBlinkNotDrawn", false, false, false, false, 4},
        // Blinking text on screen: a wait to each edge of its blink (every 16 frames).
        Case{"BlinkingText", false, false, true, true, 50}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Idle, ADelayWithNothingChangingSleepsInOneGoAndTheFramesOfAnEffectAreAllShown) {
  IdleHost host;
  pc::Machine machine(host);
  std::uint64_t after = 0;
  std::size_t during_delay = 0;
  run(machine, [&] {
    set_cursor_shape(0);
    delay_ms(1000);
    after = pc::current_machine().now();
    during_delay = host.presented.size();
    // A per-frame effect: one change a frame, each frame shown.
    for (int step = 0; step < 20; ++step) {
      text_memory()[step * 2] = 'x';
      while ((port_read(0x3DA) & 8) == 0) {
      }
      while ((port_read(0x3DA) & 8) != 0) {
      }
    }
  });
  EXPECT_EQ(after, 1000 * kMs);
  EXPECT_LE(during_delay, 3u);
  EXPECT_GE(host.presented.size() - during_delay, 20u);
  for (std::size_t i = during_delay + 1; i < host.presented.size(); ++i) {
    EXPECT_EQ(host.presented[i], host.presented[i - 1] + 1) << "a frame of the effect was skipped";
  }
}

// A host whose input comes only in its waits and as its clock moves (a caller's on the board) is
// polled once a moment, not at every port access; and again once the program has taken a key,
// which makes room for a key still waiting at the host.
struct MomentHost : IdleHost {
  int polls = 0;
  std::vector<std::uint16_t> typed;  // given to the machine as it has room

  void poll_input(pc::Machine& machine) override {
    ++polls;
    while (!typed.empty() && machine.push_key(typed.front())) typed.erase(typed.begin());
  }
  bool input_within_a_moment() const override { return false; }
};

TEST(Idle, AHostWhoseInputComesInItsWaitsIsPolledOnceAMomentAndAfterEachKeyTaken) {
  MomentHost host;
  host.t = 5 * kMs;
  for (int i = 0; i < 20; ++i) host.typed.push_back(static_cast<std::uint16_t>(0x1E61 + i));  // more than the buffer holds
  pc::Machine machine(host);
  int polls_for_accesses = -1, waits_for_keys = -1;
  std::vector<int> keys;
  run(machine, [&] {
    const int before = host.polls;
    for (int i = 0; i < 100; ++i) port_write(0x3C8, 5);  // all at one moment: the accesses' time not yet let pass
    polls_for_accesses = host.polls - before;
    // Every key, without a wait: each one taken makes room for one more, which the next look
    // finds at once.
    const int waits = host.waits;
    while (static_cast<int>(keys.size()) < 20) {
      ASSERT_NE(key_waiting(), 0) << "after " << keys.size() << " keys";
      keys.push_back(read_key());
    }
    waits_for_keys = host.waits - waits;
  });
  EXPECT_LE(polls_for_accesses, 1);
  EXPECT_EQ(waits_for_keys, 0);
  ASSERT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys.front(), 0x61);
  EXPECT_EQ(keys.back(), 0x61 + 19);
  EXPECT_EQ(host.t, 5 * kMs);
}

}  // namespace
