// What the VGA puts on the screen in text mode, pixel by pixel, from the display description.
//
// Each scan line y of the 400 shows text row y / h at glyph line y % h, h being the cell height. A
// cell is 9 dots wide: the glyph's 8 pixels, then a ninth that is background, except for the
// line-graphics codes C0h-DFh, whose eighth pixel is repeated so that horizontal lines join.
#include "platform/raster.h"

#include <algorithm>

#include "platform/display.h"
#include "platform/machine.h"

namespace pc {

void rasterize(const Machine& machine, std::uint64_t frame, Image& out) {
  out.width = kDisplayWidth;
  out.height = kDisplayHeight;
  out.rgb.resize(static_cast<std::size_t>(kDisplayWidth) * kDisplayHeight * 3);

  const Display display(machine, frame);
  const ShownCursor& cursor = display.cursor();
  ScanOut scan(machine, frame);
  // The row and the line within it as the CRTC counts them: the next row once the line reaches
  // the cell height in force at that moment.
  int row = 0;
  int line = 0;
  std::uint8_t* pixel = out.rgb.data();
  for (int y = 0; y < kDisplayHeight; ++y) {
    scan.to_line(y);
    const auto& colours = scan.colours();
    if (line >= scan.cell_height()) {
      ++row;
      line = 0;
    }
    const bool cursor_line = cursor.on && row == cursor.row && line >= cursor.first_line &&
                             line <= std::min(cursor.last_line, scan.cell_height() - 1);
    for (int col = 0; col < kColumns; ++col) {
      const ShownCell cell = display.cell(row, col);
      std::uint8_t bits = cell.hidden ? 0 : display.glyph_bits(cell.code, line);
      bool ninth = Display::ninth_dot(cell.code, bits);
      if (cursor_line && col == cursor.column) {
        bits = 0xFF;
        ninth = true;
      }
      const Rgb fg = colours[cell.fg];
      const Rgb bg = colours[cell.bg];
      for (int x = 0; x < kCellDots; ++x) {
        const bool on = x < 8 ? ((bits >> (7 - x)) & 1) != 0 : ninth;
        const Rgb& c = on ? fg : bg;
        *pixel++ = c.r;
        *pixel++ = c.g;
        *pixel++ = c.b;
      }
    }
    ++line;
  }
}

}  // namespace pc
