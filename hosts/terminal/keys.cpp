/*
 * Turns the bytes a terminal or a pipe sends into PC keystrokes. A table of rules gives each key's
 * bytes or escape sequence and its keystrokes; KeyDecoder is a state machine that takes one byte
 * at a time through feed(), looks finished sequences up in that table and appends the result to
 * the caller's vector. A sequence may be split over several feeds, so its state is kept between
 * calls. As a lone ESC looks like the start of a sequence, the caller must watch deadline() and
 * call expire() once it passes. Stream mode and pasted text read ESC and line ends differently
 * from live typing.
 */
#include "hosts/terminal/keys.h"

#include <array>
#include <cstdint>

#include "hosts/terminal/cp437.h"

namespace term {
namespace {

// The high byte is the key's scan code (01h) and the low byte its character (1Bh), as the PC's
// BIOS reports keys.
constexpr Keystroke kEscape = 0x011B;

// clang-format off
constexpr KeyRule kRules[] = {
  // ---- The typewriter block (US layout): the bytes a key types and the PC's keystrokes. ----
  // name        form       alone   shift   ctrl    plain   shift   ctrl    alt
  {"Esc",       Form::key, 0x1B,   -1,     -1,     0x011B, 0,      0,      0x0100},
  {"1",         Form::key, '1',    '!',    -1,     0x0231, 0x0221, 0,      0x7800},
  {"2",         Form::key, '2',    '@',    0x00,   0x0332, 0x0340, 0x0300, 0x7900},
  {"3",         Form::key, '3',    '#',    -1,     0x0433, 0x0423, 0,      0x7A00},
  {"4",         Form::key, '4',    '$',    -1,     0x0534, 0x0524, 0,      0x7B00},
  {"5",         Form::key, '5',    '%',    -1,     0x0635, 0x0625, 0,      0x7C00},
  {"6",         Form::key, '6',    '^',    0x1E,   0x0736, 0x075E, 0x071E, 0x7D00},
  {"7",         Form::key, '7',    '&',    -1,     0x0837, 0x0826, 0,      0x7E00},
  {"8",         Form::key, '8',    '*',    -1,     0x0938, 0x092A, 0,      0x7F00},
  {"9",         Form::key, '9',    '(',    -1,     0x0A39, 0x0A28, 0,      0x8000},
  {"0",         Form::key, '0',    ')',    -1,     0x0B30, 0x0B29, 0,      0x8100},
  {"-",         Form::key, '-',    '_',    0x1F,   0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
  {"=",         Form::key, '=',    '+',    -1,     0x0D3D, 0x0D2B, 0,      0x8300},
  // Terminals send DEL or BS for Backspace; the PC's Backspace types 8 either way.
  {"Backspace", Form::key, 0x7F,   -1,     0x08,   0x0E08, 0,      0x0E08, 0x0E00},
  {"Tab",       Form::key, 0x09,   -1,     -1,     0x0F09, 0,      0,      0xA500},
  {"Q",         Form::key, 'q',    'Q',    0x11,   0x1071, 0x1051, 0x1011, 0x1000},
  {"W",         Form::key, 'w',    'W',    0x17,   0x1177, 0x1157, 0x1117, 0x1100},
  {"E",         Form::key, 'e',    'E',    0x05,   0x1265, 0x1245, 0x1205, 0x1200},
  {"R",         Form::key, 'r',    'R',    0x12,   0x1372, 0x1352, 0x1312, 0x1300},
  {"T",         Form::key, 't',    'T',    0x14,   0x1474, 0x1454, 0x1414, 0x1400},
  {"Y",         Form::key, 'y',    'Y',    0x19,   0x1579, 0x1559, 0x1519, 0x1500},
  {"U",         Form::key, 'u',    'U',    0x15,   0x1675, 0x1655, 0x1615, 0x1600},
  {"I",         Form::key, 'i',    'I',    -1,     0x1769, 0x1749, 0,      0x1700},  // Ctrl-I is Tab
  {"O",         Form::key, 'o',    'O',    0x0F,   0x186F, 0x184F, 0x180F, 0x1800},
  {"P",         Form::key, 'p',    'P',    0x10,   0x1970, 0x1950, 0x1910, 0x1900},
  {"[",         Form::key, '[',    '{',    -1,     0x1A5B, 0x1A7B, 0,      0x1A00},  // Ctrl-[ is Esc
  {"]",         Form::key, ']',    '}',    0x1D,   0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
  {"Enter",     Form::key, 0x0D,   -1,     -1,     0x1C0D, 0,      0,      0x1C00},
  {"A",         Form::key, 'a',    'A',    0x01,   0x1E61, 0x1E41, 0x1E01, 0x1E00},
  {"S",         Form::key, 's',    'S',    0x13,   0x1F73, 0x1F53, 0x1F13, 0x1F00},
  {"D",         Form::key, 'd',    'D',    0x04,   0x2064, 0x2044, 0x2004, 0x2000},
  {"F",         Form::key, 'f',    'F',    0x06,   0x2166, 0x2146, 0x2106, 0x2100},
  {"G",         Form::key, 'g',    'G',    0x07,   0x2267, 0x2247, 0x2207, 0x2200},
  {"H",         Form::key, 'h',    'H',    -1,     0x2368, 0x2348, 0,      0x2300},  // Ctrl-H is BS
  {"J",         Form::key, 'j',    'J',    0x0A,   0x246A, 0x244A, 0x240A, 0x2400},
  {"K",         Form::key, 'k',    'K',    0x0B,   0x256B, 0x254B, 0x250B, 0x2500},
  {"L",         Form::key, 'l',    'L',    0x0C,   0x266C, 0x264C, 0x260C, 0x2600},
  {";",         Form::key, ';',    ':',    -1,     0x273B, 0x273A, 0,      0x2700},
  {"'",         Form::key, '\'',   '"',    -1,     0x2827, 0x2822, 0,      0x2800},
  {"`",         Form::key, '`',    '~',    -1,     0x2960, 0x297E, 0,      0x2900},
  {"\\",        Form::key, '\\',   '|',    0x1C,   0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
  {"Z",         Form::key, 'z',    'Z',    0x1A,   0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
  {"X",         Form::key, 'x',    'X',    0x18,   0x2D78, 0x2D58, 0x2D18, 0x2D00},
  {"C",         Form::key, 'c',    'C',    0x03,   0x2E63, 0x2E43, 0x2E03, 0x2E00},
  {"V",         Form::key, 'v',    'V',    0x16,   0x2F76, 0x2F56, 0x2F16, 0x2F00},
  {"B",         Form::key, 'b',    'B',    0x02,   0x3062, 0x3042, 0x3002, 0x3000},
  {"N",         Form::key, 'n',    'N',    0x0E,   0x316E, 0x314E, 0x310E, 0x3100},
  {"M",         Form::key, 'm',    'M',    -1,     0x326D, 0x324D, 0,      0x3200},  // Ctrl-M is CR
  {",",         Form::key, ',',    '<',    -1,     0x332C, 0x333C, 0,      0x3300},
  {".",         Form::key, '.',    '>',    -1,     0x342E, 0x343E, 0,      0x3400},
  {"/",         Form::key, '/',    '?',    -1,     0x352F, 0x353F, 0,      0x3500},
  {"Space",     Form::key, ' ',    -1,     -1,     0x3920, 0,      0,      0x3920},

  // ---- Editing, cursor and function keys: extended keystrokes, character 0. ----
  // name        form            final/number  plain   shift   ctrl    alt
  {"Up",        Form::csi,       'A', -1, -1,  0x4800, 0x4800, 0x8D00, 0x9800},
  {"Down",      Form::csi,       'B', -1, -1,  0x5000, 0x5000, 0x9100, 0xA000},
  {"Right",     Form::csi,       'C', -1, -1,  0x4D00, 0x4D00, 0x7400, 0x9D00},
  {"Left",      Form::csi,       'D', -1, -1,  0x4B00, 0x4B00, 0x7300, 0x9B00},
  {"Home",      Form::csi,       'H', -1, -1,  0x4700, 0x4700, 0x7700, 0x9700},
  {"End",       Form::csi,       'F', -1, -1,  0x4F00, 0x4F00, 0x7500, 0x9F00},
  {"F1",        Form::csi,       'P', -1, -1,  0x3B00, 0x5400, 0x5E00, 0x6800},
  {"F2",        Form::csi,       'Q', -1, -1,  0x3C00, 0x5500, 0x5F00, 0x6900},
  {"F3",        Form::csi,       'R', -1, -1,  0x3D00, 0x5600, 0x6000, 0x6A00},
  {"F4",        Form::csi,       'S', -1, -1,  0x3E00, 0x5700, 0x6100, 0x6B00},
  {"Shift+Tab", Form::csi,       'Z', -1, -1,  0x0F00, 0x0F00, 0x0F00, 0x0F00},
  {"Shift+Up",    Form::csi,     'a', -1, -1,  0x4800, 0x4800, 0x4800, 0x4800},  // rxvt
  {"Shift+Down",  Form::csi,     'b', -1, -1,  0x5000, 0x5000, 0x5000, 0x5000},
  {"Shift+Right", Form::csi,     'c', -1, -1,  0x4D00, 0x4D00, 0x4D00, 0x4D00},
  {"Shift+Left",  Form::csi,     'd', -1, -1,  0x4B00, 0x4B00, 0x4B00, 0x4B00},
  {"Up",        Form::ss3,       'A', -1, -1,  0x4800, 0x4800, 0x8D00, 0x9800},
  {"Down",      Form::ss3,       'B', -1, -1,  0x5000, 0x5000, 0x9100, 0xA000},
  {"Right",     Form::ss3,       'C', -1, -1,  0x4D00, 0x4D00, 0x7400, 0x9D00},
  {"Left",      Form::ss3,       'D', -1, -1,  0x4B00, 0x4B00, 0x7300, 0x9B00},
  {"Home",      Form::ss3,       'H', -1, -1,  0x4700, 0x4700, 0x7700, 0x9700},
  {"End",       Form::ss3,       'F', -1, -1,  0x4F00, 0x4F00, 0x7500, 0x9F00},
  {"F1",        Form::ss3,       'P', -1, -1,  0x3B00, 0x5400, 0x5E00, 0x6800},
  {"F2",        Form::ss3,       'Q', -1, -1,  0x3C00, 0x5500, 0x5F00, 0x6900},
  {"F3",        Form::ss3,       'R', -1, -1,  0x3D00, 0x5600, 0x6000, 0x6A00},
  {"F4",        Form::ss3,       'S', -1, -1,  0x3E00, 0x5700, 0x6100, 0x6B00},
  {"Keypad Enter", Form::ss3,    'M', -1, -1,  0x1C0D, 0x1C0D, 0x1C0A, 0xA600},
  {"Ctrl+Up",     Form::ss3,     'a', -1, -1,  0x8D00, 0x8D00, 0x8D00, 0x8D00},  // rxvt
  {"Ctrl+Down",   Form::ss3,     'b', -1, -1,  0x9100, 0x9100, 0x9100, 0x9100},
  {"Ctrl+Right",  Form::ss3,     'c', -1, -1,  0x7400, 0x7400, 0x7400, 0x7400},
  {"Ctrl+Left",   Form::ss3,     'd', -1, -1,  0x7300, 0x7300, 0x7300, 0x7300},
  {"Home",      Form::csi_tilde,  1, -1, -1,   0x4700, 0x4700, 0x7700, 0x9700},
  {"Insert",    Form::csi_tilde,  2, -1, -1,   0x5200, 0x5200, 0x9200, 0xA200},
  {"Delete",    Form::csi_tilde,  3, -1, -1,   0x5300, 0x5300, 0x9300, 0xA300},
  {"End",       Form::csi_tilde,  4, -1, -1,   0x4F00, 0x4F00, 0x7500, 0x9F00},
  {"Page Up",   Form::csi_tilde,  5, -1, -1,   0x4900, 0x4900, 0x8400, 0x9900},
  {"Page Down", Form::csi_tilde,  6, -1, -1,   0x5100, 0x5100, 0x7600, 0xA100},
  {"Home",      Form::csi_tilde,  7, -1, -1,   0x4700, 0x4700, 0x7700, 0x9700},  // rxvt
  {"End",       Form::csi_tilde,  8, -1, -1,   0x4F00, 0x4F00, 0x7500, 0x9F00},  // rxvt
  {"F1",        Form::csi_tilde, 11, -1, -1,   0x3B00, 0x5400, 0x5E00, 0x6800},
  {"F2",        Form::csi_tilde, 12, -1, -1,   0x3C00, 0x5500, 0x5F00, 0x6900},
  {"F3",        Form::csi_tilde, 13, -1, -1,   0x3D00, 0x5600, 0x6000, 0x6A00},
  {"F4",        Form::csi_tilde, 14, -1, -1,   0x3E00, 0x5700, 0x6100, 0x6B00},
  {"F5",        Form::csi_tilde, 15, -1, -1,   0x3F00, 0x5800, 0x6200, 0x6C00},
  {"F6",        Form::csi_tilde, 17, -1, -1,   0x4000, 0x5900, 0x6300, 0x6D00},
  {"F7",        Form::csi_tilde, 18, -1, -1,   0x4100, 0x5A00, 0x6400, 0x6E00},
  {"F8",        Form::csi_tilde, 19, -1, -1,   0x4200, 0x5B00, 0x6500, 0x6F00},
  {"F9",        Form::csi_tilde, 20, -1, -1,   0x4300, 0x5C00, 0x6600, 0x7000},
  {"F10",       Form::csi_tilde, 21, -1, -1,   0x4400, 0x5D00, 0x6700, 0x7100},
  {"F11",       Form::csi_tilde, 23, -1, -1,   0x8500, 0x8700, 0x8900, 0x8B00},
  {"F12",       Form::csi_tilde, 24, -1, -1,   0x8600, 0x8800, 0x8A00, 0x8C00},
  {"F1",        Form::csi_linux, 'A', -1, -1,  0x3B00, 0x5400, 0x5E00, 0x6800},
  {"F2",        Form::csi_linux, 'B', -1, -1,  0x3C00, 0x5500, 0x5F00, 0x6900},
  {"F3",        Form::csi_linux, 'C', -1, -1,  0x3D00, 0x5600, 0x6000, 0x6A00},
  {"F4",        Form::csi_linux, 'D', -1, -1,  0x3E00, 0x5700, 0x6100, 0x6B00},
  {"F5",        Form::csi_linux, 'E', -1, -1,  0x3F00, 0x5800, 0x6200, 0x6C00},
};
// clang-format on

// What each byte below 0x80 types, and what it types after ESC (Alt), from the key rows.
struct ByteTable {
  // Zero marks a byte that types nothing, which works because no keystroke in the table is 0
  // except to say "none".
  std::array<Keystroke, 128> typed{};
  std::array<Keystroke, 128> with_alt{};
  ByteTable() {
    for (const KeyRule& r : kRules) {
      if (r.form != Form::key) continue;
      // The first row to claim a byte keeps it, so the order of rows matters should two share one.
      // A byte of -1 means the key has no such form and is passed over.
      auto set = [](std::array<Keystroke, 128>& t, int b, Keystroke k) {
        if (b >= 0 && b < 128 && t[b] == 0 && k != 0) t[b] = k;
      };
      set(typed, r.match, r.plain);
      set(typed, r.shifted, r.shift);
      set(typed, r.control, r.ctrl);
      set(with_alt, r.match, r.alt);
      set(with_alt, r.shifted, r.alt);
    }
  }
};

// Built on the first call and shared by every decoder afterwards; it is never changed.
const ByteTable& bytes() {
  static const ByteTable table;
  return table;
}

// The form is part of the key, because one final byte can mean different keys: 'A' is Up after ESC
// [ but F1 after ESC [ [. Returns null for a sequence no row describes.
const KeyRule* find(Form form, int match) {
  for (const KeyRule& r : kRules) {
    if (r.form == form && r.match == match) return &r;
  }
  return nullptr;
}

// The keystroke of `rule` under an xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Keystroke with_modifier(const KeyRule& rule, int modifier) {
  // The parameter is one more than its bits, so 6 gives 5, Shift and Ctrl. Alt or Meta wins over
  // Ctrl and Ctrl over Shift, hence 6 takes the Ctrl column. An absent (-1) or zero parameter
  // counts as no modifier.
  const int bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & (2 | 8)) return rule.alt;
  if (bits & 4) return rule.ctrl;
  if (bits & 1) return rule.shift;
  return rule.plain;
}

// A rule's 0 means the PC has no keystroke for that combination, so callers can pass a column on
// without testing it.
void emit(std::vector<Keystroke>& out, Keystroke k) {
  if (k != 0) out.push_back(k);
}

bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

// The span points at the constant table itself, so it stays valid for the whole run.
std::span<const KeyRule> key_rules() { return kRules; }

void KeyDecoder::feed(std::string_view data, std::uint64_t now_ns, std::vector<Keystroke>& out) {
  for (char c : data) {
    // Each byte restarts the timeout, so a slow sequence lasts as long as no single gap exceeds
    // it. New keystrokes are appended; what `out` already holds is kept.
    last_byte_ns_ = now_ns;
    byte(static_cast<std::uint8_t>(c), out);
  }
}

std::uint64_t KeyDecoder::deadline() const {
  // Between sequences there is nothing to time out, and in a stream a pause says nothing about the
  // keys. There a held sequence waits for more bytes or for a call to expire().
  if (state_ == State::ground || mode_ == Mode::stream) return UINT64_MAX;
  return last_byte_ns_ + kSequenceTimeoutNs;
}

void KeyDecoder::byte(std::uint8_t b, std::vector<Keystroke>& out) {
  switch (state_) {
    case State::ground:
      ground(b, out);
      return;
    case State::escape:
      escaped(b, out);
      return;
    case State::csi:
      // Only a '[' straight after ESC [ starts the Linux console's function keys (ESC [ [ A is
      // F1); after a parameter the same byte is an ordinary final byte.
      if (held_.empty() && b == '[') {
        state_ = State::csi_linux;
      } else if (b >= 0x20 && b <= 0x3F) {
        if (held_.size() < 40) {
          held_.push_back(static_cast<char>(b));
        } else {
          // A '!' is neither a digit nor a separator, so finish_csi() sees a sequence that is not
          // plain and ignores it.
          held_[0] = '!';  // too long to be anything of ours: read it to its end, then drop it
        }
      } else if (is_final(b)) {
        finish_csi(b, out);
      } else {
        reset();  // not part of a sequence: the sequence was cut off; this byte counts anew
        ground(b, out);
      }
      return;
    case State::csi_linux:
      if (is_final(b)) {
        // This form carries no modifier, so only the plain column is used.
        if (const KeyRule* r = find(Form::csi_linux, b)) emit(out, r->plain);
        reset();
      } else {
        reset();
        ground(b, out);
      }
      return;
    case State::ss3:
      // Eight characters at most keep the number finish_ss3() builds well inside an int.
      if (((b >= '0' && b <= '9') || b == ';') && held_.size() < 8) {
        held_.push_back(static_cast<char>(b));
      } else if (is_final(b)) {
        finish_ss3(b, out);
      } else {
        reset();
        ground(b, out);
      }
      return;
    case State::mouse:
      if (b < 0x20) {  // report bytes are 32 and up: this one is a key again
        reset();
        // A byte too low for a report goes through ground() after the reset, so an ESC here can
        // begin a new sequence.
        ground(b, out);
      } else if (--mouse_left_ == 0) {
        reset();
      }
      return;
    case State::string:
      if (b == 0x1B) {
        state_ = State::string_escape;
      } else if (b == 0x07 || b == 0x18 || b == 0x1A) {  // BEL ends an OSC; CAN, SUB cancel
        reset();
      } else {
        // Remembers that text followed the introducer, which is how expire() tells a cut-off reply
        // from Alt held with P, ] or _.
        string_content_ = true;
      }
      return;
    case State::string_escape:
      if (b == '\\') {
        reset();
      } else {  // ESC without its backslash ends the string and starts something new
        reset();
        // The ESC has been consumed already, so the state is set as if it had just arrived and `b`
        // is read as the byte after it: ESC ] 0 ESC [ A ends the string and types Up.
        state_ = State::escape;
        escaped(b, out);
      }
      return;
    case State::utf8: {
      const std::uint8_t lead = utf8_lead_;
      bool ok = b >= 0x80 && b <= 0xBF;
      if (ok && held_.size() == 1) {  // the second byte of a sequence has tighter bounds
        // These bounds refuse overlong forms (after E0 and F0), surrogates (after ED) and values
        // above U+10FFFF (after F4), none of which is valid UTF-8.
        if (lead == 0xE0) ok = b >= 0xA0;
        if (lead == 0xED) ok = b <= 0x9F;
        if (lead == 0xF0) ok = b >= 0x90;
        if (lead == 0xF4) ok = b <= 0x8F;
      }
      if (!ok) {
        // Piped text may be in CP437 rather than UTF-8, so the held bytes are typed as the codes
        // they are; on a terminal they are dropped. Either way `b` is then read afresh, as it may
        // be a key or a new lead byte.
        if (mode_ == Mode::stream) {
          for (char h : held_) emit(out, static_cast<std::uint8_t>(h));
        }
        reset();
        ground(b, out);
        return;
      }
      held_.push_back(static_cast<char>(b));
      // Each continuation byte adds six bits: C3 A9 starts as 3, becomes 0xE9, and is typed as the
      // code page's 0x82. A character the code page lacks types nothing.
      utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
      if (--utf8_left_ == 0) {
        if (auto code = cp437_from_unicode(utf8_value_)) emit(out, *code);
        reset();
      }
      return;
    }
  }
}

void KeyDecoder::ground(std::uint8_t b, std::vector<Keystroke>& out) {
  // The flag covers only the very next byte, so CR LF gives one Enter even when split over two
  // feeds, while CR, a letter and LF give two.
  const bool was_cr = after_cr_;
  after_cr_ = false;
  if (b == 0x1B) {
    state_ = State::escape;
    return;
  }
  if (b >= 0x80) {
    int more = 0;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they count
    // as starting no character, like a stray continuation byte.
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      utf8_value_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      utf8_value_ = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      utf8_value_ = b & 0x07;
    }
    if (more == 0) {  // a byte that starts no character
      if (mode_ == Mode::stream) emit(out, b);
      return;
    }
    state_ = State::utf8;
    utf8_left_ = more;
    utf8_lead_ = b;
    held_.assign(1, static_cast<char>(b));
    return;
  }
  // Live typing skips this block, so there a line feed stays Ctrl-J (0x240A) instead of becoming
  // Enter.
  if (mode_ == Mode::stream || paste_) {  // line ends are Enter, CR LF once
    if (b == 0x0D) {
      after_cr_ = true;
      emit(out, bytes().typed[0x0D]);
      return;
    }
    if (b == 0x0A) {
      if (!was_cr) emit(out, bytes().typed[0x0D]);
      return;
    }
  }
  emit(out, bytes().typed[b]);
}

void KeyDecoder::escaped(std::uint8_t b, std::vector<Keystroke>& out) {
  held_.clear();
  // The ESC [ test comes before the paste test because the end of a paste is itself such a
  // sequence (ESC [ 201 ~); otherwise a paste could never be ended.
  if (b == '[') {
    state_ = State::csi;
    return;
  }
  if (b == 'O') {
    state_ = State::ss3;
    return;
  }
  // In a stream or a paste, ESC is a key of its own: ESC x gives Esc and then x, where live typing
  // gives Alt+X (0x2D00).
  const bool plain_escape = mode_ == Mode::stream || paste_;
  if (!plain_escape) {
    if (b == 'P' || b == ']' || b == '_') {  // DCS, OSC, APC: replies come as these
      state_ = State::string;
      introducer_ = b;
      string_content_ = false;
      return;
    }
    // The state stays at escape, so ESC ESC [ A types Esc and then Up.
    if (b == 0x1B) {  // the first ESC was the key; the second may start something
      emit(out, kEscape);
      return;
    }
    if (b < 0x80 && bytes().with_alt[b] != 0) {
      emit(out, bytes().with_alt[b]);
      state_ = State::ground;
      return;
    }
  }
  emit(out, kEscape);
  // The state has to be back at ground before ground() runs, as that call may itself enter a new
  // one, such as a UTF-8 character.
  state_ = State::ground;
  ground(b, out);
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<Keystroke>& out) {
  // Parameters: numbers separated by ';' (sub-parameters after ':' are ignored). A leading
  // '<', '=', '>' or '?' or any intermediate byte marks a reply or a report, never a key.
  bool plain = true;
  std::array<int, 4> params{};
  int count = 0;
  // -1 stands for a parameter left empty, which is not the same as a 0 that was sent.
  int value = -1;
  bool sub = false;
  for (char ch : held_) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c >= '0' && c <= '9') {
      if (!sub) value = (value < 0 ? 0 : value) * 10 + (c - '0');
      // The cap keeps the next multiplication by ten from overflowing, however many digits come.
      if (value > 99999) value = 99999;
    } else if (c == ';') {
      if (count < 4) params[count] = value;
      // The count goes on past the array's four places, so a sequence with too many parameters is
      // still recognised and refused below.
      ++count;
      value = -1;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else {
      plain = false;
    }
  }
  // The last parameter has no ';' after it and is stored here. "1;5" ends with 1 and 5 and a count
  // of 2; with nothing held the count stays 0.
  if (!held_.empty()) {
    if (count < 4) params[count] = value;
    ++count;
  }
  // The reset comes after the parameters are read and before any meaning is acted on, so that it
  // does not undo the mouse state set below.
  reset();
  if (!plain || count > 3) return;

  // Bracketed paste: the terminal sends 200 before pasted text and 201 after it, and until then
  // ESC and line ends are read as text.
  if (final_byte == '~' && count == 1 && params[0] == 200) {
    paste_ = true;
    return;
  }
  if (final_byte == '~' && count == 1 && params[0] == 201) {
    paste_ = false;
    return;
  }
  if (final_byte == 'M' && count == 0 && mode_ == Mode::terminal) {
    state_ = State::mouse;  // X10 mouse report: three raw bytes follow
    mouse_left_ = 3;
    return;
  }
  // The number names the key here and the optional second one the modifier: ESC [ 3 ; 5 ~ is
  // Ctrl+Delete (0x9300), and rxvt's ESC [ 3 ^ gives the same.
  if (final_byte == '~' || final_byte == '^' || final_byte == '@') {
    if (count == 0 || count > 2 || params[0] < 0) return;
    int modifier = count == 2 ? params[1] : 1;
    if (final_byte == '^') modifier = 5;  // rxvt: Ctrl
    if (final_byte == '@') modifier = 6;  // rxvt: Ctrl+Shift
    if (const KeyRule* r = find(Form::csi_tilde, params[0])) emit(out, with_modifier(*r, modifier));
    return;
  }
  // ESC [ X, ESC [ 1 X or ESC [ 1 ; m X. Anything else with this final (a cursor report, a
  // cursor movement echoed back) is not a key.
  int modifier = 1;
  // The first parameter must be 1 or empty. A cursor report such as ESC [ 12 ; 40 R would
  // otherwise type F3.
  if (count >= 1 && params[0] != 1 && params[0] != -1) return;
  if (count == 2) modifier = params[1];
  if (count == 3) return;
  if (const KeyRule* r = find(Form::csi, final_byte)) emit(out, with_modifier(*r, modifier));
}

void KeyDecoder::finish_ss3(std::uint8_t final_byte, std::vector<Keystroke>& out) {
  int modifier = 1;
  if (!held_.empty()) {
    // With "1;5" the value goes 1, then 0 at the ';', then 5, so Ctrl is what counts; a lone "5"
    // gives the same.
    modifier = 0;
    for (char c : held_) {
      if (c >= '0' && c <= '9') modifier = modifier * 10 + (c - '0');
      else modifier = 0;  // ESC O 1;5 P and the like: the number after ';' counts
    }
  }
  reset();
  if (const KeyRule* r = find(Form::ss3, final_byte)) emit(out, with_modifier(*r, modifier));
}

// Settles whatever is half read when no more bytes are coming: input that can stand as a key of
// its own is typed, and the rest is dropped. In the ground state nothing is typed.
void KeyDecoder::expire(std::vector<Keystroke>& out) {
  const bool alt_keys = mode_ == Mode::terminal && !paste_;
  switch (state_) {
    case State::ground:
      break;
    case State::escape:
      emit(out, kEscape);
      break;
    case State::csi:
    case State::ss3: {
      // With no parameters, ESC [ or ESC O may be the whole of what was typed. That is Alt+[
      // (0x1A00) or Alt+O (0x1800) live, and two separate keystrokes in a stream or a paste.
      if (!held_.empty()) break;  // cut off after its parameters: dropped
      const std::uint8_t c = state_ == State::csi ? '[' : 'O';
      if (alt_keys) {
        emit(out, bytes().with_alt[c]);
      } else {
        emit(out, kEscape);
        emit(out, bytes().typed[c]);
      }
      break;
    }
    case State::string:
      if (!string_content_) emit(out, bytes().with_alt[introducer_]);  // Alt+P, Alt+X, ...
      break;
    case State::utf8:
      // As with a broken character in byte(), a stream's unfinished bytes are typed as code page
      // values and a terminal's are dropped.
      if (mode_ == Mode::stream) {
        for (char h : held_) emit(out, static_cast<std::uint8_t>(h));
      }
      break;
    case State::csi_linux:
    case State::mouse:
    case State::string_escape:
      break;
  }
  reset();
}

}  // namespace term
