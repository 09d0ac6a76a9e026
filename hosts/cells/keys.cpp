#include "hosts/cells/keys.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "hosts/cells/cp437.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace cells {
namespace {

using K = pc::PcKey;

constexpr pc::Modifiers kNone = pc::kNoModifiers;

// clang-format off
constexpr SequenceRule kRules[] = {
  // name           form             final/number  key                 implied
  {"Up",            Form::csi,       'A',          K::up,              kNone},
  {"Down",          Form::csi,       'B',          K::down,            kNone},
  {"Right",         Form::csi,       'C',          K::right,           kNone},
  {"Left",          Form::csi,       'D',          K::left,            kNone},
  {"Keypad 5",      Form::csi,       'E',          K::keypad_5,        kNone},
  {"Home",          Form::csi,       'H',          K::home,            kNone},
  {"End",           Form::csi,       'F',          K::end,             kNone},
  {"F1",            Form::csi,       'P',          K::f1,              kNone},
  {"F2",            Form::csi,       'Q',          K::f2,              kNone},
  {"F3",            Form::csi,       'R',          K::f3,              kNone},
  {"F4",            Form::csi,       'S',          K::f4,              kNone},
  {"Shift+Tab",     Form::csi,       'Z',          K::tab,             pc::kShift},
  {"Shift+Up",      Form::csi,       'a',          K::up,              pc::kShift},  // rxvt
  {"Shift+Down",    Form::csi,       'b',          K::down,            pc::kShift},
  {"Shift+Right",   Form::csi,       'c',          K::right,           pc::kShift},
  {"Shift+Left",    Form::csi,       'd',          K::left,            pc::kShift},
  {"Up",            Form::ss3,       'A',          K::up,              kNone},
  {"Down",          Form::ss3,       'B',          K::down,            kNone},
  {"Right",         Form::ss3,       'C',          K::right,           kNone},
  {"Left",          Form::ss3,       'D',          K::left,            kNone},
  {"Keypad 5",      Form::ss3,       'E',          K::keypad_5,        kNone},
  {"Home",          Form::ss3,       'H',          K::home,            kNone},
  {"End",           Form::ss3,       'F',          K::end,             kNone},
  {"F1",            Form::ss3,       'P',          K::f1,              kNone},
  {"F2",            Form::ss3,       'Q',          K::f2,              kNone},
  {"F3",            Form::ss3,       'R',          K::f3,              kNone},
  {"F4",            Form::ss3,       'S',          K::f4,              kNone},
  {"Keypad Enter",  Form::ss3,       'M',          K::keypad_enter,    kNone},
  // The keypad in its application mode (DECKPAM, as smkx may set it), NumLock on.
  {"Keypad *",      Form::ss3,       'j',          K::keypad_star,     kNone, true},
  {"Keypad +",      Form::ss3,       'k',          K::keypad_plus,     kNone, true},
  {"Keypad -",      Form::ss3,       'm',          K::keypad_minus,    kNone, true},
  {"Keypad .",      Form::ss3,       'n',          K::keypad_period,   kNone, true},
  {"Keypad /",      Form::ss3,       'o',          K::keypad_slash,    kNone, true},
  {"Keypad 0",      Form::ss3,       'p',          K::keypad_0,        kNone, true},
  {"Keypad 1",      Form::ss3,       'q',          K::keypad_1,        kNone, true},
  {"Keypad 2",      Form::ss3,       'r',          K::keypad_2,        kNone, true},
  {"Keypad 3",      Form::ss3,       's',          K::keypad_3,        kNone, true},
  {"Keypad 4",      Form::ss3,       't',          K::keypad_4,        kNone, true},
  {"Keypad 5",      Form::ss3,       'u',          K::keypad_5,        kNone, true},
  {"Keypad 6",      Form::ss3,       'v',          K::keypad_6,        kNone, true},
  {"Keypad 7",      Form::ss3,       'w',          K::keypad_7,        kNone, true},
  {"Keypad 8",      Form::ss3,       'x',          K::keypad_8,        kNone, true},
  {"Keypad 9",      Form::ss3,       'y',          K::keypad_9,        kNone, true},
  {"Ctrl+Up",       Form::ss3,       'a',          K::up,              pc::kCtrl},  // rxvt
  {"Ctrl+Down",     Form::ss3,       'b',          K::down,            pc::kCtrl},
  {"Ctrl+Right",    Form::ss3,       'c',          K::right,           pc::kCtrl},
  {"Ctrl+Left",     Form::ss3,       'd',          K::left,            pc::kCtrl},
  {"Home",          Form::csi_tilde,  1,           K::home,            kNone},
  {"Insert",        Form::csi_tilde,  2,           K::insert,          kNone},
  {"Delete",        Form::csi_tilde,  3,           K::del,             kNone},
  {"End",           Form::csi_tilde,  4,           K::end,             kNone},
  {"Page Up",       Form::csi_tilde,  5,           K::page_up,         kNone},
  {"Page Down",     Form::csi_tilde,  6,           K::page_down,       kNone},
  {"Home",          Form::csi_tilde,  7,           K::home,            kNone},  // rxvt
  {"End",           Form::csi_tilde,  8,           K::end,             kNone},  // rxvt
  {"F1",            Form::csi_tilde, 11,           K::f1,              kNone},
  {"F2",            Form::csi_tilde, 12,           K::f2,              kNone},
  {"F3",            Form::csi_tilde, 13,           K::f3,              kNone},
  {"F4",            Form::csi_tilde, 14,           K::f4,              kNone},
  {"F5",            Form::csi_tilde, 15,           K::f5,              kNone},
  {"F6",            Form::csi_tilde, 17,           K::f6,              kNone},
  {"F7",            Form::csi_tilde, 18,           K::f7,              kNone},
  {"F8",            Form::csi_tilde, 19,           K::f8,              kNone},
  {"F9",            Form::csi_tilde, 20,           K::f9,              kNone},
  {"F10",           Form::csi_tilde, 21,           K::f10,             kNone},
  {"F11",           Form::csi_tilde, 23,           K::f11,             kNone},
  {"F12",           Form::csi_tilde, 24,           K::f12,             kNone},
  {"F1",            Form::csi_linux, 'A',          K::f1,              kNone},
  {"F2",            Form::csi_linux, 'B',          K::f2,              kNone},
  {"F3",            Form::csi_linux, 'C',          K::f3,              kNone},
  {"F4",            Form::csi_linux, 'D',          K::f4,              kNone},
  {"F5",            Form::csi_linux, 'E',          K::f5,              kNone},
};
// clang-format on

const SequenceRule* find(Form form, int match) {
  for (const SequenceRule& r : kRules) {
    if (r.form == form && r.match == match) return &r;
  }
  return nullptr;
}

// The modifiers of an xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
pc::Modifiers modifiers_of(int parameter) {
  const int bits = parameter > 1 ? parameter - 1 : 0;
  return {(bits & 1) != 0, (bits & 4) != 0, (bits & (2 | 8)) != 0};
}

pc::KeyEvent sequence_event(const SequenceRule& rule, int parameter) {
  const pc::KeyEvent event{rule.key, rule.implied | modifiers_of(parameter)};
  return rule.num_lock ? pc::with_num_lock(event) : event;
}

// The keystroke of a byte below 80h typed alone.
Keystroke typed(std::uint8_t b) {
  const auto key = key_of_byte(b);
  return key ? pc::pc_keystroke(*key) : 0;
}

// The keystroke of a byte below 80h after ESC: Alt with the key the byte stands for. A control
// byte that is Ctrl with a key is no Alt key: ESC and that byte are two keys.
Keystroke with_alt(std::uint8_t b) {
  const auto key = key_of_byte(b);
  if (!key || key->mods.ctrl) return 0;
  return pc::pc_keystroke({key->key, key->mods | pc::kAlt});
}

const Keystroke kEscape = pc::pc_keystroke({K::esc, kNone});
const Keystroke kEnter = pc::pc_keystroke({K::enter, kNone});

void emit(std::vector<Keystroke>& out, Keystroke k) {
  if (k != 0) out.push_back(k);
}

bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

std::span<const SequenceRule> sequence_rules() { return kRules; }

KeyDecoder::KeyDecoder(Mode mode, const Profile& profile) : mode_(mode), charset_(profile.charset) {
  for (const TerminalKey& key : profile.keys) {
    const std::string_view b = key.bytes;
    if (b.size() >= 3 && b[0] == '\x1b' && (b[1] == '[' || b[1] == 'O')) keys_.push_back(key);
  }
}

const TerminalKey* KeyDecoder::terminal_key(std::string_view bytes) const {
  for (const TerminalKey& key : keys_) {
    if (key.bytes == bytes) return &key;
  }
  return nullptr;
}

void KeyDecoder::end_sequence(std::optional<pc::KeyEvent> key, std::vector<Keystroke>& out) {
  const bool alt = alt_;
  alt_ = false;
  if (!key) {
    if (alt) emit(out, kEscape);
    return;
  }
  if (alt) key->mods = key->mods | pc::kAlt;
  emit(out, pc::pc_keystroke(*key));
}

void KeyDecoder::cut_off(std::vector<Keystroke>& out) {
  reset();
  end_sequence(std::nullopt, out);
}

std::optional<pc::KeyEvent> key_of_byte(std::uint8_t b) {
  if (b >= 0x80) return std::nullopt;
  if (b >= 0x20 && b < 0x7F) return pc::key_for_character(b);
  switch (b) {
    case 0x00: return pc::KeyEvent{K::digit_2, pc::kCtrl};
    case 0x08:
    case 0x7F: return pc::KeyEvent{K::backspace, kNone};
    case 0x09: return pc::KeyEvent{K::tab, kNone};
    case 0x0D: return pc::KeyEvent{K::enter, kNone};
    case 0x1B: return pc::KeyEvent{K::esc, kNone};
    case 0x1C: return pc::KeyEvent{K::backslash, pc::kCtrl};
    case 0x1D: return pc::KeyEvent{K::right_bracket, pc::kCtrl};
    case 0x1E: return pc::KeyEvent{K::digit_6, pc::kCtrl};
    case 0x1F: return pc::KeyEvent{K::minus, pc::kCtrl};
    default: break;
  }
  // 01h-1Ah: Ctrl with the letter.
  const auto letter = pc::key_for_character(static_cast<std::uint8_t>('a' + b - 1));
  return pc::KeyEvent{letter->key, pc::kCtrl};
}

void KeyDecoder::feed(std::string_view data, std::uint64_t now_ns, std::vector<Keystroke>& out) {
  for (char c : data) {
    last_byte_ns_ = now_ns;
    byte(static_cast<std::uint8_t>(c), out);
  }
}

std::uint64_t KeyDecoder::deadline() const {
  if (mode_ == Mode::stream) return UINT64_MAX;
  if (state_ == State::ground) return paste_ ? last_byte_ns_ + kPasteTimeoutNs : UINT64_MAX;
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
      if (pending_.empty() && b == '[') {
        state_ = State::csi_linux;
      } else if (b >= 0x20 && b <= 0x3F) {
        if (pending_.size() < 40) {
          pending_.push_back(static_cast<char>(b));
        } else {
          pending_[0] = '!';  // too long to be anything of ours: read it to its end, then drop it
        }
      } else if (is_final(b)) {
        finish_csi(b, out);
      } else {
        cut_off(out);  // not part of a sequence: the sequence was cut off; this byte counts anew
        ground(b, out);
      }
      return;
    case State::csi_linux:
      if (is_final(b)) {
        const char whole[] = {'\x1b', '[', '[', static_cast<char>(b)};
        reset();
        if (const TerminalKey* k = terminal_key(std::string_view(whole, sizeof whole))) {
          end_sequence(pc::KeyEvent{k->key, kNone}, out);
        } else if (const SequenceRule* r = find(Form::csi_linux, b)) {
          end_sequence(sequence_event(*r, 1), out);
        } else {
          end_sequence(std::nullopt, out);
        }
      } else {
        cut_off(out);
        ground(b, out);
      }
      return;
    case State::ss3:
      if (((b >= '0' && b <= '9') || b == ';') && pending_.size() < 8) {
        pending_.push_back(static_cast<char>(b));
      } else if (is_final(b)) {
        finish_ss3(b, out);
      } else {
        cut_off(out);
        ground(b, out);
      }
      return;
    case State::mouse:
      // Three bytes of 32 and up, or, where the terminal encodes coordinates past 95 as UTF-8
      // (mode 1005), three characters of one or two bytes. A byte that continues a UTF-8 lead
      // is part of the report either way: no key starts with one.
      if (mouse_utf8_lead_ && b >= 0x80 && b <= 0xBF) {
        mouse_utf8_lead_ = false;
        if (mouse_left_ == 0) reset();
      } else if (mouse_left_ == 0 || b < 0x20) {  // the report is over: this byte is a key
        reset();
        ground(b, out);
      } else {
        --mouse_left_;
        mouse_utf8_lead_ = b >= 0xC2 && b <= 0xDF;
        if (mouse_left_ == 0 && !mouse_utf8_lead_) reset();
      }
      return;
    case State::string:
      if (b == 0x1B) {
        state_ = State::string_escape;
      } else if (b == 0x07 || b == 0x18 || b == 0x1A) {  // BEL ends an OSC; CAN, SUB cancel
        reset();
      } else {
        string_content_ = true;
      }
      return;
    case State::string_escape:
      if (b == '\\') {
        reset();
      } else {  // ESC without its backslash ends the string and starts something new
        reset();
        state_ = State::escape;
        escaped(b, out);
      }
      return;
    case State::utf8: {
      pending_.push_back(static_cast<char>(b));
      const pc::Utf8Step step = pc::next_utf8(pending_);
      if (!step.complete) return;  // more of the character to come
      if (step.valid) {
        if (auto code = cp437_from_unicode(step.c)) emit(out, pc::keystroke_for_character(*code));
        reset();
        return;
      }
      // This byte makes no character of what came before: that is dropped (a stream takes its
      // bytes as CP437 codes), and this byte counts anew.
      pending_.pop_back();
      if (mode_ == Mode::stream) {
        for (char h : pending_) emit(out, pc::keystroke_for_character(static_cast<std::uint8_t>(h)));
      }
      reset();
      ground(b, out);
      return;
    }
  }
}

