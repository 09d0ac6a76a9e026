// The renderer: what a terminal can show of the display, and the bytes that get it there,
// checked through a real terminal emulator.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hosts/terminal/render.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "tests/support/vterm_screen.h"

namespace {

using term::ColourDepth;
using term::Picture;
using termtest::Rgb;

Rgb rgb_of(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour)};
}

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

void expect_terminal_shows(const termtest::VtermScreen& screen, const Picture& picture,
                           ColourDepth depth) {
  for (int row = 0; row < term::kTermRows; ++row) {
    for (int col = 0; col < term::kTermColumns; ++col) {
      const term::TermCell& want = picture.cells[static_cast<std::size_t>(row * 80 + col)];
      const termtest::SeenCell seen = screen.cell(row, col);
      ASSERT_EQ(seen.glyph, want.glyph) << "row " << row << " column " << col;
      if (depth == ColourDepth::truecolor) {
        ASSERT_EQ(seen.bg, rgb_of(want.bg)) << "row " << row << " column " << col;
        if (want.glyph != U' ') {
          ASSERT_EQ(seen.fg, rgb_of(want.fg)) << "row " << row << " column " << col;
        }
      } else {
        ASSERT_EQ(seen.bg_index, static_cast<int>(want.bg)) << "row " << row << " column " << col;
        if (want.glyph != U' ') {
          ASSERT_EQ(seen.fg_index, static_cast<int>(want.fg)) << "row " << row << " column " << col;
        }
      }
    }
  }
  EXPECT_EQ(screen.cursor_visible(), picture.cursor.visible);
  if (picture.cursor.visible) {
    EXPECT_EQ(screen.cursor().row, picture.cursor.row);
    EXPECT_EQ(screen.cursor().col, picture.cursor.column);
    EXPECT_EQ(screen.cursor_shape(), picture.cursor.block ? VTERM_PROP_CURSORSHAPE_BLOCK
                                                          : VTERM_PROP_CURSORSHAPE_UNDERLINE);
  }
}

class Renderer : public testing::TestWithParam<ColourDepth> {};

// Frames of every kind, one after another: a first full paint, scattered single cells, whole
// rows, colour changes of the whole screen (a fade), cursor moves and hiding. After each, the
// emulator must show exactly the picture.
TEST_P(Renderer, TerminalShowsEveryFrameExactly) {
  const ColourDepth depth = GetParam();
  Rig rig;
  termtest::VtermScreen screen(25, 80);
  term::Renderer renderer(depth);
  Picture picture;
  std::mt19937 random(7);
  auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xFF); };
  for (int i = 0; i < 4000; i += 2) rig.cells()[i] = byte(), rig.cells()[i + 1] = byte() & 0x7F;

  for (int frame = 0; frame < 40; ++frame) {
    switch (frame % 5) {
      case 0:  // a few cells here and there
        for (int k = 0; k < 12; ++k) rig.put(random() % 25, random() % 80, byte(), byte() & 0x7F);
        break;
      case 1:  // a run of cells with small gaps, in one colour
        for (int c = 3; c < 70; c += 1 + random() % 4) rig.put(frame % 25, c, 'a' + c % 26, 0x1E);
        break;
      case 2:  // the whole screen changes colour
        for (int i = 0; i < 16; ++i) rig.machine.set_dac(i, byte() & 63, byte() & 63, byte() & 63);
        break;
      case 3:  // the cursor moves, changes shape, hides
        rig.machine.set_cursor(random() % 80, random() % 25);
        if (frame % 3 == 0) rig.machine.bios_set_cursor_type(0x20, 0);
        else if (frame % 3 == 1) rig.machine.bios_set_cursor_type(0, 15);
        else rig.machine.bios_set_cursor_type(14, 15);
        break;
      case 4:  // the bottom-right corner and spaces in other backgrounds
        rig.put(24, 79, 0xDB, 0x4E);
        rig.put(24, 78, ' ', byte() & 0x70);
        break;
    }
    term::compose(rig.machine, static_cast<std::uint64_t>(frame), depth, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    screen.feed(bytes);
    SCOPED_TRACE("frame " + std::to_string(frame));
    expect_terminal_shows(screen, picture, depth);
  }
}

