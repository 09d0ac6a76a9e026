/*
 * Works out what a terminal can show and send, and builds the strings that switch its modes on and
 * off. facts_from_environment() gathers locale, environment variables and the compiled terminfo
 * entry that find_terminfo() locates and parse_terminfo() decodes. profile_from() then turns those
 * facts into a Profile without touching the environment, so it can be run on facts from elsewhere.
 * modes_on() and modes_off() need only that Profile. No state is kept between calls, apart from
 * the process locale that facts_from_environment() sets.
 */
#include "hosts/cells/profile.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cells {
namespace {

// Indexes of the capabilities in a compiled entry, in terminfo's own order.
constexpr int kBceBoolean = 28;
// Indexes count from 0 within their own section, so booleans, numbers and strings each start again
// at 0.
constexpr int kColorsNumber = 13;
constexpr int kRepString = 121;
constexpr int kKeypadLocalString = 88;  // rmkx
constexpr int kKeypadXmitString = 89;   // smkx

// The keys read from an entry, by the index of their string capability.
struct KeyCapability {
  int index;
  pc::PcKey key;
};
// The indexes follow terminfo's alphabetical order of names, not the keys' order: F10 is 67,
// between F1 at 66 and F2 at 68. The order of this table becomes the order of Terminfo::keys.
constexpr KeyCapability kKeyCapabilities[] = {
    {59, pc::PcKey::del},        {77, pc::PcKey::insert},    {76, pc::PcKey::home},      {164, pc::PcKey::end},
    {82, pc::PcKey::page_up},    {81, pc::PcKey::page_down}, {87, pc::PcKey::up},        {61, pc::PcKey::down},
    {79, pc::PcKey::left},       {83, pc::PcKey::right},     {141, pc::PcKey::keypad_5}, {165, pc::PcKey::keypad_enter},
    {66, pc::PcKey::f1},         {68, pc::PcKey::f2},        {69, pc::PcKey::f3},        {70, pc::PcKey::f4},
    {71, pc::PcKey::f5},         {72, pc::PcKey::f6},        {73, pc::PcKey::f7},        {74, pc::PcKey::f8},
    {75, pc::PcKey::f9},         {67, pc::PcKey::f10},       {216, pc::PcKey::f11},      {217, pc::PcKey::f12},
};

// Octal: 0432 is 11Ah, stored as the bytes 1A 01; 01036 is 21Eh, stored as 1E 02.
constexpr int kLegacyMagic = 0432;   // 16-bit numbers
constexpr int kWideMagic = 01036;    // 32-bit numbers (ncurses 6.1 on)

// Reads an unsigned little-endian 16-bit value, 0 to 65535. The casts to uint8_t keep a byte from
// 80h on from being sign-extended into the high bits. Nothing is bounds-checked here: the caller
// must know that at + 1 is inside b. Callers that need a signed value cast the result to int16_t,
// which makes FFFFh -1.
int u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}

std::int32_t s32(std::string_view b, std::size_t at) {
  // Assembled unsigned, since shifting a high byte into the sign bit of an int is not portable;
  // the cast afterwards makes FF FF FF FF -1.
  const std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
  return static_cast<std::int32_t>(v);
}

// Drops hyphens, underscores and spaces and raises ASCII letters, so that "utf-8", "UTF_8" and
// "utf8" all compare equal to "UTF8". Done by hand so that the result does not depend on the
// locale.
std::string normalized(std::string_view codeset) {
  std::string out;
  for (char c : codeset) {
    if (c == '-' || c == '_' || c == ' ') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// Returns false only when the file cannot be opened, and leaves out alone then. A file that yields
// nothing still returns true; parse_terminfo() turns it away for its length.
bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// The text at `offset` in a table of zero-ended texts; nothing for a capability that is absent
// (a negative offset) or runs past the table.
std::optional<std::string_view> text_at(std::string_view table, int offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) return std::nullopt;
  const std::size_t end = table.find('\0', static_cast<std::size_t>(offset));
  // A text without its closing zero inside the table counts as absent. One that is just the zero
  // is present and empty, which is different from nothing.
  if (end == std::string_view::npos) return std::nullopt;
  return table.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset));
}

