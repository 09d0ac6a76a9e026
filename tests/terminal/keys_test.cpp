// The key decoder and the code page, as tables of what a terminal sends and what the PC gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hosts/cells/cp437.h"
#include "hosts/cells/keys.h"
#include "hosts/cells/profile.h"

namespace {

using cells::Keystroke;
using cells::KeyDecoder;

// Chunks arrive one after another, each a read from the terminal; an empty chunk means the
// timeout passes before the next one (a paste's own, when one is under way).
std::vector<Keystroke> decode(const std::vector<std::string>& chunks,
                              KeyDecoder::Mode mode = KeyDecoder::Mode::terminal,
                              const cells::Profile& profile = cells::Profile()) {
  KeyDecoder decoder(mode, profile);
  std::vector<Keystroke> out;
  // Time here is only a number handed to the decoder, so a timeout takes no real waiting.
  std::uint64_t t = 1'000'000'000;
  for (const std::string& chunk : chunks) {
    // An empty chunk is never fed, so a table cannot use one to stand for a read of no bytes.
    if (chunk.empty()) {
      t += cells::kSequenceTimeoutNs;
      // An open paste with nothing held has a deadline of its own, which may lie beyond one
      // sequence timeout, so the clock jumps to it. With a lone ESC held inside the paste the
      // decoder is not idle: only the sequence timeout passes, the ESC is settled and the paste
      // stays open, which is why the line feed after it still comes out as Enter (0x1C0D) and not
      // as Ctrl-J (0x240A).
      if (decoder.in_paste() && decoder.idle()) t = std::max(t, decoder.deadline());
      // With nothing held and no paste open the deadline is UINT64_MAX and this fails, so in a
      // terminal table an empty chunk may stand only where something is really pending. Stream
      // mode is not held to this.
      if (mode == KeyDecoder::Mode::terminal) {
        EXPECT_LE(decoder.deadline(), t);
      }
      // expire() is given no time and settles what is held there and then; the check above is what
      // shows that its moment had come.
      decoder.expire(out);
      continue;
    }
    decoder.feed(chunk, t, out);
    // Reads are 1 ms apart. A lone ESC read at t0 is due at t0 + kSequenceTimeoutNs, and an empty
    // chunk after it looks 1 ms later than that, so it has expired.
    t += 1'000'000;
  }
  return out;
}

// One row of a table, used for both the Terminal and the Stream suite. A keystroke is a PC BIOS
// key word: the scan code in the high byte and the character in the low one, so 'a' is 0x1E61,
// while a key without a character, such as Up (0x4800), has a low byte of 0. Characters with no
// key of their own have scan code 0, as 0x0082 for e acute.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<Keystroke> keys;
};

// gtest finds this by the argument's namespace, so it has to stay beside Case; without it a
// failure would print the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The fixture holds nothing. Its name ties a table to the TEST_P that runs it, so the rows for
// terminal mode and those for stream mode stay apart though they share a type.
class Terminal : public testing::TestWithParam<Case> {};

TEST_P(Terminal, Decodes) {
  const Case& c = GetParam();
  // The whole list is compared, so a keystroke too many, one missing or two in the wrong order all
  // fail.
  EXPECT_EQ(decode(c.chunks), c.keys);
}

// Put after a sequence that must give no key, it shows two things at once: that the sequence gave
// nothing, and that it did not swallow the key behind it.
const Keystroke a = 0x1E61;

