// What a host gives the emulated PC: the clock, the keys and a look at every displayed frame.
//
// The machine asks the host for the time at every service call and hands it each frame whose
// vertical retrace the clock has passed. When the program waits (a delay, a retrace, a key), the
// machine calls wait_until and the host blocks: in the kernel for a real host, by moving its
// virtual clock for the headless one. The show never knows which host it runs on.
#pragma once

#include <cstdint>

namespace pc {

class Machine;

class Host {
 public:
  virtual ~Host() = default;

  // Nanoseconds since the machine was powered on. Never goes back.
  virtual std::uint64_t now() = 0;

  // Blocks until now() >= deadline or, when wake_on_input is set, until input has been given to
  // the machine (push_key, press_ctrl_break). May return early for any reason; the machine asks
  // again. May throw ProgramExit (the terminal went away, a signal asked the program to end, the
  // scripted keys ran out while the program waits for one).
  virtual void wait_until(Machine& machine, std::uint64_t deadline, bool wake_on_input) = 0;

  // The program waits for input with no deadline (a key read). A host that knows no more input
  // can ever come (the script ran out, the input stream ended) throws ProgramExit here.
  virtual void waiting_for_input(Machine& machine) { (void)machine; }

  // Gives the machine whatever input has arrived, without blocking. Called at every service.
  virtual void poll_input(Machine& machine) { (void)machine; }
  // Whether poll_input() may find something at a moment (now()) it was called at already, while
  // the machine's keys stand as they did then. A host whose input comes only in its waits and as
  // its clock moves says no, and is polled once a moment and after each key the program takes.
  virtual bool input_within_a_moment() const { return true; }
  // Whether now() stands still from the end of one wait_until() to the start of the next: the
  // machine then asks it once a wait.
  virtual bool clock_stands_between_waits() const { return false; }

  // One displayed frame: the machine as it is at the start of the vertical retrace of frame
  // `frame`. A real host shows it; a test may look at it.
  virtual void present(const Machine& machine, std::uint64_t frame) = 0;

  // Whether the host is shown every frame. One that says no is shown a frame only when the
  // picture may differ from the last it was shown (a change, a blink edge), and its waits run on
  // to the next such moment: a real host then sleeps until a key, a signal or that moment. The
  // program sees the same times either way; only fewer frames are handed over.
  virtual bool wants_every_frame() const { return true; }
  // Whether the host draws the cursor's blink from the frames (a terminal blinks its own cursor).
  virtual bool shows_cursor_blink() const { return true; }

  // The bell (byte 7 written to the console).
  virtual void bell() {}
};

}  // namespace pc
