// The BIOS keyboard buffer and break flag: where the keyboard interrupt leaves each keystroke,
// and what the BIOS keyboard service (INT 16h) and DOS read from.
//
// The buffer (40:1Eh on the PC) is a ring of 16 words of which one is always kept free: 15
// keystrokes wait at most, and a key that finds it full is lost (the PC beeps; here the host is
// told so by push's result). A keystroke is the scan code in the high byte and the character in
// the low byte; an extended key has character 00h.
//
//   push           the keyboard interrupt's store of one keystroke (a host's key)
//   front, take    INT 16h AH=01h (peek, the key stays) and AH=00h (read); only when not empty
//   ctrl_break     the keyboard interrupt's Ctrl-Break: it sets the break flag (40:71h bit 7)
//                  and stores nothing; DOS clears the flag when it acts on it
//
// Not emulated: the keyboard controller, scan-code sets, the shift-state bytes and the LEDs:
// keys arrive as the buffer's words, with their modifiers already applied (keyboard.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pc {

inline constexpr std::size_t kKeyBufferSlots = 15;  // the BIOS ring holds 16 words, one kept free

class BiosKeyboard {
 public:
  // False when the buffer is full: the key is lost.
  bool push(std::uint16_t keystroke) {
    if (keys_.size() >= kKeyBufferSlots) return false;
    keys_.push_back(keystroke);
    return true;
  }
  bool empty() const { return keys_.empty(); }
  std::size_t waiting() const { return keys_.size(); }
  std::size_t room() const { return kKeyBufferSlots - keys_.size(); }
  std::uint16_t front() const { return keys_.front(); }
  std::uint16_t take() {
    const std::uint16_t k = keys_.front();
    keys_.pop_front();
    ++taken_;
    return k;
  }
  std::uint64_t taken() const { return taken_; }  // keys taken so far

  void ctrl_break() { break_flag_ = true; }
  bool break_pending() const { return break_flag_; }
  void clear_break() { break_flag_ = false; }

 private:
  std::deque<std::uint16_t> keys_;
  std::uint64_t taken_ = 0;
  bool break_flag_ = false;
};

}  // namespace pc
