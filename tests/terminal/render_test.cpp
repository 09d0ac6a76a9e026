// The renderer: what a terminal can show of the display in each profile, and the bytes that get
// it there, checked through a real terminal emulator.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "hosts/cells/cp437.h"
#include "hosts/cells/render.h"
#include "platform/cp437.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/rig.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/whole_show.h"

namespace {

using cells::Charset;
using cells::ColourDepth;
using cells::Picture;
using cells::Profile;

termtest::Rgb rgb_of(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour)};
}

Profile make(ColourDepth colours, Charset charset = Charset::utf8, bool bce = true, bool rep = false) {
  Profile p(colours);
  p.charset = charset;
  p.erase_in_colour = bce;
  p.repeat = rep;
  return p;
}

Profile with_brights(Profile p, cells::Brights brights) {
  p.brights = brights;
  return p;
}

// The Linux console: 8 colours, the bright foregrounds by bold; no synchronized output, no
// cursor shapes.
Profile linux_console() {
  Profile p = with_brights(make(ColourDepth::ansi16), cells::Brights::bold);
  p.sync = false;
  p.cursor_shape = false;
  return p;
}
const Profile kLinux = linux_console();

// An ANSI-BBS client as the board draws for it (the "ansi" entry: no erasing in colour, REP):
// CP437, the bright foregrounds bold and the bright backgrounds iCE blink; no synchronized
// output, no cursor shapes.
Profile ansi_bbs() {
  Profile p = with_brights(make(ColourDepth::ansi16, Charset::cp437, false, true), cells::Brights::ice);
  p.sync = false;
  p.cursor_shape = false;
  return p;
}
const Profile kAnsiBbs = ansi_bbs();

struct Named {
  const char* name;
  Profile profile;
};

const Named kProfiles[] = {
    {"truecolor", make(ColourDepth::truecolor)},
    {"xterm256_rep", make(ColourDepth::xterm256, Charset::utf8, true, true)},
    {"ansi16", make(ColourDepth::ansi16)},
    {"no_colour", make(ColourDepth::none)},
    {"ascii", make(ColourDepth::xterm256, Charset::ascii)},
    {"cp437", make(ColourDepth::ansi16, Charset::cp437, true, true)},
    {"no_bce", make(ColourDepth::xterm256, Charset::utf8, false)},
    {"linux", kLinux},
    {"ansi_bbs", kAnsiBbs},
};

struct Rig {
  pc::HeadlessHost host;
  pc::Machine machine{host};
  std::uint8_t* cells() { return machine.text_memory(); }
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    cells()[row * 160 + col * 2] = ch;
    cells()[row * 160 + col * 2 + 1] = attr;
  }
  void set_cell_height(int lines) {
    machine.port_write_word(0x3D4, static_cast<std::uint16_t>(((lines - 1) << 8) | 0x09));
  }
};

// A terminal emulator of some size that takes what a renderer of `profile` sends and says
// whether it shows a picture.
struct Terminal {
  Terminal(const Profile& p, int r, int c) : profile(p), rows(r), columns(c), screen(r, c) {}
  Profile profile;
  int rows, columns;
  termtest::VtermScreen screen;
  std::string stream;  // everything fed

  void feed(std::string_view bytes) {
    stream += bytes;
    if (profile.charset == Charset::cp437) {
      screen.feed_cp437(bytes);
    } else {
      screen.feed(bytes);
    }
  }

  // The profile's black, as the emulator reports it.
  bool black(const termtest::SeenCell& seen) const {
    switch (profile.colours) {
      case ColourDepth::truecolor: return seen.bg == termtest::Rgb{0, 0, 0};
      case ColourDepth::xterm256: return seen.bg_index == 16;
      case ColourDepth::ansi16: return seen.bg_index == 0;
      case ColourDepth::none: return seen.default_bg;
    }
    return false;
  }

  // The colour numbers of the 16 a cell shows, as the profile's terminal gives them: a bright
  // foreground as bold, a bright background (iCE) as blink.
  std::pair<int, int> shown_colours(const termtest::SeenCell& seen) const {
    if (profile.brights == cells::Brights::aixterm) return {seen.fg_index, seen.bg_index};
    const bool ice = profile.brights == cells::Brights::ice;
    return {seen.fg_index + (seen.bold ? 8 : 0), seen.bg_index + (ice && seen.blink ? 8 : 0)};
  }