// Whether `term` is `name` or a variant of it ("xterm-256color" of "xterm").
bool of_family(std::string_view term, std::string_view name) {
  // The hyphen test keeps short names from matching too much: "st-256color" is of the family "st",
  // "sterm" is not.
  return term.substr(0, name.size()) == name && (term.size() == name.size() || term[name.size()] == '-');
}

// Terminals that take DECSCUSR (CSI Ps SP q) whatever their entry says.
bool takes_cursor_shape(std::string_view term) {
  for (std::string_view known : {"xterm", "rxvt-unicode", "st", "alacritty", "kitty", "foot", "wezterm", "contour",
                                 "mlterm", "mintty", "konsole", "iterm2", "tmux", "vte"}) {
    if (of_family(term, known)) return true;
  }
  return false;
}

// Only a guess from the name: profile_from() asks this when no terminfo entry was found. The known
// names are plain prefixes here, with no hyphen needed after them as in of_family().
bool names_256(std::string_view term) {
  if (term.find("256col") != std::string_view::npos) return true;
  // Terminals that have 256 colours whatever their entry, when it is not installed here.
  for (std::string_view known : {"xterm-kitty", "alacritty", "foot", "wezterm", "contour",
                                 "xterm-ghostty", "iterm2"}) {
    if (term.substr(0, known.size()) == known) return true;
  }
  return false;
}

}  // namespace

