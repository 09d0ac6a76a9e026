/*
 * Queues keystrokes up to a limit and feeds them to the machine in order.
 */
#include "hosts/common/key_queue.h"

#include "platform/machine.h"

namespace hostcore {

bool KeyQueue::push(std::uint16_t keystroke) {
  if (keys_.size() >= most_) return false;
  keys_.push_back(keystroke);
  return true;
}

bool KeyQueue::deliver(pc::Machine& machine) {
  bool gave = false;
  if (break_) {
    break_ = false;
    machine.press_ctrl_break();
    gave = true;
  }
  // A refused key stays at the front for the next delivery.
  while (!keys_.empty() && machine.push_key(keys_.front())) {
    keys_.pop_front();
    gave = true;
  }
  return gave;
}

}  // namespace hostcore