  testing::AssertionResult colours_match(const cells::TermCell& want, const termtest::SeenCell& seen) const {
    const bool glyph = want.glyph != U' ';
    bool ok = true;
    switch (profile.colours) {
      case ColourDepth::truecolor:
        ok = seen.bg == rgb_of(want.bg) && (!glyph || seen.fg == rgb_of(want.fg));
        break;
      case ColourDepth::xterm256:
        ok = seen.bg_index == static_cast<int>(want.bg) && (!glyph || seen.fg_index == static_cast<int>(want.fg));
        break;
      case ColourDepth::ansi16: {
        const auto [fg, bg] = shown_colours(seen);
        ok = bg == static_cast<int>(want.bg) && (!glyph || fg == static_cast<int>(want.fg));
        break;
      }
      case ColourDepth::none: ok = seen.default_bg && (!glyph || seen.default_fg); break;
    }
    if (ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "colours " << want.fg << "/" << want.bg << " shown as "
                                       << seen.fg_index << "/" << seen.bg_index;
  }

  // Whether the emulator shows `picture`, the black around it (when `surround_black`) and its
  // cursor (when `cursor`), with nothing in the scroll-back.
  testing::AssertionResult shows(const Picture& picture, bool surround_black = true, bool cursor = true) const {
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < columns; ++col) {
        const termtest::SeenCell seen = screen.cell(row, col);
        if (row >= cells::kTermRows || col >= cells::kTermColumns) {
          if (surround_black && (seen.glyph != U' ' || !black(seen))) {
            return testing::AssertionFailure() << "row " << row << " column " << col << " is not black";
          }
          continue;
        }
        const cells::TermCell& want = picture.cells[static_cast<std::size_t>(row * 80 + col)];
        if (seen.glyph != want.glyph) {
          return testing::AssertionFailure() << "row " << row << " column " << col << ": U+" << std::hex
                                             << static_cast<unsigned>(seen.glyph) << " for U+"
                                             << static_cast<unsigned>(want.glyph);
        }
        if (auto match = colours_match(want, seen); !match) {
          return match << " at row " << row << " column " << col;
        }
      }
    }
    if (cursor && screen.cursor_visible() != picture.cursor.visible) {
      return testing::AssertionFailure() << "cursor visible: " << screen.cursor_visible();
    }
    if (cursor && picture.cursor.visible) {
      if (screen.cursor().row != picture.cursor.row || screen.cursor().col != picture.cursor.column) {
        return testing::AssertionFailure() << "cursor at " << screen.cursor().row << "," << screen.cursor().col;
      }
      const int shape = picture.cursor.block ? VTERM_PROP_CURSORSHAPE_BLOCK : VTERM_PROP_CURSORSHAPE_UNDERLINE;
      if (profile.cursor_shape && screen.cursor_shape() != shape) return testing::AssertionFailure() << "cursor shape";
    }
    if (screen.scrolled_back() != 0) {
      return testing::AssertionFailure() << screen.scrolled_back() << " lines went into the scroll-back";
    }
    return testing::AssertionSuccess();
  }
};

