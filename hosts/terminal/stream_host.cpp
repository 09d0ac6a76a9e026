/*
 * Hands the program keys decoded from a descriptor, one per request, and jumps a virtual clock to
 * each deadline instead of sleeping. Polls and key waits both draw on next_key, which shares one
 * queue between them.
 */
#include "hosts/terminal/stream_host.h"

#include <errno.h>
#include <unistd.h>

#include "platform/machine.h"

namespace term {

bool StreamHost::next_key(pc::Machine& machine) {
  // Input that completes no keystroke leaves the queue empty, so reading goes on until a key or
  // the end arrives.
  while (keys_.empty() && !at_end_) {
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    decoded_.clear();
    if (n <= 0) {
      decoder_.expire(decoded_);
      at_end_ = true;
    } else {
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now_, decoded_);
    }
    keys_.insert(keys_.end(), decoded_.begin(), decoded_.end());
  }
  if (keys_.empty()) return false;
  // With no room the key stays queued, and true still means that input remains.
  if (machine.key_room() == 0) return true;
  machine.push_key(keys_.front());
  keys_.pop_front();
  return true;
}

void StreamHost::poll_input(pc::Machine& machine) {
  // Keys are typed one at a time as the program takes them, like a fast typist's.
  if (machine.keys_waiting() == 0 && (!keys_.empty() || !at_end_)) next_key(machine);
}

void StreamHost::waiting_for_input(pc::Machine& machine) {
  if (machine.keys_waiting() > 0 || machine.break_pending()) return;
  if (!next_key(machine)) throw pc::ProgramExit{1, kInputEnded};
}

void StreamHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  if (wake_on_input) {
    waiting_for_input(machine);
    return;
  }
  // The clock never runs backwards, and an endless wait leaves it alone.
  if (deadline != pc::kNever && deadline > now_) now_ = deadline;
}

void StreamHost::present(const pc::Machine& machine, std::uint64_t frame) {
  (void)machine;
  (void)frame;
  ++frames_;
}

}  // namespace term