void KeyDecoder::ground(std::uint8_t b, std::vector<Keystroke>& out) {
  const bool was_cr = after_cr_;
  after_cr_ = false;
  if (b == 0x1B) {
    state_ = State::escape;
    return;
  }
  if (b >= 0x80 && charset_ == Charset::cp437) {
    if (b != 0xFF) emit(out, pc::keystroke_for_character(b));  // FFh is no character one types
    return;
  }
  if (b >= 0x80 && charset_ == Charset::latin1) {
    if (auto code = cp437_from_unicode(b)) emit(out, pc::keystroke_for_character(*code));
    return;
  }
  if (b >= 0x80) {
    const char lead = static_cast<char>(b);
    if (pc::next_utf8(std::string_view(&lead, 1)).complete) {  // a byte that starts no character
      if (mode_ == Mode::stream) emit(out, pc::keystroke_for_character(b));
      return;
    }
    state_ = State::utf8;
    pending_.assign(1, lead);
    return;
  }
  if (mode_ == Mode::stream || paste_) {  // line ends are Enter, CR LF once
    if (b == 0x0D) {
      after_cr_ = true;
      emit(out, kEnter);
      return;
    }
    if (b == 0x0A) {
      if (!was_cr) emit(out, kEnter);
      return;
    }
  }
  emit(out, typed(b));
}