std::optional<Terminfo> parse_terminfo(std::string_view b) {
  // The header is six 16-bit values: the magic, then the sizes or counts of the names, booleans,
  // numbers, string offsets and string table.
  if (b.size() < 12) return std::nullopt;
  const int magic = u16(b, 0);
  if (magic != kLegacyMagic && magic != kWideMagic) return std::nullopt;
  const std::size_t number_size = magic == kWideMagic ? 4 : 2;
  const std::size_t names = static_cast<std::size_t>(u16(b, 2));
  const std::size_t booleans = static_cast<std::size_t>(u16(b, 4));
  const std::size_t numbers = static_cast<std::size_t>(u16(b, 6));
  const std::size_t strings = static_cast<std::size_t>(u16(b, 8));
  const std::size_t table = static_cast<std::size_t>(u16(b, 10));
  std::size_t at = 12 + names;
  const std::size_t boolean_at = at;
  at += booleans;
  // With 20 bytes of names and 37 booleans the position is 12 + 20 + 37 = 69, so one padding byte
  // is skipped and the numbers start at 70.
  if (at % 2 != 0) ++at;  // numbers start on an even byte
  const std::size_t number_at = at;
  at += numbers * number_size;
  const std::size_t string_at = at;
  at += strings * 2;
  // This one check covers the unchecked reads of the standard sections below, as they all lie
  // before the end of the string table. The sums cannot overflow, each count being at most 65535.
  if (at + table > b.size()) return std::nullopt;
  const std::string_view string_table = b.substr(at, table);

  Terminfo info;
  // An entry stores only as many capabilities as its count says, so an index at or past the count
  // is absent. Only the byte 1 means true; a cancelled boolean is stored as another value.
  if (static_cast<std::size_t>(kBceBoolean) < booleans) info.bce = b[boolean_at + kBceBoolean] == 1;
  if (static_cast<std::size_t>(kColorsNumber) < numbers) {
    const std::size_t p = number_at + kColorsNumber * number_size;
    const std::int32_t v = number_size == 4 ? s32(b, p) : static_cast<std::int16_t>(u16(b, p));
    // Absent and cancelled numbers are different negative values; both become -1.
    info.colours = v < 0 ? -1 : v;
  }
  const auto string_of = [&](int index) {
    // The offset must be read as signed: an absent string has FFFFh, which becomes -1 and is
    // refused by text_at(), where 65535 could otherwise pass for a position.
    return static_cast<std::size_t>(index) < strings
               ? text_at(string_table, static_cast<std::int16_t>(u16(b, string_at + static_cast<std::size_t>(index) * 2)))
               : std::nullopt;
  };
  info.rep = string_of(kRepString).has_value();
  info.keypad_on = string_of(kKeypadXmitString).value_or("");
  info.keypad_off = string_of(kKeypadLocalString).value_or("");
  for (const KeyCapability& k : kKeyCapabilities) {
    // Only escape sequences: a key that sends a single byte is that byte's key everywhere.
    const auto bytes = string_of(k.index);
    // Three bytes is the shortest form of ESC [ or ESC O with a final byte. The text is copied
    // because bytes is only a view into the caller's buffer.
    if (bytes && bytes->size() >= 3 && (*bytes)[0] == '\x1b') info.keys.push_back({k.key, std::string(*bytes)});
  }

  // ncurses' extended capabilities, known by name, after the standard ones (on an even byte):
  // five counts, the booleans, the numbers, the offsets of the strings' values and then of every
  // name, and a table of the values followed by the names.
  at += table;
  if (at % 2 != 0) ++at;
  // From here on a short or inconsistent extension is no error: what the standard part gave is
  // returned as it is.
  if (at + 10 > b.size()) return info;
  const std::size_t ext_booleans = static_cast<std::size_t>(u16(b, at));
  const std::size_t ext_numbers = static_cast<std::size_t>(u16(b, at + 2));
  const std::size_t ext_strings = static_cast<std::size_t>(u16(b, at + 4));
  const std::size_t ext_offsets = static_cast<std::size_t>(u16(b, at + 6));
  const std::size_t ext_table = static_cast<std::size_t>(u16(b, at + 8));
  at += 10;
  const std::size_t ext_boolean_at = at;
  at += ext_booleans;
  if (at % 2 != 0) ++at;
  at += ext_numbers * number_size;
  const std::size_t offset_at = at;
  at += ext_offsets * 2;
  const std::size_t ext_names = ext_booleans + ext_numbers + ext_strings;
  // Each string has two offsets, of its value and its name; booleans and numbers have only a name.
  // With 2 booleans, 1 number and 3 strings there are 6 names and 9 offsets.
  if (ext_offsets != ext_strings + ext_names || at + ext_table > b.size()) return info;
  const std::string_view values = b.substr(at, ext_table);
  const auto offset = [&](std::size_t i) { return static_cast<std::int16_t>(u16(b, offset_at + i * 2)); };
  std::size_t names_at = 0;  // the names follow the last value
  // Name offsets count from the end of the values, which is stored nowhere and has to be found.
  // Values "ab" at 0 and "c" at 3 end, with their zeros, at 3 and 5, so the names start at 5.
  // Absent values take no room and are skipped.
  for (std::size_t i = 0; i < ext_strings; ++i) {
    if (const auto value = text_at(values, offset(i))) {
      names_at = std::max(names_at, static_cast<std::size_t>(offset(i)) + value->size() + 1);
    }
  }
  const std::string_view names_table = values.substr(std::min(names_at, values.size()));
  // Names come in the order booleans, numbers, strings, their offsets after those of the values.
  // With 2 booleans, 1 number and 3 strings, name 3 is the first string's: its offset is entry 3 +
  // 3 = 6, its value's entry 3 - 2 - 1 = 0.
  for (std::size_t n = 0; n < ext_names; ++n) {
    const auto name = text_at(names_table, offset(ext_strings + n));
    if (!name) continue;
    const bool boolean = n < ext_booleans;
    const bool string = n >= ext_booleans + ext_numbers;
    // A number is reported as not present whatever its value, so a capability of these names
    // counts only as a boolean or a string.
    const bool present = boolean ? b[ext_boolean_at + n] == 1
                                 : string && text_at(values, offset(n - ext_booleans - ext_numbers)).has_value();
    if (*name == "Sync") info.sync = present;
    if (*name == "Ss") info.cursor_shape = present;
  }
  return info;
}

