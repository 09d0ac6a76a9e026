/*
 * Carries out the BIOS video calls by loading tables and registers into the adapter directly, not
 * through its ports. These calls carry no time and add nothing to the scan log; a mode set also
 * discards what was logged.
 */
#include "platform/video_bios.h"

#include <algorithm>
#include <array>

#include "platform/rom.h"
#include "platform/vga.h"

namespace pc {
namespace {

DacEntry standard_colour(int index) {
  if (index >= 64) return {0, 0, 0};
  const auto level = [index](int high_bit, int low_bit) {
    // Each intensity adds 42 for its high bit and 21 for its low bit, 63 at most. Index 14h has
    // bits 2 and 4 set, giving red 42, green 21, blue 0.
    return static_cast<std::uint8_t>(((index >> high_bit) & 1) * 42 + ((index >> low_bit) & 1) * 21);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

constexpr std::array<std::uint8_t, 25> kStandardCrtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

constexpr std::array<std::uint8_t, 16> kStandardAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

const VgaModeTables& mode_03h() {
  static const VgaModeTables tables = [] {
    VgaModeTables t;
    for (int i = 0; i < 256; ++i) t.dac[static_cast<std::size_t>(i)] = standard_colour(i);
    t.attribute_palette = kStandardAttributePalette;
    // The table covers 25 of the 32 registers; the rest stay zero.
    std::copy(kStandardCrtc.begin(), kStandardCrtc.end(), t.crtc.begin());
    t.font = rom_font_8x16;
    t.font_lines = 16;
    return t;
  }();
  return tables;
}

}  // namespace

void VideoBios::set_mode(std::uint8_t mode) {
  vga_.load_mode(mode_03h(), (mode & 0x80) == 0);
  // load_mode leaves the cursor location alone, so it is reset here.
  vga_.set_cursor_location(0, 0);
}

void VideoBios::set_cursor_type(std::uint8_t start, std::uint8_t end) {
  // A shape given in 8-line terms is scaled to the cell, the bottom underline landing on lines
  // 13-14 as the mode's own.
  const int h = vga_.cell_height();
  if ((start & 0x20) == 0 && (start & 0x1F) < 8 && (end & 0x1F) < 8 && h > 8) {
    const auto scale = [h](int line) { return line >= 6 ? line - 8 + h - 1 : line * h / 8; };
    start = static_cast<std::uint8_t>(scale(start & 0x1F));
    end = static_cast<std::uint8_t>(scale(end & 0x1F));
  }
  vga_.set_crtc(crtc::kCursorStart, start);
  vga_.set_crtc(crtc::kCursorEnd, end);
}

void VideoBios::load_user_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count,
                               std::uint16_t first, const std::uint8_t* table) {
  if (block != 0 || table == nullptr) return;
  vga_.load_glyphs(first, count, bytes_per_glyph, table);
}

}  // namespace pc