std::size_t count(std::string_view in, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = in.find(what); at != std::string_view::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

// ---- Every kind of frame, in every profile and in a larger terminal ----

struct Setting {
  Named named;
  int rows, columns;
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.named.name << "_" << s.columns << "x" << s.rows; }

std::vector<Setting> settings() {
  std::vector<Setting> all;
  for (const Named& n : kProfiles) {
    all.push_back({n, 25, 80});
    all.push_back({n, 40, 120});
  }
  return all;
}

class EveryFrame : public testing::TestWithParam<Setting> {};

// Frames of every kind, one after another: a first full paint, scattered single cells, whole
// rows, colour changes of the whole screen (a fade), cursor moves and hiding, blocks of rows
// rising and falling past others. After each, the emulator must show exactly the picture.
TEST_P(EveryFrame, TerminalShowsItExactly) {
  const Setting& setting = GetParam();
  const Profile& profile = setting.named.profile;
  Rig rig;
  Terminal terminal{profile, setting.rows, setting.columns};
  cells::Renderer renderer(profile);
  renderer.set_terminal_size(setting.columns, setting.rows);
  Picture picture;
  std::mt19937 random(7);
  auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xFF); };
  for (int i = 0; i < 4000; i += 2) rig.cells()[i] = byte(), rig.cells()[i + 1] = byte() & 0x7F;
  // Rows moving as a whole: text memory rows [from, to) shifted by `by` rows.
  auto shift_rows = [&](int from, int to, int by) {
    std::uint8_t copy[4000];
    std::memcpy(copy, rig.cells(), sizeof copy);
    for (int r = from; r < to; ++r) {
      if (r - by >= 0 && r - by < 25) std::memcpy(rig.cells() + r * 160, copy + (r - by) * 160, 160);
    }
  };

  for (int frame = 0; frame < 56; ++frame) {
    switch (frame % 7) {
      case 0:  // a few cells here and there
        for (int k = 0; k < 12; ++k) rig.put(random() % 25, random() % 80, byte(), byte() & 0x7F);
        break;
      case 1:  // a run of cells with small gaps, in one colour, and a run of blanks
        for (int c = 3; c < 70; c += 1 + random() % 4) rig.put(frame % 25, c, 'a' + c % 26, 0x1E);
        for (int c = 10; c < 80; ++c) rig.put((frame + 3) % 25, c, ' ', 0x40);
        break;
      case 2:  // the whole screen changes colour
        for (int i = 0; i < 16; ++i) rig.machine.vga().set_dac(i, byte() & 63, byte() & 63, byte() & 63);
        break;
      case 3:  // the cursor moves, changes shape, hides
        rig.machine.set_cursor(random() % 80, random() % 25);
        if (frame % 3 == 0) rig.machine.video_bios().set_cursor_type(0x20, 0);
        else if (frame % 3 == 1) rig.machine.video_bios().set_cursor_type(0, 15);
        else rig.machine.video_bios().set_cursor_type(14, 15);
        break;
      case 4:  // the bottom-right corner and spaces in other backgrounds
        rig.put(24, 79, 0xDB, 0x4E);
        rig.put(24, 78, ' ', byte() & 0x70);
        break;
      case 5:  // the lower rows rise by one or two, new rows come in at the bottom
        shift_rows(static_cast<int>(random() % 10), 25, -1 - frame % 2);
        for (int c = 0; c < 80; ++c) rig.put(24, c, byte(), byte() & 0x7F);
        break;
      case 6:  // a block in the middle falls by one to three rows
        shift_rows(4 + static_cast<int>(random() % 5), 20, 1 + frame % 3);
        break;
    }
    cells::compose(rig.machine, static_cast<std::uint64_t>(frame), profile, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    terminal.feed(bytes);
    ASSERT_TRUE(terminal.shows(picture)) << "frame " << frame;
  }
  // Lines move but where the lines inserted would bring the terminal's own colours in around
  // the picture.
  if (profile.erase_in_colour || setting.columns == 80) {
    EXPECT_GT(count(terminal.stream, "\x1b[M") + count(terminal.stream, "\x1b[2M"), 0u) << "lines deleted";
    EXPECT_GT(count(terminal.stream, "\x1b[L") + count(terminal.stream, "\x1b[2L") +
                  count(terminal.stream, "\x1b[3L"),
              0u)
        << "lines inserted";
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryFrame, testing::ValuesIn(settings()),
                         [](const testing::TestParamInfo<Setting>& info) {
                           return std::string(info.param.named.name) + "_" + std::to_string(info.param.columns) +
                                  "x" + std::to_string(info.param.rows);
                         });

// ---- The whole show ----

class WholeShow : public testing::TestWithParam<Setting> {};

// The show from the prompt to the farewell, every frame drawn and checked in the emulator: the
// picture, the black around it, no line in the scroll-back, every colour the nearest the
// profile has to one the display shows, synchronized output only ever ended after its start.
TEST_P(WholeShow, EveryFrameShowsThePicture) {
  const Setting& setting = GetParam();
  const Profile& profile = setting.named.profile;
  Terminal terminal{profile, setting.rows, setting.columns};
  cells::Renderer renderer(profile);
  renderer.set_terminal_size(setting.columns, setting.rows);
  Picture picture;
  int frames = 0;
  std::string failure;
  show_test::run_whole_show([&](const pc::Machine& m, std::uint64_t frame) {
    ++frames;
    cells::compose(m, frame, profile, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    terminal.feed(bytes);
    if (!failure.empty()) return;  // the first failure is enough
    if (auto shown = terminal.shows(picture); !shown) {
      failure = "frame " + std::to_string(frame) + ": " + shown.message();
      return;
    }
    // Each colour is the one the profile has nearest to one of the display's 16.
    const pc::Display display(m, frame);
    for (const cells::TermCell& cell : picture.cells) {
      for (std::uint32_t colour : {cell.fg, cell.bg}) {
        bool found = false;
        for (int c = 0; c < 16 && !found; ++c) {
          const pc::Rgb rgb = display.colour(c);
          switch (profile.colours) {
            case ColourDepth::truecolor: found = rgb_of(colour) == termtest::Rgb{rgb.r, rgb.g, rgb.b}; break;
            case ColourDepth::xterm256: found = colour == cells::nearest_xterm256(rgb.r, rgb.g, rgb.b); break;
            case ColourDepth::ansi16:
              found = colour == cells::nearest_ansi16(rgb.r, rgb.g, rgb.b) ||
                      (profile.brights == cells::Brights::bold && colour == cells::nearest_ansi8(rgb.r, rgb.g, rgb.b));
              break;
            case ColourDepth::none: found = colour == 0; break;
          }
        }
        if (!found && failure.empty()) failure = "frame " + std::to_string(frame) + ": a colour of no text colour";
      }
    }
  });
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_GT(frames, 400);
  // The synchronized-output markers come in pairs, each end after its start.
  int open = 0;
  for (std::size_t at = terminal.stream.find("\x1b[?2026"); at != std::string::npos;
       at = terminal.stream.find("\x1b[?2026", at + 1)) {
    open += terminal.stream[at + 7] == 'h' ? 1 : -1;
    ASSERT_GE(open, 0) << "an end without its start";
    ASSERT_LE(open, 1);
  }
  EXPECT_EQ(open, 0);
  if (profile.erase_in_colour || setting.columns == 80) {
    EXPECT_GE(count(terminal.stream, "\x1b[M"), 60u) << "the four rises move lines";
  }
  if (profile.brights != cells::Brights::ice) {  // a BBS client ends bold and blink by a reset
    EXPECT_EQ(count(terminal.stream, "\x1b[0m") + count(terminal.stream, "\x1b[0;"), 1u)
        << "attributes reset once, at the start";
  }
  if (!profile.sync) {
    EXPECT_EQ(terminal.stream.find("2026"), std::string::npos) << "no synchronized output";
  }
  if (!profile.cursor_shape) {
    EXPECT_EQ(termtest::cursor_shapes(terminal.stream), 0u) << "no cursor shapes";
  }

  // At the end the cells around the picture get the terminal's own colours back.
  std::string bytes;
  renderer.release(bytes);
  terminal.feed(bytes);
  for (int row = 0; row < setting.rows; ++row) {
    for (int col = 0; col < setting.columns; ++col) {
      if (row < 25 && col < 80) continue;
      ASSERT_TRUE(terminal.screen.cell(row, col).default_bg) << row << "," << col;
    }
  }
  EXPECT_TRUE(terminal.shows(picture, false, false)) << "the farewell stays";
}

std::vector<Setting> show_settings() {
  std::vector<Setting> all;
  for (const Named& n : kProfiles) all.push_back({n, 25, 80});
  all.push_back({kProfiles[1], 40, 120});
  all.push_back({kProfiles[6], 40, 120});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Profiles, WholeShow, testing::ValuesIn(show_settings()),
                         [](const testing::TestParamInfo<Setting>& info) {
                           return std::string(info.param.named.name) + "_" + std::to_string(info.param.columns) +
                                  "x" + std::to_string(info.param.rows);
                         });

// ---- What the bytes are ----

// A picture rising from the bottom row, as every screen of the show arrives: from the second
// step on each frame moves the lines up and draws only the new bottom row.
TEST(LineMoves, ARiseMovesLinesAndDrawsOnlyTheNewRow) {
  for (const auto& [rows, columns] : {std::pair{25, 80}, std::pair{40, 120}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    const Profile profile = make(ColourDepth::xterm256);
    Rig rig;
    std::uint8_t image[4000];
    for (int i = 0; i < 4000; i += 2) {
      image[i] = static_cast<std::uint8_t>(0xB0 + (i / 2 * 7) % 48);
      image[i + 1] = static_cast<std::uint8_t>(1 + (i / 160) % 15);
    }
    Terminal terminal{profile, rows, columns};
    cells::Renderer renderer(profile);
    renderer.set_terminal_size(columns, rows);
    Picture picture;
    for (int top = 25; top >= 0; --top) {
      for (int r = top; r < 25; ++r) std::memcpy(rig.cells() + r * 160, image + (r - top) * 160, 160);
      cells::compose(rig.machine, 0, profile, picture);
      std::string bytes;
      renderer.update(picture, bytes);
      terminal.feed(bytes);
      ASSERT_TRUE(terminal.shows(picture)) << "top " << top;
      if (top < 24) {
        EXPECT_NE(bytes.find("\x1b[M"), std::string::npos) << "top " << top;
        // A line move and the new row; at the end the top row too, as no line is ever deleted
        // from the top.
        EXPECT_LT(bytes.size(), top == 0 ? 800u : 400u) << "top " << top;
      }
    }
    // The same screen as drawn cell by cell from nothing.
    Terminal fresh{profile, rows, columns};
    cells::Renderer again(profile);
    again.set_terminal_size(columns, rows);
    std::string bytes;
    again.update(picture, bytes);
    fresh.feed(bytes);
    for (int r = 0; r < rows; ++r) EXPECT_EQ(terminal.screen.text(r), fresh.screen.text(r)) << r;
    EXPECT_GT(bytes.size(), 4000u);
  }
}

TEST(Sgr, OneSequenceForWhatChangesAndNoReset) {
  const struct {
    Profile profile;
    std::uint8_t attribute;
    const char* sgr;  // for 'x' in this attribute, after light grey on black
  } cases[] = {
      {make(ColourDepth::xterm256), 0x1E, "\x1b[38;5;227;48;5;19mx"},
      {make(ColourDepth::xterm256), 0x0E, "\x1b[38;5;227mx"},
      {make(ColourDepth::xterm256), 0x10, "\x1b[48;5;19m"},  // a space: the background only
      {make(ColourDepth::truecolor), 0x4F, "\x1b[38;2;255;255;255;48;2;170;0;0mx"},
      {make(ColourDepth::ansi16), 0x06, "\x1b[33mx"},  // brown is ANSI yellow, not red
      {make(ColourDepth::ansi16), 0x6E, "\x1b[93;43mx"},
      {make(ColourDepth::ansi16), 0x79, "\x1b[94;47mx"},
      {make(ColourDepth::none), 0x1E, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(cells::name_of(c.profile.colours) + std::to_string(c.attribute));
    Rig rig;
    for (int i = 0; i < 4000; i += 2) rig.cells()[i] = 'a', rig.cells()[i + 1] = 0x07;
    cells::Renderer renderer(c.profile);
    Picture picture;
    cells::compose(rig.machine, 0, c.profile, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    rig.put(10, 40, (c.attribute & 0x0F) != 0 ? 'x' : ' ', c.attribute);
    cells::compose(rig.machine, 1, c.profile, picture);
    bytes.clear();
    renderer.update(picture, bytes);
    EXPECT_NE(bytes.find(c.sgr), std::string::npos) << bytes;
    EXPECT_EQ(count(bytes, "m"), count(c.sgr, "m")) << bytes;
    EXPECT_EQ(bytes.find("\x1b[0"), std::string::npos) << bytes;
  }
}

TEST(Updates, NothingForAnIdleFrameLittleForACell) {
  Rig rig;
  rig.machine.video_bios().set_cursor_type(0x20, 0);  // no cursor to hide and show around the cell
  const Profile profile = make(ColourDepth::xterm256);
  cells::Renderer renderer(profile);
  Picture picture;
  cells::compose(rig.machine, 0, profile, picture);
  std::string bytes;
  renderer.update(picture, bytes);
  bytes.clear();
  renderer.update(picture, bytes);
  EXPECT_EQ(bytes.size(), 0u) << "an idle frame costs nothing";

  rig.put(12, 40, 'x', 0x07);
  cells::compose(rig.machine, 1, profile, picture);
  renderer.update(picture, bytes);
  EXPECT_LT(bytes.size(), 30u) << "one cell is a move, a colour and a glyph: " << bytes;
  EXPECT_EQ(bytes.find("\x1b[?2026"), std::string::npos) << "no markers around so little";

  bytes.clear();
  renderer.invalidate();
  renderer.update(picture, bytes);
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos) << "after a resize: clear and draw all";
}

// A terminal (or a caller's client) may say it is up to 65535x65535. Without erasing in colour
// the surround is painted cell by cell: it is painted as for kMostColumns x kMostRows at most,
// so that what one size costs is bounded whatever is told.
TEST(Updates, AHugeTerminalCostsNoMoreThanTheLargestDrawnFor) {
  Rig rig;
  Picture picture;
  for (const Profile& profile :
       {make(ColourDepth::xterm256, Charset::utf8, false), make(ColourDepth::ansi16, Charset::utf8, false)}) {
    cells::compose(rig.machine, 0, profile, picture);
    auto full_paint = [&](int columns, int rows) {
      cells::Renderer renderer(profile);
      renderer.set_terminal_size(columns, rows);
      std::string bytes;
      renderer.update(picture, bytes);
      return bytes;
    };
    const std::string largest = full_paint(cells::kMostColumns, cells::kMostRows);
    EXPECT_LT(largest.size(), 128u * 1024);
    EXPECT_GT(largest.size(), std::size_t{cells::kMostColumns} * cells::kMostRows - 80 * 25) << "the surround painted";
    for (const auto& [columns, rows] : {std::pair{65535, 65535}, {65535, 25}, {80, 65535}, {1000, 1000}}) {
      SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
      const std::string bytes = full_paint(columns, rows);
      EXPECT_EQ(bytes, full_paint(std::min(columns, cells::kMostColumns), std::min(rows, cells::kMostRows)));
      EXPECT_LE(bytes.size(), largest.size());
    }
  }
}

TEST(TooSmall, TheMessageFitsAnyWidthFrom20) {
  for (int columns = 20; columns < 80; ++columns) {
    for (int rows : {2, 3, 5, 24}) {
      SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
      const std::string message = cells::too_small_message(columns, rows);
      EXPECT_EQ(message.find("2026"), std::string::npos) << "no synchronized output to end";
      termtest::VtermScreen screen(rows, columns);
      screen.feed(message);
      EXPECT_EQ(screen.scrolled_back(), 0);
      const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
      std::string all = screen.all_text();
      EXPECT_NE(all.find("80x25"), std::string::npos) << all;
      EXPECT_NE(all.find(size), std::string::npos) << all;
      // No word is cut where the terminal wrapped it, and it needs no more rows than there are.
      const std::string text = message.substr(message.find("\x1b[2J") + 4);
      EXPECT_LE(count(text, "\r\n") + 1, static_cast<std::size_t>(rows));
      std::size_t from = 0;
      while (from < text.size()) {
        std::size_t end = text.find_first_of(" \r\n", from);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(from, end - from);
        bool whole = word.empty();
        for (int r = 0; r < rows && !whole; ++r) whole = screen.text(r).find(word) != std::string::npos;
        EXPECT_TRUE(whole) << word << "\n" << all;
        from = end + 1;
      }
    }
  }
  EXPECT_NE(cells::too_small_message(60, 20).find("Ctrl-C"), std::string::npos);
  EXPECT_EQ(termtest::cursor_shapes(cells::too_small_message(60, 20)), 1u);
  EXPECT_EQ(termtest::cursor_shapes(cells::too_small_message(60, 20, false)), 0u) << "where it has none";
}

// ---- What the picture takes from the machine ----

TEST(Compose, TerminalRowsSampleTheSquashedRows) {
  // Each text row r carries the letter 'A' + r % 26 in column 0.
  const struct {
    int height;
    int rows[4];  // the text rows seen on terminal rows 0, 1, 12, 24
  } cases[] = {
      {16, {0, 1, 12, 24}},
      {15, {0, 1, 13, 26}},
      {8, {1, 3, 25, 49}},
      {2, {4, 12, 100, 196}},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (int r = 0; r < 204; ++r) rig.put(r, 0, static_cast<std::uint8_t>('A' + r % 26), 0x07);
    rig.set_cell_height(c.height);
    Picture picture;
    cells::compose(rig.machine, 0, ColourDepth::truecolor, picture);
    const int terminal_rows[4] = {0, 1, 12, 24};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(picture.cells[static_cast<std::size_t>(terminal_rows[i] * 80)].glyph,
                static_cast<char32_t>('A' + c.rows[i] % 26))
          << "height " << c.height << " terminal row " << terminal_rows[i];
    }
  }
}

TEST(Compose, ColoursComeFromTheDacThroughThePalette) {
  Rig rig;
  rig.put(0, 0, 'x', 0x1E);  // yellow on blue
  Picture picture;
  cells::compose(rig.machine, 0, ColourDepth::truecolor, picture);
  EXPECT_EQ(picture.cells[0].fg, 0xFFFF55u);
  EXPECT_EQ(picture.cells[0].bg, 0x0000AAu);
  // Yellow (colour 14) shows DAC entry 0x3E; blue (1) entry 1.
  rig.machine.vga().set_dac(0x3E, 63, 0, 0);
  rig.machine.vga().set_dac(1, 0, 63, 0);
  cells::compose(rig.machine, 0, ColourDepth::truecolor, picture);
  EXPECT_EQ(picture.cells[0].fg, 0xFF0000u);
  EXPECT_EQ(picture.cells[0].bg, 0x00FF00u);
  // In its own background colour a glyph cannot be seen: the cell is a space.
  rig.machine.vga().set_dac(0x3E, 0, 63, 0);
  cells::compose(rig.machine, 0, ColourDepth::truecolor, picture);
  EXPECT_EQ(picture.cells[0].glyph, U' ');
}

// Each code as each character set draws it, in colour and without.
TEST(Compose, GlyphsInEveryCharacterSet) {
  constexpr std::uint32_t kRed = 1, kBlue = 4;  // ANSI numbers of VGA red (4) and blue (1)
  const struct {
    std::uint8_t code;
    Charset charset;
    ColourDepth colours;
    cells::TermCell cell;  // with the code in red (4) on blue (1)
  } cases[] = {
      {0xDB, Charset::utf8, ColourDepth::ansi16, {U' ', kRed, kRed}},   // a full block: a red space
      {0xDB, Charset::ascii, ColourDepth::ansi16, {U' ', kRed, kRed}},
      {0xDB, Charset::utf8, ColourDepth::none, {U'█', 0, 0}},           // no colour: the glyph
      {0xDB, Charset::ascii, ColourDepth::none, {U'#', 0, 0}},
      {0xDF, Charset::utf8, ColourDepth::ansi16, {U'▀', kRed, kBlue}},
      {0xDF, Charset::ascii, ColourDepth::ansi16, {U' ', kRed, kRed}},  // half blocks: their colour
      {0xDF, Charset::cp437, ColourDepth::ansi16, {U'▀', kRed, kBlue}},
      {0xB0, Charset::ascii, ColourDepth::ansi16, {U'.', kRed, kBlue}},
      {0xB1, Charset::ascii, ColourDepth::ansi16, {U':', kRed, kBlue}},
      {0xB2, Charset::ascii, ColourDepth::ansi16, {U'#', kRed, kBlue}},
      {0xC9, Charset::ascii, ColourDepth::ansi16, {U'+', kRed, kBlue}},
      {0xCD, Charset::ascii, ColourDepth::ansi16, {U'-', kRed, kBlue}},
      {0xBA, Charset::ascii, ColourDepth::ansi16, {U'|', kRed, kBlue}},
      {0x82, Charset::ascii, ColourDepth::ansi16, {U'e', kRed, kBlue}},
      {0x82, Charset::latin1, ColourDepth::ansi16, {U'e', kRed, kBlue}},
      {0x82, Charset::cp437, ColourDepth::ansi16, {U'é', kRed, kBlue}},
      {0xFA, Charset::ascii, ColourDepth::ansi16, {U'.', kRed, kBlue}},
      {0x1B, Charset::utf8, ColourDepth::ansi16, {U'←', kRed, kBlue}},
      {0x1B, Charset::cp437, ColourDepth::ansi16, {U'<', kRed, kBlue}},  // never sent as ESC
      {0x07, Charset::cp437, ColourDepth::ansi16, {U'o', kRed, kBlue}},
      {0x7F, Charset::cp437, ColourDepth::ansi16, {U'^', kRed, kBlue}},
      {0x00, Charset::cp437, ColourDepth::ansi16, {U' ', kBlue, kBlue}},
      {'A', Charset::utf8, ColourDepth::none, {U'A', 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + cells::name_of(c.charset) + " " + cells::name_of(c.colours));
    Rig rig;
    rig.put(0, 0, c.code, 0x14);
    Profile profile(c.colours);
    profile.charset = c.charset;
    Picture picture;
    cells::compose(rig.machine, 0, profile, picture);
    EXPECT_EQ(picture.cells[0], c.cell) << "U+" << std::hex << static_cast<unsigned>(picture.cells[0].glyph);
  }
  // Every CP437 byte the renderer may send is printable: none a terminal would act on.
  for (int code = 0; code < 256; ++code) {
    const std::uint8_t sent = cells::cp437_byte(cells::cp437_sendable(static_cast<std::uint8_t>(code)));
    EXPECT_TRUE(sent >= 0x20 && sent != 0x7F && sent != 0xFF) << code;
    EXPECT_TRUE(cells::ascii_stand_in(static_cast<std::uint8_t>(code)) >= 0x20 &&
                cells::ascii_stand_in(static_cast<std::uint8_t>(code)) < 0x7F)
        << code;
  }
}

// Blocks and blanks are told by the font, not by the code: a glyph that fills its cell is a
// coloured space, an empty one a blank, whatever its code.
TEST(Compose, WhatTheFontDrawsDecides) {
  Rig rig;
  rig.put(0, 0, 0xDB, 0x14);  // the full block, its glyph in the font made hollow
  rig.put(0, 1, 0xC4, 0x14);  // a line-graphics code whose glyph is made solid
  rig.put(0, 2, 'Q', 0x14);   // a letter made solid: its ninth dot stays background
  rig.put(0, 3, 'E', 0x14);   // a letter made empty
  auto load = [&](std::uint8_t code, std::array<std::uint8_t, 16> lines) {
    rig.machine.bios_load_font(16, 0, 1, code, lines.data());
  };
  std::array<std::uint8_t, 16> solid{}, hollow{};
  solid.fill(0xFF);
  hollow.fill(0xFF);
  hollow[5] = 0x81;
  load(0xDB, hollow);
  load(0xC4, solid);
  load('Q', solid);
  load('E', {});
  Picture picture;
  cells::compose(rig.machine, 0, ColourDepth::ansi16, picture);
  EXPECT_EQ(picture.cells[0], (cells::TermCell{U'█', 1, 4}));
  EXPECT_EQ(picture.cells[1], (cells::TermCell{U' ', 1, 1}));
  EXPECT_EQ(picture.cells[2], (cells::TermCell{U'Q', 1, 4}));
  EXPECT_EQ(picture.cells[3], (cells::TermCell{U' ', 4, 4}));
}

TEST(Compose, BlinkingTextIsHiddenHalfOfEvery32Frames) {
  Rig rig;
  rig.put(0, 0, 'b', 0x8F);
  Picture picture;
  // Hidden first, as the rasterizer draws it.
  for (std::uint64_t frame : {16u, 31u, 48u, 63u}) {
    cells::compose(rig.machine, frame, ColourDepth::truecolor, picture);
    EXPECT_EQ(picture.cells[0].glyph, U'b') << "frame " << frame;
  }
  for (std::uint64_t frame : {0u, 15u, 32u, 47u}) {
    cells::compose(rig.machine, frame, ColourDepth::truecolor, picture);
    EXPECT_EQ(picture.cells[0].glyph, U' ') << "frame " << frame;
  }
}

TEST(Compose, CursorPlaceAndShape) {
  const struct {
    std::uint8_t start, end;
    bool visible, block;
  } cases[] = {
      {6, 7, true, false},      // the normal underline
      {14, 15, true, false},
      {0, 15, true, true},
      {0x20, 0, false, false},  // hidden by bit 5
      {9, 3, false, false},     // start after end: no cursor
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.machine.set_cursor(10, 5);
    rig.machine.video_bios().set_cursor_type(c.start, c.end);
    Picture picture;
    cells::compose(rig.machine, 0, ColourDepth::truecolor, picture);
    EXPECT_EQ(picture.cursor.visible, c.visible) << int(c.start) << "-" << int(c.end);
    if (c.visible) {
      EXPECT_EQ(picture.cursor.row, 5);
      EXPECT_EQ(picture.cursor.column, 10);
      EXPECT_EQ(picture.cursor.block, c.block) << int(c.start) << "-" << int(c.end);
    }
  }
}

// ---- ANSI-BBS clients ----

// The whole show for a BBS client: bright foregrounds as bold, bright backgrounds as blink
// (iCE colours), the attributes ended by a reset, which every such client knows; never an
// aixterm colour or one of 256 or 24 bits. The iCE colours are switched on before anything is
// drawn and off at the end.
TEST(AnsiBbs, BoldAndIceBlinkNeverAixterm) {
  Terminal terminal{kAnsiBbs, 25, 80};
  cells::Renderer renderer(kAnsiBbs);
  Picture picture;
  show_test::run_whole_show([&](const pc::Machine& m, std::uint64_t frame) {
    cells::compose(m, frame, kAnsiBbs, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    terminal.feed(bytes);
  });
  std::set<int> parameters;
  for (const int p : termtest::sgr_parameters(terminal.stream)) parameters.insert(p);
  for (const int p : parameters) EXPECT_TRUE(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47)) << p;
  EXPECT_TRUE(parameters.count(1) && parameters.count(5)) << "bold and blink both used";
  EXPECT_EQ(cells::modes_on(kAnsiBbs), "\x1b[?33h");
  EXPECT_EQ(cells::modes_off(kAnsiBbs), "\x1b[?33l");
  EXPECT_EQ(cells::modes_on(make(ColourDepth::ansi16)), "") << "iCE only for a BBS client";
}

// Each change of pen, as a BBS client is sent it: after light grey on black, a cell in the
// colours given (VGA attribute), then one in light grey on black again.
TEST(AnsiBbs, EachChangeOfPen) {
  const struct {
    std::uint8_t attribute;
    const char* to;    // the SGR for 'x' in `attribute`
    const char* back;  // and for the 'y' after it in light grey on black
  } cases[] = {
      {0x0E, "\x1b[33;1mx", "\x1b[0;37;40my"},   // yellow: brown bold; back by a reset
      {0x1E, "\x1b[33;1;44mx", "\x1b[0;37;40my"},
      {0x06, "\x1b[33mx", "\x1b[37my"},          // brown: no bold, nothing to end
      {0x4F, "\x1b[1;41mx", "\x1b[0;37;40my"},    // white on red: grey's colour, bold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute));
    Rig rig;
    for (int i = 0; i < 4000; i += 2) rig.cells()[i] = 'a', rig.cells()[i + 1] = 0x07;
    rig.machine.video_bios().set_cursor_type(0x20, 0);
    cells::Renderer renderer(kAnsiBbs);
    Picture picture;
    cells::compose(rig.machine, 0, kAnsiBbs, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    rig.put(10, 40, 'x', c.attribute);
    rig.put(10, 41, 'y', 0x07);
    cells::compose(rig.machine, 1, kAnsiBbs, picture);
    bytes.clear();
    renderer.update(picture, bytes);
    EXPECT_NE(bytes.find(std::string(c.to) + c.back), std::string::npos) << testing::PrintToString(bytes);
  }
  // A bright background, by blink; a blank on it is written, never erased.
  Rig rig;
  for (int i = 0; i < 4000; i += 2) rig.cells()[i] = ' ', rig.cells()[i + 1] = 0x10;
  rig.machine.vga().set_dac(1, 21, 21, 63);  // blue shows light blue
  rig.machine.video_bios().set_cursor_type(0x20, 0);
  cells::Renderer renderer(kAnsiBbs);
  Picture picture;
  cells::compose(rig.machine, 0, kAnsiBbs, picture);
  std::string bytes;
  renderer.update(picture, bytes);
  Terminal terminal{kAnsiBbs, 25, 80};
  terminal.feed(bytes);
  EXPECT_TRUE(terminal.shows(picture));
  EXPECT_NE(bytes.find("\x1b[44;5m"), std::string::npos) << testing::PrintToString(bytes.substr(0, 80));
  EXPECT_EQ(bytes.find("\x1b[K"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[J"), std::string::npos);
}

// ---- Terminals of 8 colours (the Linux console) ----

// The show up to the form waiting for its first answer, drawn for the console; at the end the
// emulator holds what the console shows, and `truth` the picture in the VGA's 16 colours.
struct ConsoleRun {
  Terminal terminal{kLinux, 25, 80};
  Picture truth;
  ConsoleRun() {
    cells::Renderer renderer(kLinux);
    Picture picture;
    show_test::Rig rig;
    rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
      cells::compose(m, frame, kLinux, picture);
      std::string bytes;
      renderer.update(picture, bytes);
      terminal.feed(bytes);
      cells::compose(m, frame, make(ColourDepth::ansi16), truth);
    };
    rig.host.key_at(2000 * show_test::kMs, 0x2D78);  // the banner's key; then the keys run out
    rig.run(run_show);
  }
};

// What the console shows of a cell by its rules (console_codes(4)): bold makes the foreground
// bright, and backgrounds are the 8 dark colours. Whether that is what the VGA shows: the same
// glyph in the same two colours, one colour all over as a blank or a full block, or a half
// block shown as the other half with the colours swapped.
bool console_shows(const termtest::SeenCell& seen, const cells::TermCell& want) {
  const int fg = seen.fg_index | (seen.bold ? 8 : 0), bg = seen.bg_index & 7;
  const auto is = [](int index, std::uint32_t colour) { return index == static_cast<int>(colour); };
  if (want.glyph == U' ') return (seen.glyph == U' ' && is(bg, want.bg)) || (seen.glyph == U'█' && is(fg, want.bg));
  if (seen.glyph == want.glyph) return is(fg, want.fg) && is(bg, want.bg);
  const std::pair<char32_t, char32_t> halves[] = {{U'▀', U'▄'}, {U'▄', U'▀'}, {U'▌', U'▐'}, {U'▐', U'▌'}};
  for (const auto& [a, b] : halves) {
    if (want.glyph == a && seen.glyph == b) return is(fg, want.bg) && is(bg, want.fg);
  }
  return false;
}

// Each way a bright background is made without one. Text colour 1 shows light blue and 2 white
// (their DAC entries changed); the ANSI numbers: 1 red, 4 blue, 7 light grey, 9 light red,
// 12 light blue.
TEST(EightColours, BrightBackgroundsAreMadeWithoutThem) {
  const struct {
    const char* name;
    std::uint8_t code, attribute;
    Charset charset;
    cells::TermCell cell;
  } cases[] = {
      {"a full block in light red", 0xDB, 0x0C, Charset::utf8, {U'█', 9, 1}},
      {"a blank on light blue", ' ', 0x10, Charset::utf8, {U'█', 12, 4}},
      {"the same in CP437", ' ', 0x10, Charset::cp437, {U'█', 12, 4}},
      {"the same in ASCII: no full block", ' ', 0x10, Charset::ascii, {U' ', 4, 4}},
      {"an upper half in red on light blue", 0xDF, 0x14, Charset::utf8, {U'▄', 12, 1}},
      {"a left half in red on light blue", 0xDD, 0x14, Charset::utf8, {U'▐', 12, 1}},
      {"a half in light red on light blue", 0xDC, 0x1C, Charset::utf8, {U'▄', 9, 4}},
      {"a letter on light blue", 'A', 0x14, Charset::utf8, {U'A', 1, 4}},
      {"light grey on white, the same", 'A', 0x27, Charset::utf8, {U' ', 7, 7}},
      {"a dark background as it is", 'A', 0x4C, Charset::utf8, {U'A', 9, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.machine.vga().set_dac(1, 21, 21, 63);
    rig.machine.vga().set_dac(2, 63, 63, 63);
    rig.put(0, 0, c.code, c.attribute);
    Profile profile = kLinux;
    profile.charset = c.charset;
    Picture picture;
    cells::compose(rig.machine, 0, profile, picture);
    EXPECT_EQ(picture.cells[0], c.cell) << "U+" << std::hex << static_cast<unsigned>(picture.cells[0].glyph) << std::dec
                                        << " " << picture.cells[0].fg << "/" << picture.cells[0].bg;
  }
  // Of the 8: the nearest of the 16, a bright one as its own dark one.
  const struct {
    std::uint8_t r, g, b, index;
  } nearest[] = {{85, 85, 255, 4}, {85, 255, 85, 2}, {255, 85, 85, 1}, {85, 85, 85, 0},
                 {255, 255, 255, 7}, {255, 255, 85, 3}, {170, 85, 0, 3}, {60, 60, 200, 4}};
  for (const auto& n : nearest) EXPECT_EQ(cells::nearest_ansi8(n.r, n.g, n.b), n.index) << int(n.r) << "," << int(n.g) << "," << int(n.b);
}

TEST(EightColours, TheConsoleShowsTheWaitingFormInTheVgasColours) {
  const ConsoleRun run;
  int right = 0, bright_backgrounds = 0;
  std::string wrong;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      const cells::TermCell& want = run.truth.cells[static_cast<std::size_t>(row * 80 + col)];
      bright_backgrounds += want.bg >= 8 ? 1 : 0;
      if (console_shows(run.terminal.screen.cell(row, col), want)) {
        ++right;
      } else if (wrong.size() < 400) {
        wrong += " " + std::to_string(col) + "," + std::to_string(row);
      }
    }
  }
  EXPECT_GT(bright_backgrounds, 100) << "the ring stands on bright colours";
  EXPECT_EQ(right, 2000) << "cells shown otherwise:" << wrong;
  EXPECT_NE(run.terminal.screen.all_text().find("Handle:"), std::string::npos) << run.terminal.screen.all_text();
  for (const int p : termtest::sgr_parameters(run.terminal.stream)) {
    EXPECT_TRUE(p < 90 && p != 38 && p != 48) << "SGR " << p << " is no console colour";
  }
}

TEST(Colours, NearestOf256AndOf16) {
  const struct {
    std::uint8_t r, g, b, index;
  } cases256[] = {
      {0, 0, 0, 16},       {255, 255, 255, 231}, {170, 0, 0, 124},  {128, 128, 128, 244},
      {95, 135, 175, 67},  {85, 255, 85, 83},    {8, 8, 8, 232},    {238, 238, 238, 255},
  };
  for (const auto& c : cases256) {
    EXPECT_EQ(cells::nearest_xterm256(c.r, c.g, c.b), c.index)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // By the VGA's own 16, as ANSI numbers: brown is 3 (yellow's place), never red.
  const struct {
    std::uint8_t r, g, b, index;
  } cases16[] = {
      {0, 0, 0, 0},     {0, 0, 170, 4},     {170, 85, 0, 3},     {160, 80, 10, 3},  {170, 0, 0, 1},
      {170, 170, 170, 7}, {128, 128, 128, 7}, {85, 85, 85, 8}, {85, 85, 255, 12}, {255, 255, 85, 11},
      {255, 255, 255, 15}, {0, 170, 170, 6},
  };
  for (const auto& c : cases16) {
    EXPECT_EQ(cells::nearest_ansi16(c.r, c.g, c.b), c.index)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  EXPECT_EQ(cells::dac_to_8bit(63), 255);
  EXPECT_EQ(cells::dac_to_8bit(42), 170);
  EXPECT_EQ(cells::dac_to_8bit(21), 85);
}

}  // namespace