// Builds one colon-separated search list, the user's directories before the system's, and returns
// the first entry that parses. A file that opens but does not parse does not end the search. Null
// and empty variables are accepted.
std::optional<Terminfo> find_terminfo(std::string_view term, const char* terminfo,
                                      const char* home, const char* terminfo_dirs) {
  // A name that could leave the directory is no terminal's.
  if (term.empty() || term.find('/') != std::string_view::npos || term[0] == '.') {
    return std::nullopt;
  }
  std::string dirs;
  auto add = [&dirs](std::string_view dir) {
    if (dir.empty()) dir = "/usr/share/terminfo";  // an empty entry is the system's directory
    dirs.append(dir);
    dirs.push_back(':');
  };
  if (terminfo != nullptr && terminfo[0] != '\0') add(terminfo);
  if (home != nullptr && home[0] != '\0') add(std::string(home) + "/.terminfo");
  // Unlike the two above, a variable that is set but empty still adds a directory, the system's.
  // "/a::/b" gives /a, /usr/share/terminfo and /b, in that order.
  if (terminfo_dirs != nullptr) {
    std::string_view list = terminfo_dirs;
    while (true) {
      const std::size_t colon = list.find(':');
      add(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  for (std::string_view dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) add(dir);

  char hex[3];
  // An entry lies in a subdirectory named by its first letter or, on some systems, by that
  // letter's code in hex: "xterm" is x/xterm or 78/xterm. Two digits and the closing zero fill hex
  // exactly, and the unsigned cast keeps a byte from 80h on from printing as more.
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  std::string_view list = dirs;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string dir(list.substr(0, colon));
    // Every directory was added with a colon after it, so removing the last one leaves the list
    // empty and ends the loop.
    list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      std::string bytes;
      if (read_whole(dir + "/" + sub + "/" + std::string(term), bytes)) {
        if (auto info = parse_terminfo(bytes)) return info;
      }
    }
  }
  return std::nullopt;
}

// Settles each property by a fixed precedence, so the order of the branches matters: what the
// caller states outright comes first, then the terminfo entry, and guesses from the terminal's
// name mostly where there is no entry.
Profile profile_from(const TerminalFacts& facts) {
  Profile p;
  const std::string codeset = normalized(facts.codeset);
  if (facts.cp437 || codeset == "IBM437" || codeset == "CP437") {
    p.charset = Charset::cp437;
  } else if (codeset == "UTF8") {
    p.charset = Charset::utf8;
  } else if (codeset == "ISO88591" || codeset == "ISO885915" || codeset == "CP1252" ||
             codeset == "LATIN1") {
    p.charset = Charset::latin1;
  } else {
    p.charset = Charset::ascii;
  }

  const bool truecolor = facts.colorterm == "truecolor" || facts.colorterm == "24bit";
  // NO_COLOR beats everything, then cp437, whatever COLORTERM says. COLORTERM beats the entry, so
  // "truecolor" with an entry of 8 colours still gives truecolor. The 1 << 24 test can be met only
  // by an entry with 32-bit numbers, as 16-bit ones end at 32767.
  if (facts.no_color) {
    p.colours = ColourDepth::none;
  } else if (facts.cp437) {
    p.colours = ColourDepth::ansi16;
  } else if (truecolor || (facts.terminfo && facts.terminfo->colours >= (1 << 24))) {
    // An entry that was found is believed even when it says fewer colours than the name suggests;
    // the name is consulted only without one.
    p.colours = ColourDepth::truecolor;
  } else if (facts.terminfo ? facts.terminfo->colours >= 256 : names_256(facts.term)) {
    p.colours = ColourDepth::xterm256;
  } else if (!facts.terminfo && facts.term.find("direct") != std::string::npos) {
    p.colours = ColourDepth::truecolor;
  } else {
    p.colours = ColourDepth::ansi16;
  }
  // It is facts.cp437 that counts here, not p.charset: a locale codeset of CP437 alone does not
  // bring iCE colours. An entry of 8 to 15 colours gets bold; with 16 to 255, or no entry, brights
  // keeps its default.
  if (p.colours == ColourDepth::ansi16 && facts.cp437) {
    p.brights = Brights::ice;
  } else if (p.colours == ColourDepth::ansi16 && facts.terminfo && facts.terminfo->colours >= 8 &&
             facts.terminfo->colours < 16) {
    p.brights = Brights::bold;
  }

  if (facts.terminfo) {
    p.erase_in_colour = facts.terminfo->bce;
    p.repeat = facts.terminfo->rep;
  }
  p.sync = (facts.terminfo && facts.terminfo->sync) || facts.sync_reported;
  // An ANSI-BBS client is asked nothing it may not know, nor the Linux console, whose answer
  // is known.
  p.ask_sync = !p.sync && p.charset != Charset::cp437 && !of_family(facts.term, "linux") && facts.term != "dumb";
  p.cursor_shape = (facts.terminfo && facts.terminfo->cursor_shape) || takes_cursor_shape(facts.term);
  if (facts.terminfo) {
    p.keypad_on = facts.terminfo->keypad_on;
    p.keypad_off = facts.terminfo->keypad_off;
    p.keys = facts.terminfo->keys;
  }
  return p;
}

// iCE colours: blinking attributes are bright backgrounds (CSI ? 33 h, as SyncTERM and the
// ANSI-BBS clients after it take it), switched on before anything is drawn.
std::string modes_on(const Profile& profile) {
  return profile.keypad_on + (profile.brights == Brights::ice ? "\x1b[?33h" : "");
}

// Undoes modes_on() in reverse order. Both must be given the same profile, or a mode stays
// switched on.
std::string modes_off(const Profile& profile) {
  return (profile.brights == Brights::ice ? "\x1b[?33l" : "") + profile.keypad_off;
}

TerminalFacts facts_from_environment(bool cp437) {
  TerminalFacts facts;
  // nl_langinfo() answers for the current locale, so setlocale() has to come first. Only LC_CTYPE
  // is taken from the environment, which leaves number formatting and the rest alone. This changes
  // the whole process. If the locale is not installed, codeset keeps its initial value.
  if (std::setlocale(LC_CTYPE, "") != nullptr) facts.codeset = ::nl_langinfo(CODESET);
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  facts.colorterm = env("COLORTERM");
  facts.term = env("TERM");
  // A NO_COLOR that is set but empty counts as not set. sync_reported is not filled in here.
  facts.no_color = !env("NO_COLOR").empty();
  facts.terminfo = find_terminfo(facts.term, std::getenv("TERMINFO"), std::getenv("HOME"),
                                 std::getenv("TERMINFO_DIRS"));
  facts.cp437 = cp437;
  return facts;
}

// Looks at COLORTERM alone, matched exactly and with case. Null or any other text gives xterm256,
// so this does not go down to 16 colours or none as profile_from() can.
ColourDepth colour_depth_from(const char* colorterm) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColourDepth::truecolor;
  }
  return ColourDepth::xterm256;
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The "?" is reached only by a value outside the enumeration.
const char* name_of(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::truecolor: return "truecolor";
    case ColourDepth::xterm256: return "xterm256";
    case ColourDepth::ansi16: return "ansi16";
    case ColourDepth::none: return "none";
  }
  return "?";
}

const char* name_of(Charset charset) {
  switch (charset) {
    case Charset::utf8: return "utf8";
    case Charset::ascii: return "ascii";
    case Charset::latin1: return "latin1";
    case Charset::cp437: return "cp437";
  }
  return "?";
}

const char* name_of(Brights brights) {
  switch (brights) {
    case Brights::aixterm: return "aixterm";
    case Brights::bold: return "bold";
    case Brights::ice: return "ice";
  }
  return "?";
}

}  // namespace cells
