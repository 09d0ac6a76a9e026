// The terminal's profile: from the locale, COLORTERM, TERM and its terminfo entry, NO_COLOR,
// and the compiled terminfo entries it is read from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "hosts/cells/profile.h"
#include "tests/support/scratch.h"

namespace {

using cells::Charset;
using cells::ColourDepth;
using cells::Profile;
using cells::Terminfo;
using cells::TerminalFacts;

// A compiled terminfo entry: `colours` at number 13 (none when negative), bce at boolean 28,
// rep at string 121; classic 16-bit numbers or ncurses' 32-bit ones. Short sections when the
// capabilities are left out, as an entry that lacks them is written.
std::string entry(int colours, bool bce, bool rep, bool wide, bool odd_names = false) {
  // Shorts go out low byte first, so 256 becomes 00 01. The masks also let a negative through: -1
  // becomes FF FF, the format's mark for a capability that is absent.
  auto u16 = [](std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  // The two names differ by one character to reach both alignments. With its NUL the shorter takes
  // 18 bytes, the longer 19; after the 12-byte header and 29 booleans that ends at byte 59 (odd,
  // padded below) or 60 (even, no padding). Three booleans give the same parity as 29.
  const std::string names = odd_names ? "test|a test entry" : "test|a test entry!";
  // 29 is the least count that reaches boolean 28. With 3, the index lies past the end of the
  // section, and the parser has to take that as false, not read on into the numbers.
  const int booleans = bce ? 29 : 3;
  // 14 numbers reach number 13. With one, the colours are missing from the section altogether,
  // which the test expects back as -1.
  const int numbers = colours >= 0 ? 14 : 1;
  const int strings = rep ? 122 : 2;
  // The NUL is added by hand because a std::string built from a literal stops before the
  // terminator. The parser needs it in the table to find where the string ends, and it is counted
  // in the table's size: nine bytes here.
  const std::string table = std::string("\x1b[%p1%dM") + '\0';
  std::string out;
  // The header is six shorts in a fixed order: the magic number that tells the two formats apart,
  // the bytes of names, the counts of booleans, numbers and strings, and the bytes of the string
  // table.
  u16(out, wide ? 01036 : 0432);
  u16(out, static_cast<int>(names.size()) + 1);
  u16(out, booleans);
  u16(out, numbers);
  u16(out, strings);
  u16(out, static_cast<int>(table.size()));
  out += names;
  out.push_back('\0');
  // Boolean 1 is set in every entry, even one without bce, so a parser that looks at the wrong
  // index or takes any set boolean for bce is caught.
  for (int b = 0; b < booleans; ++b) out.push_back(b == 28 || b == 1 ? 1 : 0);
  // Numbers start at an even offset from the start of the entry, so the padding depends on
  // everything written so far, not on the booleans alone.
  if (out.size() % 2 != 0) out.push_back('\0');
  for (int n = 0; n < numbers; ++n) {
    const int v = n == 13 ? colours : n == 0 ? 80 : -1;
    if (wide) {
      // A 32-bit number is its two halves, the low one first: 0x1000000 gives 00 00 00 01, and -1
      // gives four FF bytes, still -1 when read back.
      u16(out, v & 0xFFFF);
      u16(out, (v >> 16) & 0xFFFF);
    } else {
      // Only the low 16 bits fit. 0x1000000 would come out as 0, so a direct-colour entry has to
      // be asked for with `wide`.
      u16(out, v & 0xFFFF);
    }
  }
  // Strings 0 and 121 share the one string at offset 0 of the table; the others are marked absent.
  // String 0 is there without rep too, so a table that holds text does not by itself mean rep.
  for (int s = 0; s < strings; ++s) u16(out, s == 121 || s == 0 ? 0 : -1);
  out += table;
  return out;
}

TEST(Terminfo, ReadsColoursBceAndRepInBothFormats) {
  const struct {
    int colours;
    bool bce, rep, wide, odd;
  } cases[] = {
      {256, true, true, false, false}, {256, true, true, true, true}, {8, false, false, false, true},
      {0x1000000, true, false, true, false}, {-1, false, true, false, false}, {16, true, false, true, true},
  };
  for (const auto& c : cases) {
    const auto info = cells::parse_terminfo(entry(c.colours, c.bce, c.rep, c.wide, c.odd));
    // This must stop the test, as the lines below dereference the optional.
    ASSERT_TRUE(info.has_value()) << c.colours;
    EXPECT_EQ(info->colours, c.colours);
    EXPECT_EQ(info->bce, c.bce) << c.colours;
    EXPECT_EQ(info->rep, c.rep) << c.colours;
  }
  EXPECT_FALSE(cells::parse_terminfo("not an entry at all"));
  EXPECT_FALSE(cells::parse_terminfo(""));
  const std::string whole = entry(256, true, true, false);
  // The header still announces a table of nine bytes and only six are left. Damage in the main
  // part refuses the whole entry, unlike damage in the extended section.
  EXPECT_FALSE(cells::parse_terminfo(whole.substr(0, whole.size() - 3))) << "cut short";
}

// `base` with ncurses' extended section: the booleans named in `booleans` (all set) and the
// strings in `strings` (name and value).
std::string with_extended(std::string base, const std::vector<std::string>& booleans,
                          const std::vector<std::pair<std::string, std::string>>& strings) {
  auto u16 = [](std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  // Values and names are gathered as two tables, and each offset counts from the start of its own
  // table. For the boolean XT with the strings Ss (a nine-byte value) and Sync, the values start
  // at 0 and 10, the names at 0, 3 and 6.
  std::string values, names;
  std::vector<int> value_at, name_at;
  for (const auto& [name, value] : strings) {
    value_at.push_back(static_cast<int>(values.size()));
    values += value + '\0';
  }
  // Names carry no type; they belong to capabilities by position, booleans first and then strings.
  // Swapping these two loops would give the booleans' names to the strings.
  for (const std::string& name : booleans) name_at.push_back(static_cast<int>(names.size())), names += name + '\0';
  for (const auto& string : strings) name_at.push_back(static_cast<int>(names.size())), names += string.first + '\0';
  // The extended header starts at an even offset too, and the nine-byte string table can leave the
  // base at an odd one.
  if (base.size() % 2 != 0) base.push_back('\0');
  u16(base, static_cast<int>(booleans.size()));
  // No extended numbers are written, so the section has the same layout after a classic entry and
  // after a 32-bit one.
  u16(base, 0);
  u16(base, static_cast<int>(strings.size()));
  // The count covers both lists of offsets: one for each string's value and one for the name of
  // each capability. One boolean and two strings make 2 + 3 = 5.
  u16(base, static_cast<int>(value_at.size() + name_at.size()));
  u16(base, static_cast<int>(values.size() + names.size()));
  base.append(booleans.size(), '\1');
  // The header above is ten bytes from an even offset, so this pads just when the number of
  // booleans is odd.
  if (base.size() % 2 != 0) base.push_back('\0');
  for (const int at : value_at) u16(base, at);
  for (const int at : name_at) u16(base, at);
  return base + values + names;
}

TEST(Terminfo, ReadsSyncAndTheCursorShapeFromTheExtendedSection) {
  const struct {
    const char* name;
    std::string bytes;
    bool sync, cursor_shape;
  } cases[] = {
      {"none", entry(256, true, true, false), false, false},
      {"Sync as a string, Ss", with_extended(entry(256, true, true, false), {"XT"}, {{"Ss", "\x1b[%p1%d q"}, {"Sync", "\x1b[?2026%?%p1%{1}%-%tl%eh%;"}}), true, true},
      {"Sync as a boolean, 32-bit numbers", with_extended(entry(256, true, false, true, true), {"Sync"}, {}), true, false},
      {"only others", with_extended(entry(8, false, false, false), {"AX"}, {{"Se", "\x1b[2 q"}, {"kUP5", "\x1b[1;5A"}}), false, false},
  };
  for (const auto& c : cases) {
    const auto info = cells::parse_terminfo(c.bytes);
    ASSERT_TRUE(info.has_value()) << c.name;
    // Sync counts whether the section lists it as a string or as a boolean.
    EXPECT_EQ(info->sync, c.sync) << c.name;
    // Ss alone decides: the last row has Se, and that is not enough.
    EXPECT_EQ(info->cursor_shape, c.cursor_shape) << c.name;
  }
  // A section whose counts do not add up, or cut short, is no section: the rest still reads.
  std::string odd = with_extended(entry(256, true, true, false), {}, {{"Ss", "x"}});
  // The section's table is five bytes, "x" and "Ss" with their NULs, and the cut leaves one of
  // them, so its announced size no longer fits.
  const auto cut = cells::parse_terminfo(odd.substr(0, odd.size() - 4));
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(cut->cursor_shape);
  EXPECT_EQ(cut->colours, 256);
}

// The system's own entries (ncurses-base and ncurses-term), as tic wrote them.
TEST(Terminfo, ReadsTheSystemsEntries) {
  // With all three places null, only the system's own folders are left to search, so this test
  // needs those entries installed.
  const auto st = cells::find_terminfo("st-256color", nullptr, nullptr, nullptr);
  const auto linux_console = cells::find_terminfo("linux", nullptr, nullptr, nullptr);
  const auto xterm = cells::find_terminfo("xterm-256color", nullptr, nullptr, nullptr);
  ASSERT_TRUE(st && linux_console && xterm);
  EXPECT_TRUE(st->cursor_shape);
  EXPECT_TRUE(xterm->cursor_shape);
  EXPECT_FALSE(linux_console->cursor_shape);
  EXPECT_EQ(linux_console->colours, 8);
  EXPECT_FALSE(st->sync || linux_console->sync || xterm->sync);
}

TEST(Terminfo, FoundWhereNcursesLooks) {
  namespace fs = std::filesystem;
  const support::Scratch scratch("talven-terminfo");
  const fs::path& root = scratch.path;
  // An ofstream creates no folders, so they are made first. The stream is a temporary, closed at
  // the end of its statement, so the file is complete before any lookup.
  auto write = [](const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const fs::path mine = root / "mine", home = root / "home", listed = root / "listed";
  write(mine / "x" / "xt", entry(256, true, true, true));
  write(home / ".terminfo" / "x" / "xt", entry(8, false, false, false));
  // 78 is the hexadecimal code of 'x', the first letter of the name.
  write(home / ".terminfo" / "78" / "xh", entry(16, true, false, false));  // a hexadecimal folder
  write(listed / "x" / "xl", entry(0x1000000, true, false, true));
  write(root / "secret", entry(256, true, true, true));

  // The same name lies in two places with different colours, 256 and 8, so the number tells which
  // file was read.
  const auto first = cells::find_terminfo("xt", mine.c_str(), home.c_str(), listed.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->colours, 256) << "TERMINFO comes first";
  EXPECT_EQ(cells::find_terminfo("xt", nullptr, home.c_str(), nullptr)->colours, 8);
  EXPECT_EQ(cells::find_terminfo("xh", nullptr, home.c_str(), nullptr)->colours, 16);
  // The list is separated by colons, and a folder that does not exist is passed over, not taken as
  // the end of the search.
  const std::string dirs = "/nonexistent:" + listed.string();
  EXPECT_EQ(cells::find_terminfo("xl", nullptr, nullptr, dirs.c_str())->colours, 0x1000000);
  EXPECT_FALSE(cells::find_terminfo("no-such-terminal-here", mine.c_str(), home.c_str(), nullptr));
  EXPECT_FALSE(cells::find_terminfo("../secret", (mine / "x").c_str(), nullptr, nullptr)) << "names are no paths";
  // An empty name has no first letter to choose a folder by.
  EXPECT_FALSE(cells::find_terminfo("", mine.c_str(), nullptr, nullptr));
}

TEST(Profile, FromWhatTheTerminalSays) {
  // The members are colours, bce and rep in that order; those not given keep their defaults. A
  // colour count of -1 is an entry that names none.
  const Terminfo t256{256, true, true}, t8{8, false, false}, direct{0x1000000, true, false}, mono{-1, false, false};
  const struct {
    const char* name;
    TerminalFacts facts;
    Charset charset;
    ColourDepth colours;
    bool bce, rep;
    // Rows that leave this out expect aixterm. Bold is expected where the entry's 8 colours decide
    // the depth, not where COLORTERM overrules them; ice goes with the CP437 flag, while a CP437
    // locale by itself keeps aixterm.
    cells::Brights brights = cells::Brights::aixterm;
  } cases[] = {
      {"xterm-256color", {"UTF-8", "", "xterm-256color", false, t256, false}, Charset::utf8, ColourDepth::xterm256, true, true},
      {"truecolor", {"UTF-8", "truecolor", "xterm-256color", false, t256, false}, Charset::utf8, ColourDepth::truecolor, true, true},
      {"24bit", {"utf8", "24bit", "", false, std::nullopt, false}, Charset::utf8, ColourDepth::truecolor, true, false},
      {"direct entry", {"UTF-8", "", "xterm-direct", false, direct, false}, Charset::utf8, ColourDepth::truecolor, true, false},
      {"screen as xterm", {"UTF-8", "", "xterm", false, t8, false}, Charset::utf8, ColourDepth::ansi16, false, false, cells::Brights::bold},
      {"linux console", {"UTF-8", "", "linux", false, Terminfo{8, true, false}, false}, Charset::utf8, ColourDepth::ansi16, true, false, cells::Brights::bold},
      {"8 colours but COLORTERM", {"UTF-8", "truecolor", "linux", false, t8, false}, Charset::utf8, ColourDepth::truecolor, false, false},
      {"88 colours", {"UTF-8", "", "rxvt-unicode", false, Terminfo{88, true, false}, false}, Charset::utf8, ColourDepth::ansi16, true, false},
      {"vt100", {"UTF-8", "", "vt100", false, mono, false}, Charset::utf8, ColourDepth::ansi16, false, false},
      {"no entry, 256 by name", {"UTF-8", "", "foo-256color", false, std::nullopt, false}, Charset::utf8, ColourDepth::xterm256, true, false},
      {"no entry, kitty", {"UTF-8", "", "xterm-kitty", false, std::nullopt, false}, Charset::utf8, ColourDepth::xterm256, true, false},
      {"no entry, unknown", {"UTF-8", "", "mystery", false, std::nullopt, false}, Charset::utf8, ColourDepth::ansi16, true, false},
      {"C locale", {"ANSI_X3.4-1968", "", "xterm-256color", false, t256, false}, Charset::ascii, ColourDepth::xterm256, true, true},
      {"no locale", {"", "", "xterm-256color", false, t256, false}, Charset::ascii, ColourDepth::xterm256, true, true},
      {"Latin-1", {"ISO-8859-1", "", "xterm-256color", false, t256, false}, Charset::latin1, ColourDepth::xterm256, true, true},
      {"NO_COLOR", {"UTF-8", "truecolor", "xterm-256color", true, t256, false}, Charset::utf8, ColourDepth::none, true, true},
      {"--cp437", {"UTF-8", "truecolor", "xterm-256color", false, t256, true}, Charset::cp437, ColourDepth::ansi16, true, true, cells::Brights::ice},
      {"an ANSI-BBS caller", {"UTF-8", "", "ansi", false, Terminfo{8, false, true}, true}, Charset::cp437, ColourDepth::ansi16, false, true, cells::Brights::ice},
      {"--cp437 NO_COLOR", {"UTF-8", "", "ansi", true, std::nullopt, true}, Charset::cp437, ColourDepth::none, true, false},
      {"CP437 locale", {"IBM437", "", "ansi", false, std::nullopt, false}, Charset::cp437, ColourDepth::ansi16, true, false},
  };
  for (const auto& c : cases) {
    const Profile p = cells::profile_from(c.facts);
    EXPECT_EQ(p.charset, c.charset) << c.name;
    // The rows fix an order of precedence: NO_COLOR beats everything, the CP437 flag holds the
    // depth to 16 even with COLORTERM set, and COLORTERM beats the entry. An entry between the
    // steps falls to the lower one: 88 colours draw as 16.
    EXPECT_EQ(p.colours, c.colours) << c.name;
    // Without an entry, erasing in colour is assumed and repeating is not.
    EXPECT_EQ(p.erase_in_colour, c.bce) << c.name;
    EXPECT_EQ(p.repeat, c.rep) << c.name;
    EXPECT_EQ(p.brights, c.brights) << c.name;
  }
  EXPECT_EQ(cells::colour_depth_from("truecolor"), ColourDepth::truecolor);
  EXPECT_EQ(cells::colour_depth_from("24bit"), ColourDepth::truecolor);
  // Any other value, or none, gives 256 here: this function sees COLORTERM alone and has no entry
  // to lower the depth by.
  EXPECT_EQ(cells::colour_depth_from("yes"), ColourDepth::xterm256);
  EXPECT_EQ(cells::colour_depth_from(nullptr), ColourDepth::xterm256);
}

// Synchronized output and the cursor's shape only where the terminal has them.
TEST(Profile, SequencesOnlyWhereTheTerminalHasThem) {
  // The three differ from one another in what they can do, so a row's result can be traced to the
  // entry or to the terminal's name.
  Terminfo plain{256, true, false}, synced{256, true, false}, shaped{8, true, false};
  synced.sync = true;
  shaped.cursor_shape = true;
  const struct {
    const char* name;
    TerminalFacts facts;
    bool sync, ask_sync, cursor_shape;
  } cases[] = {
      {"an entry with neither", {"UTF-8", "", "foo-256color", false, plain, false}, false, true, false},
      {"it said so when asked", {"UTF-8", "", "foo-256color", false, plain, false, true}, true, false, false},
      {"an entry with Sync", {"UTF-8", "", "foo-256color", false, synced, false}, true, false, false},
      {"an entry with Ss", {"UTF-8", "", "bar", false, shaped, false}, false, true, true},
      {"xterm takes DECSCUSR", {"UTF-8", "", "xterm-256color", false, plain, false}, false, true, true},
      {"so does st", {"UTF-8", "", "st", false, plain, false}, false, true, true},
      {"stv52 is no st", {"UTF-8", "", "stv52", false, plain, false}, false, true, false},
      {"no entry at all", {"UTF-8", "truecolor", "mystery", false, std::nullopt, false}, false, true, false},
      {"the Linux console is not asked", {"UTF-8", "", "linux", false, Terminfo{8, true, false}, false}, false, false, false},
      {"nor a BBS client", {"UTF-8", "", "ansi", false, plain, true}, false, false, false},
  };
  for (const auto& c : cases) {
    const Profile p = cells::profile_from(c.facts);
    EXPECT_EQ(p.sync, c.sync) << c.name;
    // Asking is for terminals whose answer is still open: once the entry or an earlier reply says
    // yes, there is no question left. The Linux console and a BBS client have neither sync nor the
    // question.
    EXPECT_EQ(p.ask_sync, c.ask_sync) << c.name;
    // Either the entry's Ss or a known name is enough. The stv52 row keeps the name check from
    // being a bare prefix match on "st".
    EXPECT_EQ(p.cursor_shape, c.cursor_shape) << c.name;
  }
  EXPECT_TRUE(cells::has_sync(1) && cells::has_sync(2) && cells::has_sync(3));
  // 0 and 4 are the neighbours of the accepted range 1 to 3, so a bound off by one on either side
  // fails here.
  EXPECT_FALSE(cells::has_sync(0) || cells::has_sync(4) || cells::has_sync(-1));
}

}  // namespace