void KeyDecoder::escaped(std::uint8_t b, std::vector<Keystroke>& out) {
  pending_.clear();
  if (b == '[') {
    state_ = State::csi;
    return;
  }
  if (b == 'O') {
    state_ = State::ss3;
    return;
  }
  if (alt_) {  // ESC ESC and no sequence: the first ESC was the key; the second counts anew
    alt_ = false;
    emit(out, kEscape);
  }
  const bool plain_escape = mode_ == Mode::stream || paste_;
  if (!plain_escape) {
    if (b == 'P' || b == ']' || b == '_') {  // DCS, OSC, APC: replies come as these
      state_ = State::string;
      introducer_ = b;
      string_content_ = false;
      return;
    }
    if (b == 0x1B) {  // Alt with the key whose sequence follows, or the Escape key
      alt_ = true;
      return;
    }
    if (const Keystroke alt = with_alt(b); alt != 0) {
      emit(out, alt);
      state_ = State::ground;
      return;
    }
  }
  emit(out, kEscape);
  state_ = State::ground;
  ground(b, out);
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<Keystroke>& out) {
  // The terminal's own keys first, as the whole sequence.
  const std::string whole = "\x1b[" + pending_ + static_cast<char>(final_byte);
  if (const TerminalKey* k = terminal_key(whole)) {
    reset();
    end_sequence(pc::KeyEvent{k->key, kNone}, out);
    return;
  }
  // Parameters: numbers separated by ';' (sub-parameters after ':' are ignored). A leading
  // '<', '=', '>' or '?' or any intermediate byte marks a reply or a report, never a key.
  bool plain = true;
  std::array<int, 4> params{};
  int count = 0;
  int value = -1;
  bool sub = false;
  for (char ch : pending_) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c >= '0' && c <= '9') {
      if (!sub) value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 99999) value = 99999;
    } else if (c == ';') {
      if (count < 4) params[count] = value;
      ++count;
      value = -1;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else {
      plain = false;
    }
  }
  if (!pending_.empty()) {
    if (count < 4) params[count] = value;
    ++count;
  }
  // Answers to what was asked at the start: DECRPM "? 2026 ; Ps $ y", primary attributes "? ... c".
  if (!plain && !pending_.empty() && pending_[0] == '?') {
    if (final_byte == 'c') attributes_reported_ = true;
    if (final_byte == 'y' && count == 2 && params[0] == 2026 && pending_.back() == '$') sync_report_ = params[1];
  }
  reset();
  end_sequence(plain && count <= 3 ? csi_key(final_byte, params, count) : std::nullopt, out);
}