TEST_P(Renderer, WritesOnlyWhatChanged) {
  const ColourDepth depth = GetParam();
  Rig rig;
  term::Renderer renderer(depth);
  Picture picture;
  term::compose(rig.machine, 0, depth, picture);
  std::string bytes;
  renderer.update(picture, bytes);
  EXPECT_EQ(bytes.rfind("\x1b[?2026h", 0), 0u) << "a frame starts synchronized output";
  EXPECT_TRUE(bytes.ends_with("\x1b[?2026l")) << "and ends it";

  bytes.clear();
  renderer.update(picture, bytes);
  EXPECT_EQ(bytes.size(), 0u) << "an idle frame costs nothing";

  rig.put(12, 40, 'x', 0x07);
  term::compose(rig.machine, 1, depth, picture);
  renderer.update(picture, bytes);
  EXPECT_LT(bytes.size(), 80u) << "one cell is a move, a colour and a glyph";
  EXPECT_NE(bytes.find('x'), std::string::npos);

  bytes.clear();
  renderer.invalidate();
  renderer.update(picture, bytes);
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos) << "after a resize: clear and draw all";
}

INSTANTIATE_TEST_SUITE_P(Depths, Renderer,
                         testing::Values(ColourDepth::truecolor, ColourDepth::xterm256),
                         [](const testing::TestParamInfo<ColourDepth>& info) {
                           return info.param == ColourDepth::truecolor ? "truecolor" : "xterm256";
                         });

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
    term::compose(rig.machine, 0, ColourDepth::truecolor, picture);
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
  term::compose(rig.machine, 0, ColourDepth::truecolor, picture);
  EXPECT_EQ(picture.cells[0].fg, 0xFFFF55u);
  EXPECT_EQ(picture.cells[0].bg, 0x0000AAu);
  // Yellow (colour 14) shows DAC entry 0x3E; blue (1) entry 1.
  rig.machine.set_dac(0x3E, 63, 0, 0);
  rig.machine.set_dac(1, 0, 63, 0);
  term::compose(rig.machine, 0, ColourDepth::truecolor, picture);
  EXPECT_EQ(picture.cells[0].fg, 0xFF0000u);
  EXPECT_EQ(picture.cells[0].bg, 0x00FF00u);
  // In its own background colour a glyph cannot be seen: the cell is a space.
  rig.machine.set_dac(0x3E, 0, 63, 0);
  term::compose(rig.machine, 0, ColourDepth::truecolor, picture);
  EXPECT_EQ(picture.cells[0].glyph, U' ');
}

TEST(Compose, BlinkingTextIsHiddenHalfOfEvery32Frames) {
  Rig rig;
  rig.put(0, 0, 'b', 0x8F);
  Picture picture;
  // Hidden first, as the rasterizer draws it.
  for (std::uint64_t frame : {16u, 31u, 48u, 63u}) {
    term::compose(rig.machine, frame, ColourDepth::truecolor, picture);
    EXPECT_EQ(picture.cells[0].glyph, U'b') << "frame " << frame;
  }
  for (std::uint64_t frame : {0u, 15u, 32u, 47u}) {
    term::compose(rig.machine, frame, ColourDepth::truecolor, picture);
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
    rig.machine.bios_set_cursor_type(c.start, c.end);
    Picture picture;
    term::compose(rig.machine, 0, ColourDepth::truecolor, picture);
    EXPECT_EQ(picture.cursor.visible, c.visible) << int(c.start) << "-" << int(c.end);
    if (c.visible) {
      EXPECT_EQ(picture.cursor.row, 5);
      EXPECT_EQ(picture.cursor.column, 10);
      EXPECT_EQ(picture.cursor.block, c.block) << int(c.start) << "-" << int(c.end);
    }
  }
}

TEST(Colours, NearestOf256AndTheEnvironment) {
  const struct {
    std::uint8_t r, g, b, index;
  } cases[] = {
      {0, 0, 0, 16},       {255, 255, 255, 231}, {170, 0, 0, 124},  {128, 128, 128, 244},
      {95, 135, 175, 67},  {85, 255, 85, 83},    {8, 8, 8, 232},    {238, 238, 238, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::nearest_xterm256(c.r, c.g, c.b), c.index)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  EXPECT_EQ(term::colour_depth_from("truecolor"), ColourDepth::truecolor);
  EXPECT_EQ(term::colour_depth_from("24bit"), ColourDepth::truecolor);
  EXPECT_EQ(term::colour_depth_from("yes"), ColourDepth::xterm256);
  EXPECT_EQ(term::colour_depth_from(nullptr), ColourDepth::xterm256);
  EXPECT_EQ(term::dac_to_8bit(63), 255);
  EXPECT_EQ(term::dac_to_8bit(42), 170);
  EXPECT_EQ(term::dac_to_8bit(21), 85);
}

}  // namespace
