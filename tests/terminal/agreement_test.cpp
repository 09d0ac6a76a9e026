// The terminal's picture and the rasterized picture are two views of the one display: at every
// moment they must agree on each cell's colours, on blinking text and on the cursor.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "hosts/cells/render.h"
#include "platform/display.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/raster.h"

namespace {

using Colour = std::uint32_t;  // 0xRRGGBB

Colour pixel(const pc::Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
  return Colour{p[0]} << 16 | Colour{p[1]} << 8 | p[2];
}

struct Moment {
  const char* name;
  int cell_height;
  std::uint8_t cursor_start, cursor_end;
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class Agreement : public testing::TestWithParam<Moment> {};

TEST_P(Agreement, EveryCellCursorAndBlinkMatchAtEveryBlinkPhase) {
  const Moment& moment = GetParam();
  pc::HeadlessHost host;
  pc::Machine machine(host);
  // Cells of every kind: letters, blocks, shades, line graphics, blanks, in random colours, a
  // quarter of them blinking.
  const std::uint8_t codes[] = {'A', 'g', '.', ' ', 0x00, 0xDB, 0xB0, 0xC4, 0xDF, 0x03};
  std::mt19937 random(11);
  std::uint8_t* text = machine.text_memory();
  for (int i = 0; i < 2 * 80 * 50; i += 2) {
    text[i] = codes[random() % std::size(codes)];
    text[i + 1] = static_cast<std::uint8_t>(random() & 0x7F) | ((random() % 4 == 0) ? 0x80 : 0);
  }
  machine.vga().set_dac(machine.vga().attribute_palette(14), 63, 10, 0);
  machine.vga().set_dac(machine.vga().attribute_palette(1), 0, 40, 20);
  machine.port_write_word(0x3D4, static_cast<std::uint16_t>((moment.cell_height - 1) << 8 | 0x09));
  machine.set_cursor(33, 7);
  machine.video_bios().set_cursor_type(moment.cursor_start, moment.cursor_end);
  const int h = moment.cell_height;

  for (std::uint64_t frame : {0u, 7u, 8u, 15u, 16u, 23u, 24u, 31u, 32u}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    cells::Picture picture;
    cells::compose(machine, frame, cells::ColourDepth::truecolor, picture);
    pc::Image image;
    pc::rasterize(machine, frame, image);
    const pc::Display display(machine, frame);

    for (int row = 0; row < cells::kTermRows; ++row) {
      // The scan lines of this terminal row that show the text row it stands for.
      const int text_row = (row * 16 + 8) / h;
      for (int col = 0; col < cells::kTermColumns; ++col) {
        const cells::TermCell& cell = picture.cells[static_cast<std::size_t>(row * 80 + col)];
        std::set<Colour> seen;
        bool cursor_cell = false;
        for (int y = row * 16; y < row * 16 + 16; ++y) {
          if (y / h != text_row) continue;
          if (display.cursor_at(y, col)) {
            cursor_cell = true;
            continue;
          }
          for (int x = col * 9; x < col * 9 + 9; ++x) seen.insert(pixel(image, x, y));
        }
        const auto where = "row " + std::to_string(row) + " column " + std::to_string(col);
        for (Colour c : seen) {
          ASSERT_TRUE(c == cell.fg || c == cell.bg) << where << ": the terminal has neither colour of "
                                                    << std::hex << c;
        }
        // A glyph shown in the terminal is drawn in the window, and the other way round (at full
        // cell height, where each terminal row is one whole text row).
        const bool drawn = seen.size() == 2 || (seen.size() == 1 && *seen.begin() != cell.bg);
        if (h == 16 && !cursor_cell) {
          EXPECT_EQ(cell.glyph != U' ', drawn) << where;
        }
      }
    }

    // The cursor: where the rasterizer draws it, the terminal has its cursor; the terminal's
    // cursor stands on the cell the rasterizer draws it in (in the phases it is drawn).
    std::set<std::pair<int, int>> cursor_cells;
    for (int y = 0; y < 400; ++y) {
      for (int col = 0; col < 80; ++col) {
        if (display.cursor_at(y, col)) cursor_cells.insert({y / 16, col});
      }
    }
    if (!cursor_cells.empty()) {
      ASSERT_TRUE(picture.cursor.visible);
      EXPECT_TRUE(cursor_cells.count({picture.cursor.row, picture.cursor.column})) << "cursor";
    }
    if (picture.cursor.visible && pc::cursor_phase_on(frame)) {
      EXPECT_FALSE(cursor_cells.empty());
    }
    if (!picture.cursor.visible) {
      EXPECT_TRUE(cursor_cells.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Agreement,
    testing::Values(Moment{"FullCellsUnderline", 16, 6, 7}, Moment{"FullCellsBlock", 16, 0, 15},
                    Moment{"FullCellsNoCursor", 16, 0x20, 0}, Moment{"SquashedHalf", 8, 6, 7},
                    Moment{"SquashedToFour", 4, 2, 3}),
    [](const testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

}  // namespace