// A modifier parameter is 1 plus a bit each for Shift (1), Alt (2) and Ctrl (4): ESC [ 1;5 C is 1
// + 4, Ctrl+Right, 0x7400. Literals are split, as in "\x07" "a", because a hex escape takes every
// hex digit after it and would swallow the a. The NUL byte needs std::string(1, '\0'), since a
// literal would end at it and become the empty chunk that means a timeout. Row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, Terminal,
    testing::Values(
        // The typewriter block.
        Case{"letters", {"aZ"}, {0x1E61, 0x2C5A}},
        Case{"digits_and_symbols", {"1!-_ "}, {0x0231, 0x0221, 0x0C2D, 0x0C5F, 0x3920}},
        Case{"enter", {"\r"}, {0x1C0D}},
        Case{"backspace_as_del", {"\x7f"}, {0x0E08}},
        Case{"backspace_as_bs", {"\x08"}, {0x0E08}},
        Case{"tab", {"\t"}, {0x0F09}},
        Case{"ctrl_c_is_key_3", {"\x03"}, {0x2E03}},
        Case{"ctrl_j_is_line_feed", {"\n"}, {0x240A}},
        Case{"ctrl_at_is_extended_3", {std::string(1, '\0')}, {0x0300}},
        Case{"ctrl_g", {"\x07"}, {0x2207}},
        // ESC: alone by timeout, Alt as a prefix.
        Case{"lone_escape", {"\x1b", ""}, {0x011B}},
        Case{"two_escapes", {"\x1b\x1b", ""}, {0x011B, 0x011B}},
        Case{"escape_then_key_later", {"\x1b", "", "a"}, {0x011B, a}},
        Case{"alt_letter", {"\x1bx", "\x1bX", "\x1b_", ""}, {0x2D00, 0x2D00, 0x8200}},
        Case{"alt_digits", {"\x1b" "1", "\x1b" "0"}, {0x7800, 0x8100}},
        Case{"alt_backspace", {"\x1b\x7f", "\x1b\x08"}, {0x0E00, 0x0E00}},
        Case{"escape_before_a_control", {"\x1b\x01"}, {0x011B, 0x1E01}},
        Case{"alt_bracket_by_timeout", {"\x1b[", ""}, {0x1A00}},
        Case{"alt_o_by_timeout", {"\x1bO", ""}, {0x1800}},
        Case{"alt_p_by_timeout", {"\x1bP", ""}, {0x1900}},
        // Cursor and editing keys, CSI and SS3, with modifiers.
        Case{"arrows_csi", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {0x4800, 0x5000, 0x4D00, 0x4B00}},
        Case{"arrows_ss3", {"\x1bOA\x1bOD"}, {0x4800, 0x4B00}},
        Case{"ctrl_right", {"\x1b[1;5C"}, {0x7400}},
        Case{"alt_left", {"\x1b[1;3D"}, {0x9B00}},
        Case{"shift_up_is_up", {"\x1b[1;2A"}, {0x4800}},
        Case{"home_end", {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH"},
             {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700}},
        Case{"insert_delete_pages", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {0x5200, 0x5300, 0x4900, 0x5100}},
        Case{"ctrl_delete", {"\x1b[3;5~"}, {0x9300}},
        Case{"ctrl_page_up_rxvt", {"\x1b[5^"}, {0x8400}},
        Case{"ctrl_up_rxvt", {"\x1bOa"}, {0x8D00}},
        Case{"f1_to_f4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        Case{"f1_vt220", {"\x1b[11~"}, {0x3B00}},
        Case{"f1_linux", {"\x1b[[A\x1b[[E"}, {0x3B00, 0x3F00}},
        Case{"shift_f1", {"\x1b[1;2P"}, {0x5400}},
        Case{"f5_f10_f12", {"\x1b[15~\x1b[21~\x1b[24~"}, {0x3F00, 0x4400, 0x8600}},
        Case{"ctrl_f12_alt_f5", {"\x1b[24;5~\x1b[15;3~"}, {0x8A00, 0x6C00}},
        Case{"back_tab", {"\x1b[Z"}, {0x0F00}},
        Case{"keypad_enter", {"\x1bOM"}, {0x1C0D}},
        Case{"split_over_reads", {"\x1b", "[", "1;5", "C"}, {0x7400}},
        // UTF-8 to CP437.
        Case{"utf8_letters", {"\xc3\xa9\xc3\xbc"}, {0x0082, 0x0081}},
        Case{"utf8_box_and_dot", {"\xe2\x96\x88\xc2\xb7"}, {0x00DB, 0x00FA}},
        Case{"utf8_control_picture", {"\xe2\x98\xba"}, {0x0001}},
        Case{"utf8_split_over_reads", {"\xc3", "\xa9"}, {0x0082}},
        Case{"utf8_missing_from_cp437", {"\xe2\x82\xac" "a"}, {a}},
        Case{"heart_picture_is_no_ctrl_c", {"\xe2\x99\xa5" "a"}, {a}},
        // Invalid UTF-8 does not eat what follows.
        Case{"utf8_cut_by_ascii", {"\xc3" "a"}, {a}},
        Case{"utf8_cut_by_timeout", {"\xe2\x96", "", "a"}, {a}},
        Case{"utf8_stray_bytes", {"\xff\x80\xbf" "a"}, {a}},
        Case{"utf8_overlong", {"\xe0\x80\x80" "a"}, {a}},
        Case{"utf8_surrogate", {"\xed\xa0\x80" "a"}, {a}},
        Case{"utf8_impossible_beginnings", {"\xe0\x80", "a\xed\xa0", "a\xf4\x90", "a\xc0", "a"}, {a, a, a, a}},
        Case{"utf8_cut_by_escape", {"\xc3\x1b[A"}, {0x4800}},
        // Bracketed paste: typed, line ends as Enter.
        Case{"paste", {"\x1b[200~ab\r\ncd\ne\x1b[201~"}, {0x1E61, 0x3062, 0x1C0D, 0x2E63, 0x2064, 0x1C0D, 0x1265}},
        Case{"paste_marker_split", {"\x1b[20", "0~a\n\x1b[2", "01~\n"}, {a, 0x1C0D, 0x240A}},
        // A paste whose end never comes is over a second after its last byte: Alt+x and Ctrl-J.
        Case{"paste_without_end", {"\x1b[200~a\n", "", "\x1bx\n"}, {a, 0x1C0D, 0x2D00, 0x240A}},
        Case{"paste_goes_on_after_a_lone_escape", {"\x1b[200~\x1b", "", "\n\x1b[201~"}, {0x011B, 0x1C0D}},
        // Never keys: mouse, focus, replies, control strings. What follows them arrives.
        Case{"mouse_x10", {"\x1b[M !!a"}, {a}},
        Case{"mouse_x10_past_column_95", {"\x1b[M \xff\x90" "a"}, {a}},
        Case{"mouse_x10_high_byte_then_key", {"\x1b[M !\xc3" "a"}, {a}},
        Case{"mouse_utf8", {"\x1b[M \xc3\xbf!a"}, {a}},
        Case{"mouse_utf8_in_two_reads", {"\x1b[M \xc3", "\x80!", "\xc3\xa9"}, {0x0082}},
        Case{"mouse_utf8_cut_by_timeout", {"\x1b[M !\xc3", "", "a"}, {a}},
        Case{"mouse_sgr", {"\x1b[<0;10;5Ma\x1b[<0;10;5m"}, {a}},
        Case{"mouse_urxvt", {"\x1b[32;10;5Ma"}, {a}},
        Case{"focus", {"\x1b[I\x1b[Oa"}, {a}},
        Case{"device_attributes", {"\x1b[?62;22ca"}, {a}},
        Case{"cursor_report", {"\x1b[12;40Ra"}, {a}},
        Case{"mode_report", {"\x1b[?2026;2$ya"}, {a}},
        Case{"osc_bel", {"\x1b]11;rgb:0000/0000/0000\x07" "a"}, {a}},
        Case{"osc_st", {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\a"}, {a}},
        Case{"dcs", {"\x1bP>|xterm(380)\x1b\\a"}, {a}},
        Case{"kitty_flags", {"\x1b[?1ua"}, {a}},
        // Cut-off sequences.
        Case{"csi_cut_by_timeout", {"\x1b[1;", "", "a"}, {a}},
        Case{"csi_cut_by_enter", {"\x1b[1\rx"}, {0x1C0D, 0x2D78}},
        Case{"csi_cut_by_escape", {"\x1b[1\x1b[A"}, {0x4800}},
        Case{"csi_too_long", {"\x1b[" + std::string(300, '1') + "ma"}, {a}},
        Case{"ss3_cut_by_timeout", {"\x1bO5", "", "a"}, {a}},
        Case{"mouse_cut_by_control", {"\x1b[M \r"}, {0x1C0D}},
        Case{"string_cut_by_timeout", {"\x1b]11;", "", "a"}, {a}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- Keys as the terminal's entry names them, and an ESC before a key's sequence ----

// The profile of a terminal whose entry is installed here.
cells::Profile profile_of(const char* term) {
  // The facts are filled in by hand, so the TERM of whoever runs the tests plays no part.
  cells::TerminalFacts facts;
  facts.codeset = "UTF-8";
  facts.term = term;
  facts.terminfo = cells::find_terminfo(term, nullptr, nullptr, nullptr);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // give. The table below calls it while gtest generates the parameters, outside any test body.
  EXPECT_TRUE(facts.terminfo.has_value()) << term;
  return cells::profile_from(facts);
}

// An entry whose Delete is ESC [ P and Insert ESC [ L (aixterm's, and what st sends for Delete
// outside keypad mode), where the grammar alone reads F1 and nothing.
cells::Profile delete_as_csi_p() {
  // No installed entry is needed for this one; what is not set here keeps the default profile's
  // value.
  cells::Profile p;
  p.keys = {{pc::PcKey::del, "\x1b[P"}, {pc::PcKey::insert, "\x1b[L"}};
  return p;
}

// A row as in Case, with the profile the decoder is built with for all of its chunks. The profile
// is held by value, so a row depends on nothing that must outlive it.
struct TerminalCase {
  const char* name;
  cells::Profile profile;
  std::vector<std::string> chunks;
  std::vector<Keystroke> keys;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

// The rows run as the suite Keys/TerminalKeys. The plain TEST named TerminalKeys further down is a
// separate suite and does not use this fixture.
class TerminalKeys : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalKeys, Decodes) {
  const TerminalCase& c = GetParam();
  EXPECT_EQ(decode(c.chunks, KeyDecoder::Mode::terminal, c.profile), c.keys);
}

// Alt+Delete has a scan code of its own (A3h against 53h), so it can be told from Delete although
// both have 0 as their character.
constexpr Keystroke kEsc = 0x011B, kDelete = 0x5300, kAltDelete = 0xA300, kF1 = 0x3B00;

// A key named by the entry wins over the grammar, but only for its exact bytes: ESC [ P is Delete
// there, while ESC [ 1;2 P falls to the grammar as Shift+F1. An ESC before a sequence means Alt
// only if that sequence is a key; otherwise it is the Escape key and the rest is read by itself.
// Of three ESCs before [A the first is Escape and the other two make Alt+Up, 0x9800. In the
// application keypad's row the final byte is the character plus 40h: p (70h) gives '0' (30h) and M
// (4Dh) gives Enter (0Dh).
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeys,
    testing::Values(
        // st: keypad mode on (smkx) and Delete as its entry's kdch1.
        TerminalCase{"st_delete", profile_of("st-256color"), {"\x1b[3~"}, {kDelete}},
        TerminalCase{"csi_p_is_delete_where_the_entry_says", delete_as_csi_p(), {"\x1b[P\x1b[L"}, {kDelete, 0x5200}},
        TerminalCase{"csi_p_is_f1_where_nothing_says", cells::Profile(), {"\x1b[P"}, {kF1}},
        TerminalCase{"alt_delete_csi_p", delete_as_csi_p(), {"\x1b\x1b[P"}, {kAltDelete}},
        TerminalCase{"entry_keys_in_a_cut_read", delete_as_csi_p(), {"\x1b[", "P"}, {kDelete}},
        TerminalCase{"modifiers_still_by_the_grammar", delete_as_csi_p(), {"\x1b[1;2P"}, {0x5400}},
        // rxvt-unicode: Alt is an ESC before the key's sequence.
        TerminalCase{"urxvt_alt_f1_to_f12", profile_of("rxvt-unicode-256color"),
                     {"\x1b\x1b[11~\x1b\x1b[12~\x1b\x1b[15~\x1b\x1b[21~\x1b\x1b[23~\x1b\x1b[24~"},
                     {0x6800, 0x6900, 0x6C00, 0x7100, 0x8B00, 0x8C00}},
        TerminalCase{"urxvt_alt_cursor_and_editing", profile_of("rxvt-unicode-256color"),
                     {"\x1b\x1b[A\x1b\x1b[7~\x1b\x1b[3~\x1b\x1bOA"}, {0x9800, 0x9700, kAltDelete, 0x9800}},
        TerminalCase{"alt_over_two_reads", cells::Profile(), {"\x1b\x1b", "[11~"}, {0x6800}},
        TerminalCase{"two_escapes_alone", cells::Profile(), {"\x1b\x1b", ""}, {kEsc, kEsc}},
        TerminalCase{"escape_then_alt_letter", cells::Profile(), {"\x1b\x1bx"}, {kEsc, 0x2D00}},
        TerminalCase{"three_escapes_and_up", cells::Profile(), {"\x1b\x1b\x1b[A"}, {kEsc, 0x9800}},
        TerminalCase{"escape_then_alt_bracket", cells::Profile(), {"\x1b\x1b[", ""}, {kEsc, 0x1A00}},
        TerminalCase{"escape_before_no_key", cells::Profile(), {"\x1b\x1b[Ia"}, {kEsc, a}},
        TerminalCase{"escape_before_a_paste", cells::Profile(), {"\x1b\x1b[200~a\r\x1b[201~"}, {kEsc, a, 0x1C0D}},
        TerminalCase{"escape_before_a_cut_sequence", cells::Profile(), {"\x1b\x1b[1;", "", "a"}, {kEsc, a}},
        TerminalCase{"escape_before_a_sequence_cut_by_enter", cells::Profile(), {"\x1b\x1b[1\r"}, {kEsc, 0x1C0D}},
        TerminalCase{"escape_before_a_mouse_report", cells::Profile(), {"\x1b\x1b[M !!a"}, {kEsc, a}},
        // The keypad in application mode (smkx), NumLock on: its digits and signs.
        TerminalCase{"application_keypad", cells::Profile(), {"\x1bOp\x1bOy\x1bOn\x1bOk\x1bOm\x1bOj\x1bOo\x1bOM"},
                     {0x5230, 0x4939, 0x532E, 0x4E2B, 0x4A2D, 0x372A, 0x352F, 0x1C0D}}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// What the entries installed here say of their keys and keypad.
TEST(TerminalKeys, AsTheSystemsEntriesNameThem) {
  // All four entries must be installed where this runs; profile_of reports one that is missing.
  const cells::Profile st = profile_of("st-256color"), urxvt = profile_of("rxvt-unicode-256color"),
                       console = profile_of("linux"), ansi = profile_of("ansi");
  // ESC [ ? 1 h asks for application cursor keys and ESC = for the application keypad; the string
  // for leaving has to undo both.
  EXPECT_EQ(st.keypad_on, "\x1b[?1h\x1b=");
  EXPECT_EQ(st.keypad_off, "\x1b[?1l\x1b>");
  EXPECT_EQ(urxvt.keypad_on, "\x1b=");
  // This entry has no keypad strings, and the profile leaves them empty instead of putting in a
  // default.
  EXPECT_TRUE(console.keypad_on.empty() && console.keypad_off.empty());
  // Key and bytes must match as a pair, so the right key with other bytes does not count.
  const auto has = [](const cells::Profile& p, pc::PcKey key, const std::string& bytes) {
    return std::find(p.keys.begin(), p.keys.end(), cells::TerminalKey{key, bytes}) != p.keys.end();
  };
  EXPECT_TRUE(has(st, pc::PcKey::del, "\x1b[3~"));
  EXPECT_TRUE(has(st, pc::PcKey::f1, "\x1bOP"));
  EXPECT_TRUE(has(urxvt, pc::PcKey::f1, "\x1b[11~"));
  EXPECT_TRUE(has(urxvt, pc::PcKey::home, "\x1b[7~"));
  EXPECT_TRUE(has(console, pc::PcKey::f1, "\x1b[[A"));
  EXPECT_TRUE(has(ansi, pc::PcKey::insert, "\x1b[L"));
  // For a profile made from just an entry and a codeset, the keypad strings are all there is to
  // switch on and off. A mode added for every terminal would show up here.
  EXPECT_EQ(cells::modes_on(st), st.keypad_on);
  EXPECT_EQ(cells::modes_off(st), st.keypad_off);
  // Keys of a single byte are that byte's everywhere: none is taken from an entry.
  for (const cells::Profile* p : {&st, &urxvt, &console, &ansi}) {
    // The bound is 3 and not 2 because ESC with one byte after it is how Alt with a key arrives:
    // "\x1bx" is Alt+x, and an entry's key of that length would take it over.
    for (const cells::TerminalKey& k : p->keys) EXPECT_GE(k.bytes.size(), 3u) << k.bytes;
  }
}

class Stream : public testing::TestWithParam<Case> {};

TEST_P(Stream, Decodes) {
  const Case& c = GetParam();
  EXPECT_EQ(decode(c.chunks, KeyDecoder::Mode::stream), c.keys);
}

// Here both LF and CR LF are a single Enter, where a terminal's LF is Ctrl-J. Bytes that are not
// valid UTF-8 are taken as CP437 codes and not dropped: E0 80 gives 0x00E0 and 0x0080, which
// terminal mode swallows. ESC followed by a letter is two keys, yet a whole sequence such as ESC [
// A is still Up.
INSTANTIATE_TEST_SUITE_P(
    Keys, Stream,
    testing::Values(
        Case{"line_ends_are_enter", {"a\nb\r\nc\r"}, {a, 0x1C0D, 0x3062, 0x1C0D, 0x2E63, 0x1C0D}},
        Case{"utf8", {"\xc3\xa9"}, {0x0082}},
        Case{"cp437_bytes", {"\x82\xfa"}, {0x0082, 0x00FA}},
        Case{"malformed_utf8_as_cp437", {"\xe0\x80" "a\xed\xa0\x80"}, {0x00E0, 0x0080, a, 0x00ED, 0x00A0, 0x0080}},
        Case{"escape_is_no_alt", {"\x1b" "a"}, {0x011B, a}},
        Case{"sequences_still_keys", {"\x1b[A"}, {0x4800}},
        Case{"escape_at_the_end", {"\x1b", ""}, {0x011B}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KeyDecoder, EveryByteBelow128IsOneKeystroke) {
  for (int b = 0; b < 128; ++b) {
    // ESC alone is no finished key: it is held until more bytes or the timeout decide what it is.
    if (b == 0x1B) continue;
    KeyDecoder decoder;
    std::vector<Keystroke> out;
    decoder.feed(std::string(1, static_cast<char>(b)), 0, out);
    ASSERT_EQ(out.size(), 1u) << "byte " << b;
    // The key must come out of the read itself, with nothing left waiting for a timeout.
    EXPECT_TRUE(decoder.idle());
    const int ch = out[0] & 0xFF;
    // Terminals send either 7Fh or 08h for Backspace; both have to end up as character 8.
    if (b == 0x7F) {
      EXPECT_EQ(ch, 8);
    } else if (b != 0) {
      EXPECT_EQ(ch, b) << "byte " << b;
    }
  }
}

// A UTF-8 beginning that no more bytes can make a character of is not held for them.
TEST(KeyDecoder, HoldsOnlyWhatCanStillBeACharacter) {
  // After E0 the next byte must be A0h or more (less is overlong), after ED below A0h (the rest
  // are surrogates), after F0 90h or more, and after F4 below 90h (the rest lie past U+10FFFF).
  // C0, C1 and F5 begin no character, and 80 only continues one. Such bytes are dropped at once
  // and silently.
  for (const std::string bytes : {"\xe0\x80", "\xed\xa0", "\xf0\x8f", "\xf4\x90", "\xc0", "\xc1", "\xf5", "\x80"}) {
    KeyDecoder decoder;
    std::vector<Keystroke> out;
    decoder.feed(bytes, 0, out);
    EXPECT_TRUE(decoder.idle()) << testing::PrintToString(bytes);
    EXPECT_TRUE(out.empty()) << testing::PrintToString(bytes);
  }
  // The same limits from the inside: E0 A0 can still become U+0800, ED 9F U+D7FF, F0 90 U+10000
  // and F4 8F BF U+10FFFF, so these must be held.
  for (const std::string bytes : {"\xc2", "\xe0\xa0", "\xed\x9f", "\xf0\x90", "\xf4\x8f\xbf"}) {
    KeyDecoder decoder;
    std::vector<Keystroke> out;
    decoder.feed(bytes, 0, out);
    EXPECT_FALSE(decoder.idle()) << testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, OneRulePerSequence) {
  std::set<std::pair<int, int>> sequences;
  for (const cells::SequenceRule& r : cells::sequence_rules()) {
    // insert() says false for a pair already in the set, so the failure names the later of two
    // rules that claim the same form and match.
    EXPECT_TRUE(sequences.insert({static_cast<int>(r.form), r.match}).second) << r.name;
  }
}

// The answers to what is asked at the start are no keys, but are kept.
TEST(KeyDecoder, KeepsTheAnswersAboutSynchronizedOutput) {
  // A report of -1 means that no answer about mode 2026 came, which is not the same as an answer
  // of 0. The attributes flag is separate: a terminal may answer that query and stay silent about
  // the mode, as in the fourth row.
  const struct {
    const char* bytes;
    int report;
    bool attributes;
  } cases[] = {
      {"", -1, false},
      {"\x1b[?2026;2$y", 2, false},
      {"\x1b[?2026;0$y\x1b[?62;22c", 0, true},
      {"\x1b[?1;2c", -1, true},
      {"\x1b[?25;1$y\x1b[2026;1$y\x1b[?2026;1y", -1, false},  // another mode; no '?'; no '$'
      {"\x1b[?2026;4$ya", 4, false},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    std::vector<Keystroke> out;
    decoder.feed(c.bytes, 0, out);
    EXPECT_EQ(decoder.sync_report(), c.report) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(decoder.attributes_reported(), c.attributes) << testing::PrintToString(std::string(c.bytes));
    // Only the last row has a key, the a behind its report. Replies that are not kept, such as the
    // one for mode 25, must still be swallowed and not typed.
    EXPECT_EQ(out.size(), std::string(c.bytes).ends_with("a") ? 1u : 0u);
  }
}

TEST(KeyDecoder, DeadlineOnlyWhileSomethingIsHeld) {
  KeyDecoder decoder;
  std::vector<Keystroke> out;
  // UINT64_MAX stands for no deadline, so a caller can compare it with the clock without a special
  // case.
  EXPECT_EQ(decoder.deadline(), UINT64_MAX);
  decoder.feed("\x1b", 5'000, out);
  // The deadline is a point on the caller's clock, counted from the time given to feed(), not a
  // length of time.
  EXPECT_EQ(decoder.deadline(), 5'000 + cells::kSequenceTimeoutNs);
  // The rest of the sequence arrives in time, so the held ESC becomes part of Up and must not also
  // come out as Escape.
  decoder.feed("[A", 6'000, out);
  EXPECT_EQ(decoder.deadline(), UINT64_MAX);
  EXPECT_EQ(out, std::vector<Keystroke>{0x4800});
}

// ---- The code page ----

TEST(Cp437, GlyphsOfKnownCodes) {
  // Codes below 20h have pictures on a PC screen, so 0Ah is a glyph here and no line feed. 00h and
  // FFh look blank and both map to the plain space.
  const std::pair<int, char32_t> cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x03, U'♥'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'},
      {0x1B, U'←'}, {0x20, U' '}, {0x41, U'A'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'},
      {0xB0, U'░'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'}, {0xFA, U'·'},
      {0xFE, U'■'}, {0xFF, U' '}};
  for (const auto& [code, glyph] : cases) {
    EXPECT_EQ(cells::cp437_glyph(static_cast<std::uint8_t>(code)), glyph) << "code " << code;
  }
}

TEST(Cp437, NoGlyphIsAControl) {
  for (int code = 0; code < 256; ++code) {
    const char32_t g = cells::cp437_glyph(static_cast<std::uint8_t>(code));
    // A control character written to a terminal would be obeyed and not drawn, so the ranges below
    // 20h, 7Fh and 80h to 9Fh are all ruled out.
    EXPECT_TRUE(g >= 0x20 && g != 0x7F && !(g >= 0x80 && g < 0xA0)) << "code " << code;
  }
}

TEST(Cp437, EveryGlyphTypesItsCodeBack) {
  // 00h and FFh are left out because their glyph is the space, which types back as 20h.
  for (int code = 1; code < 0xFF; ++code) {
    const auto back = cells::cp437_from_unicode(cells::cp437_glyph(static_cast<std::uint8_t>(code)));
    // Typed as characters these codes would be taken for Ctrl-C, Backspace and Enter, so pasting a
    // heart must not break off or submit anything. The other pictures, such as code 1, do type
    // their code.
    if (code == 3 || code == 8 || code == 13) {
      EXPECT_FALSE(back.has_value()) << "code " << code << " would act as a key";
    } else {
      // ASSERT, because the next line reads the optional and must not be reached when it is empty.
      ASSERT_TRUE(back.has_value()) << "code " << code;
      EXPECT_EQ(*back, code);
    }
  }
  // These two go one way only: the no-break space gives FFh, whose glyph is a plain space, and
  // Greek beta shares E1h with the sharp s that is its glyph.
  EXPECT_EQ(cells::cp437_from_unicode(U'\u00A0'), 0xFF);
  EXPECT_EQ(cells::cp437_from_unicode(U'\u03B2'), 0xE1);
  EXPECT_FALSE(cells::cp437_from_unicode(U'€').has_value());
}

TEST(Cp437, Utf8Encoding) {
  std::string s;
  // One character for each UTF-8 length, from one byte to four. The last is not in CP437, so the
  // encoder is tested beyond what the code page needs.
  for (char32_t c : {U'a', U'é', U'█', U'\U0001F600'}) cells::append_utf8(s, c);
  EXPECT_EQ(s, "a\xc3\xa9\xe2\x96\x88\xf0\x9f\x98\x80");
}

}  // namespace

namespace {

// Bytes from 80h on, in each character set a terminal may type in.
TEST(CharacterSets, HighBytesAreTheTerminalsCharacters) {
  // The expected keystrokes come from the platform's own function, so these rows test which code a
  // byte stands for and not how a code is packed into a keystroke.
  const auto typed = [](std::uint8_t code) { return pc::keystroke_for_character(code); };
  const struct {
    const char* name;
    cells::Charset charset;
    std::string bytes;
    std::vector<Keystroke> keys;
  } cases[] = {
      {"utf8 e acute", cells::Charset::utf8, "\xc3\xa9", {typed(0x82)}},
      {"ascii takes utf8 too", cells::Charset::ascii, "\xc3\xa9", {typed(0x82)}},
      {"latin1 e acute", cells::Charset::latin1, "\xe9", {typed(0x82)}},
      {"latin1 pound and yen", cells::Charset::latin1, "\xa3\xa5", {typed(0x9C), typed(0x9D)}},
      {"latin1 has no box drawing", cells::Charset::latin1, "\xc3\xa9", {}},
      {"cp437 bytes are codes", cells::Charset::cp437, "\x82\xb0\xdb", {typed(0x82), typed(0xB0), typed(0xDB)}},
      {"cp437 keeps sequences", cells::Charset::cp437, "\x1b[Aa\x82", {0x4800, 0x1E61, typed(0x82)}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder(KeyDecoder::Mode::terminal, c.charset);
    std::vector<Keystroke> out;
    // One read and no expire(), so each character has to come out as soon as its last byte is in.
    decoder.feed(c.bytes, 0, out);
    EXPECT_EQ(out, c.keys) << c.name;
  }
}

}  // namespace
