// What a terminal can show and how it is spoken to: its character set, its colours and the
// few editing abilities the renderer relies on. Made from the process's environment (the
// locale, COLORTERM, TERM and its terminfo entry, NO_COLOR) for the terminal `talven` runs in,
// or from what a remote caller's client says of itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace cells {

// How colours are sent: 24-bit, the 256 xterm colours (16-255 only: the first 16 are each
// terminal's own), the 16 ANSI colours, or none at all.
enum class ColourDepth : std::uint8_t { truecolor, xterm256, ansi16, none };

// The bytes of a character: UTF-8; ASCII alone (any other locale; what a terminal types in
// ISO 8859-1 is read as such); or CP437 bytes as a PC sent them (ANSI-BBS clients and doors).
enum class Charset : std::uint8_t { utf8, ascii, latin1, cp437 };

// How the bright colours (8-15) of the 16 ANSI colours are sent.
//   aixterm  SGR 90-97 and 100-107, as terminals of 16 colours take them;
//   bold     a terminal of 8 colours (the Linux console): a bright foreground is the dark one in
//            bold, which such a terminal shows bright, and backgrounds are only the 8 (the
//            picture makes do without the others: compose());
//   ice      an ANSI-BBS client: a bright foreground is bold, a bright background is the dark
//            one blinking, which the client shows as bright with iCE colours switched on.
enum class Brights : std::uint8_t { aixterm, bold, ice };

// A key as a terminal's entry says it sends it ("kdch1=\E[3~": Delete).
struct TerminalKey {
  pc::PcKey key;
  std::string bytes;
  bool operator==(const TerminalKey&) const = default;
};

struct Profile {
  Charset charset = Charset::utf8;
  ColourDepth colours = ColourDepth::xterm256;
  // Erasing (EL, ECH, DL, IL, ED) fills with the current background colour, as xterm does
  // ("bce"); without it erased cells take the terminal's default colours.
  bool erase_in_colour = true;
  // REP (CSI n b) repeats the last character.
  bool repeat = false;
  // With the 16 ANSI colours: how the bright ones are sent.
  Brights brights = Brights::aixterm;
  // Synchronized output (mode 2026) marks a large update, for the terminal to show it at once.
  bool sync = true;
  // Whether to ask the terminal at the start (DECRQM) whether it has synchronized output, which
  // its entry does not say (sync is then false unless it says yes).
  bool ask_sync = false;
  // The cursor's shape is set (DECSCUSR, CSI Ps SP q).
  bool cursor_shape = true;
  // What switches the keypad to sending its keys as the entry names them ("smkx"), and back
  // ("rmkx"); empty where the entry has none.
  std::string keypad_on{};
  std::string keypad_off{};
  // The keys as the terminal's entry names them, read before the sequences every terminal of
  // the xterm family sends.
  std::vector<TerminalKey> keys{};

  Profile() = default;
  Profile(ColourDepth depth) : colours(depth) {}  // NOLINT: a colour depth alone is a profile
  bool operator==(const Profile&) const = default;
};

// What a compiled terminfo entry says of the capabilities above.
struct Terminfo {
  int colours = -1;  // "colors"; -1 when the entry has none
  bool bce = false;
  bool rep = false;
  bool sync = false;          // the extended "Sync": synchronized output
  bool cursor_shape = false;  // the extended "Ss": the cursor's shape can be set
  std::string keypad_on{};    // "smkx"
  std::string keypad_off{};   // "rmkx"
  // The editing, cursor and function keys F1-F12 ("kdch1", "kcuu1", "kf1"...) that the entry
  // gives as escape sequences.
  std::vector<TerminalKey> keys{};
};

// Reads a compiled terminfo entry (the classic 16-bit format or ncurses' 32-bit one).
std::optional<Terminfo> parse_terminfo(std::string_view bytes);

// Looks `term` up where ncurses does: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, then the
// system's directories; under the first letter of the name or its hexadecimal code.
std::optional<Terminfo> find_terminfo(std::string_view term, const char* terminfo,
                                      const char* home, const char* terminfo_dirs);

// What a terminal says of itself, as the environment or a remote client tells it.
struct TerminalFacts {
  std::string codeset;     // nl_langinfo(CODESET) of the locale, e.g. "UTF-8"; empty: ASCII
  std::string colorterm;   // COLORTERM
  std::string term;        // TERM, or the telnet terminal type
  bool no_color = false;   // NO_COLOR set to something
  std::optional<Terminfo> terminfo;  // TERM's entry, when there is one
  bool cp437 = false;      // the caller asked for CP437 bytes
  bool sync_reported = false;  // the terminal said at the start that it has synchronized output
};

// The profile for those facts:
//   character set  CP437 when asked for (or when the locale is CP437), UTF-8 when the locale is,
//                  ISO 8859-1 typing (ASCII drawing) for that locale, else ASCII;
//   colours        none when NO_COLOR is set; 16 with CP437 (what an ANSI-BBS client shows),
//                  the bright ones as bold and iCE blink;
//                  24-bit when COLORTERM says "truecolor" or "24bit", or terminfo has direct
//                  colour; 256 when terminfo has 256, or, with no entry, when TERM names a
//                  256-colour terminal; else the 16 ANSI colours, the bright ones in bold where
//                  terminfo has only 8;
//   erasing, REP   as terminfo says; with no entry, erasing in colour and no REP;
//   synchronized   where terminfo has "Sync" or the terminal said so at the start; asked about
//   output         at the start where neither says, but not with CP437 or on the Linux console;
//   cursor shape   where terminfo has "Ss" or the terminal is known to take it;
//   keys, keypad   as terminfo says.
Profile profile_from(const TerminalFacts& facts);

// The facts of the terminal this process runs in: the locale of the environment (LC_CTYPE is
// set from it), COLORTERM, TERM and its terminfo entry, NO_COLOR.
TerminalFacts facts_from_environment(bool cp437);

// 24-bit colour when COLORTERM says so ("truecolor" or "24bit"), else the 256 xterm colours.
ColourDepth colour_depth_from(const char* colorterm);

const char* name_of(ColourDepth depth);
const char* name_of(Charset charset);
const char* name_of(Brights brights);

// What a show sends to take a terminal of `profile`, beyond what its host switches on itself:
// the keypad set to send the keys the entry names, iCE colours for Brights::ice; and what
// undoes that at the end.
std::string modes_on(const Profile& profile);
std::string modes_off(const Profile& profile);

// What asks a terminal whether it has synchronized output (DECRQM for mode 2026), followed by
// a request for its primary device attributes, which every terminal answers: once that answer
// has come, no other is coming.
inline constexpr std::string_view kSyncQuery = "\x1b[?2026$p\x1b[c";
// How long the start waits for those answers from a terminal that gives none.
inline constexpr std::uint64_t kAnswerNs = 250'000'000;
// Whether a DECRQM answer for mode 2026 (its Ps) says the terminal has it.
constexpr bool has_sync(int report) { return report == 1 || report == 2 || report == 3; }

}  // namespace cells
