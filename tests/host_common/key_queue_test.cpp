// The keys a host queues for the BIOS buffer: handed over in order as it empties, none lost below
// the limit, a Ctrl-Break pressed at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hosts/common/key_queue.h"
#include "platform/headless_host.h"
#include "platform/machine.h"

namespace {

// Members are built in the order they are declared, so host must stay above machine, which is
// constructed from it. Each test gets a fresh pair.
struct Queue : testing::Test {
  pc::HeadlessHost host;
  pc::Machine machine{host};

  std::string take_all() {
    std::string typed;
    while (machine.keys_waiting() > 0) typed += static_cast<char>(machine.read_key());
    return typed;
  }
};

TEST_F(Queue, KeysTheBufferCannotTakeFollowInOrderAsItEmpties) {
  hostcore::KeyQueue queue;
  const std::string pasted = "the quick brown fox jumps over the lazy dog";
  for (const char c : pasted) EXPECT_TRUE(queue.push(static_cast<std::uint8_t>(c)));
  std::string typed;
  while (!queue.empty()) {
    EXPECT_TRUE(queue.deliver(machine));
    // What has not been read yet is either in the buffer or still queued, so a delivery must fill
    // the buffer or hand over all that remains. After the first four of the 43 keys are read, 39
    // remain.
    EXPECT_EQ(machine.keys_waiting(), std::min<std::size_t>(pc::kKeyBufferSlots, pasted.size() - typed.size()));
    // The program takes a few, the host delivers again.
    for (int i = 0; i < 4 && machine.keys_waiting() > 0; ++i) typed += static_cast<char>(machine.read_key());
  }
  // The loop stops once the queue is empty, but the last delivery may have left keys in the
  // buffer.
  typed += take_all();
  EXPECT_EQ(typed, pasted);
  EXPECT_FALSE(queue.deliver(machine)) << "nothing left to give";
}

TEST_F(Queue, KeysBeyondTheLimitAreLost) {
  hostcore::KeyQueue queue(3);
  // With a limit of 3, a, b and c are kept while d and e are turned away: the newest keys are
  // lost, not the oldest.
  for (const char c : std::string("abcde")) queue.push(static_cast<std::uint8_t>(c));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_FALSE(queue.push('f'));
  queue.deliver(machine);
  EXPECT_EQ(take_all(), "abc");
  EXPECT_TRUE(queue.push('g')) << "room again once delivered";
}

TEST_F(Queue, ACtrlBreakIsPressedAtOnceAheadOfHeldKeys) {
  hostcore::KeyQueue queue;
  // Two keys more than the buffer holds, so the first delivery leaves it full with two still
  // queued.
  for (std::size_t i = 0; i < pc::kKeyBufferSlots + 2; ++i) queue.push('k');
  queue.deliver(machine);
  queue.push_break();
  EXPECT_FALSE(queue.empty());
  EXPECT_TRUE(queue.deliver(machine)) << "a full buffer does not hold back the break";
  EXPECT_TRUE(machine.break_pending());
  // The break is not counted in size(), and no held key moved because the buffer was still full.
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_FALSE(queue.empty());
}

}  // namespace