std::optional<pc::KeyEvent> KeyDecoder::csi_key(std::uint8_t final_byte, const std::array<int, 4>& params, int count) {
  if (final_byte == '~' && count == 1 && params[0] == 200) {
    paste_ = true;
    return std::nullopt;
  }
  if (final_byte == '~' && count == 1 && params[0] == 201) {
    paste_ = false;
    return std::nullopt;
  }
  if (final_byte == 'M' && count == 0 && mode_ == Mode::terminal) {
    state_ = State::mouse;  // X10 mouse report: three raw bytes follow
    mouse_left_ = 3;
    mouse_utf8_lead_ = false;
    return std::nullopt;
  }
  if (final_byte == '~' || final_byte == '^' || final_byte == '@') {
    if (count == 0 || count > 2 || params[0] < 0) return std::nullopt;
    int modifier = count == 2 ? params[1] : 1;
    if (final_byte == '^') modifier = 5;  // rxvt: Ctrl
    if (final_byte == '@') modifier = 6;  // rxvt: Ctrl+Shift
    if (const SequenceRule* r = find(Form::csi_tilde, params[0])) return sequence_event(*r, modifier);
    return std::nullopt;
  }
  // ESC [ X, ESC [ 1 X or ESC [ 1 ; m X. Anything else with this final (a cursor report, a
  // cursor movement echoed back) is not a key.
  int modifier = 1;
  if (count >= 1 && params[0] != 1 && params[0] != -1) return std::nullopt;
  if (count == 2) modifier = params[1];
  if (count == 3) return std::nullopt;
  if (const SequenceRule* r = find(Form::csi, final_byte)) return sequence_event(*r, modifier);
  return std::nullopt;
}

