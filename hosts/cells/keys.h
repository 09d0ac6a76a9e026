// Turns what a terminal sends into the keystrokes a PC keyboard would have given.
//
// The decoder knows only the terminal's grammar: which bytes and escape sequences stand for
// which PC key with which modifiers, and which characters are typed as text. What the PC makes
// of a key comes from the keyboard every host shares (platform/keyboard.h). The grammar is
// UTF-8, ESC-prefixed Alt keys, CSI and SS3 sequences with their modifier parameter (one table
// of them, sequence_rules(), before which come the keys as the terminal's own entry names
// them), an ESC before a key's sequence for Alt with that key, and the things that are no keys
// at all (bracketed-paste markers, mouse reports, focus events, terminal replies and control
// strings), which it swallows whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/cells/profile.h"
#include "platform/keyboard.h"

namespace cells {

// A BIOS keystroke: scan code in the high byte, character in the low byte. Extended keys
// (cursor, function and Alt keys) have character 0.
using Keystroke = std::uint16_t;

enum class Form : std::uint8_t {
  csi,        // ESC [ <final>, or ESC [ 1 ; <modifier> <final>
  csi_tilde,  // ESC [ <number> ~, or ESC [ <number> ; <modifier> ~
  ss3,        // ESC O <final>, or ESC O <modifier> <final>
  csi_linux,  // ESC [ [ <final>: the Linux console's F1-F5
};

// An escape sequence of a key: the PC key it stands for, and the modifiers the sequence itself
// says (rxvt sends some shifted and Ctrl keys as sequences of their own). The modifier
// parameter, where the sequence has one, adds to these: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta),
// Meta counting as Alt.
struct SequenceRule {
  const char* name;
  Form form;
  int match;  // csi, ss3, csi_linux: the final byte; csi_tilde: the number
  pc::PcKey key;
  pc::Modifiers implied;
  bool num_lock = false;  // a keypad key in the keypad's application mode: with NumLock on
};

std::span<const SequenceRule> sequence_rules();

// The key a byte below 80h stands for in a terminal in raw mode: the printable characters are
// the US keys that type them; the control bytes are Ctrl with the key of their letter or
// symbol, except for the keys that send them themselves: 08h and 7Fh are Backspace (terminals
// send either), 09h Tab, 0Dh Enter, 1Bh Esc. NUL is Ctrl+2 (Ctrl+@), 0Ah Ctrl+J.
std::optional<pc::KeyEvent> key_of_byte(std::uint8_t b);  // nothing from 80h on

// How long a lone ESC (or any sequence cut off in the middle) waits for the rest.
inline constexpr std::uint64_t kSequenceTimeoutNs = 50'000'000;
// How long a bracketed paste waits for its end marker after its last byte. A terminal sends a
// paste in one burst, so a paste that has had no byte for a second lost its end (the terminal
// was closed or reset mid-paste, or the start marker came on its own): from then on keys are
// keys again, an ESC prefix an Alt key and a line feed Ctrl-J.
inline constexpr std::uint64_t kPasteTimeoutNs = 1'000'000'000;

class KeyDecoder {
 public:
  // A terminal in raw mode: Alt keys are ESC prefixes, a lone ESC is told by a timeout, a line
  // feed is Ctrl-J except inside a bracketed paste, where line ends are Enter.
  // A stream (keys piped from a file): no timing, every line end is Enter, Alt prefixes are
  // plain ESC keys, and bytes that are no valid UTF-8 are taken as CP437 codes.
  enum class Mode : std::uint8_t { terminal, stream };
  // The terminal's character set says what bytes from 80h on are: UTF-8 (also for an ASCII
  // terminal, which sends none of its own), ISO 8859-1 characters, or CP437 codes.
  explicit KeyDecoder(Mode mode = Mode::terminal, Charset charset = Charset::utf8)
      : mode_(mode), charset_(charset) {}
  // A terminal of `profile`: its character set and the keys its entry names.
  KeyDecoder(Mode mode, const Profile& profile);

  // Decodes `bytes`, received at `now_ns`, appending keystrokes to `out`.
  void feed(std::string_view bytes, std::uint64_t now_ns, std::vector<Keystroke>& out);
  // When the bytes pending so far must be settled if nothing more arrives (a paste not ended,
  // kPasteTimeoutNs after its last byte), or UINT64_MAX.
  std::uint64_t deadline() const;
  // Settles whatever is pending: a lone ESC becomes the Escape key, an unfinished sequence is
  // dropped (ESC [ and ESC O alone are Alt keys); with nothing pending, a paste not ended is
  // over. Called at the deadline and at end of input.
  void expire(std::vector<Keystroke>& out);
  bool idle() const { return state_ == State::ground; }
  bool in_paste() const { return paste_; }

  // What the terminal has answered of kSyncQuery (profile.h): the Ps of its DECRQM report for
  // mode 2026 (-1 before one came), and whether its primary device attributes have come.
  int sync_report() const { return sync_report_; }
  bool attributes_reported() const { return attributes_reported_; }

 private:
  enum class State : std::uint8_t {
    ground, escape, csi, csi_linux, ss3, mouse, string, string_escape, utf8
  };
  void byte(std::uint8_t b, std::vector<Keystroke>& out);
  void ground(std::uint8_t b, std::vector<Keystroke>& out);
  void escaped(std::uint8_t b, std::vector<Keystroke>& out);
  void finish_csi(std::uint8_t final_byte, std::vector<Keystroke>& out);
  void finish_ss3(std::uint8_t final_byte, std::vector<Keystroke>& out);
  // The key of a CSI sequence by the grammar, from its parameters (nothing for no key; the
  // paste markers and an X10 mouse report's start change the state).
  std::optional<pc::KeyEvent> csi_key(std::uint8_t final_byte, const std::array<int, 4>& params, int count);
  // The key the whole sequence `bytes` is in the terminal's entry, if it is one there.
  const TerminalKey* terminal_key(std::string_view bytes) const;
  // A sequence that ended in `key` (nothing: no key at all): the key, with Alt when an ESC came
  // before the sequence; for no key, that ESC was the Escape key.
  void end_sequence(std::optional<pc::KeyEvent> key, std::vector<Keystroke>& out);
  // A sequence cut off before its end: dropped, but an ESC before it was the Escape key.
  void cut_off(std::vector<Keystroke>& out);
  void reset() { state_ = State::ground; pending_.clear(); }

  Mode mode_;
  Charset charset_;
  std::vector<TerminalKey> keys_;  // the terminal's own, all ESC [ or ESC O sequences
  State state_ = State::ground;
  bool alt_ = false;  // an ESC came before the escape sequence being read
  std::string pending_;         // the bytes of the sequence being read, after its introducer
  std::uint8_t introducer_ = 0;  // of a control string: P ] _
  bool string_content_ = false;
  int mouse_left_ = 0;          // coordinates and button of an X10 report still to come
  bool mouse_utf8_lead_ = false;  // the last of them may be the lead byte of a UTF-8 pair
  bool paste_ = false;
  bool after_cr_ = false;
  std::uint64_t last_byte_ns_ = 0;
  int sync_report_ = -1;
  bool attributes_reported_ = false;
};

}  // namespace cells