void KeyDecoder::finish_ss3(std::uint8_t final_byte, std::vector<Keystroke>& out) {
  const std::string whole = "\x1bO" + pending_ + static_cast<char>(final_byte);
  int modifier = 1;
  if (!pending_.empty()) {
    modifier = 0;
    for (char c : pending_) {
      if (c >= '0' && c <= '9') modifier = modifier * 10 + (c - '0');
      else modifier = 0;  // ESC O 1;5 P and the like: the number after ';' counts
    }
  }
  reset();
  if (const TerminalKey* k = terminal_key(whole)) {
    end_sequence(pc::KeyEvent{k->key, kNone}, out);
  } else if (const SequenceRule* r = find(Form::ss3, final_byte)) {
    end_sequence(sequence_event(*r, modifier), out);
  } else {
    end_sequence(std::nullopt, out);
  }
}

void KeyDecoder::expire(std::vector<Keystroke>& out) {
  const bool alt_keys = mode_ == Mode::terminal && !paste_;
  // An ESC before what is cut off here was the Escape key.
  if (alt_) emit(out, kEscape);
  alt_ = false;
  switch (state_) {
    case State::ground:
      paste_ = false;  // a paste whose end never came
      break;
    case State::escape:
      emit(out, kEscape);
      break;
    case State::csi:
    case State::ss3: {
      if (!pending_.empty()) break;  // cut off after its parameters: dropped
      const std::uint8_t c = state_ == State::csi ? '[' : 'O';
      if (alt_keys) {
        emit(out, with_alt(c));
      } else {
        emit(out, kEscape);
        emit(out, typed(c));
      }
      break;
    }
    case State::string:
      if (!string_content_) emit(out, with_alt(introducer_));  // Alt+P, Alt+X, ...
      break;
    case State::utf8:
      if (mode_ == Mode::stream) {
        for (char h : pending_) emit(out, pc::keystroke_for_character(static_cast<std::uint8_t>(h)));
      }
      break;
    case State::csi_linux:
    case State::mouse:
    case State::string_escape:
      break;
  }
  reset();
}

}  // namespace cells
