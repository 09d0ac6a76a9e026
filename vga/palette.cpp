/*
 * Drives the VGA DAC through its ports, one entry at a time, and uses the same read path to
 * snapshot the colours beside three flat tables.
 */
#include "vga/palette.h"

#include "data/data.h"
#include "platform/services.h"

namespace {

constexpr std::uint16_t kPixelMask = 0x3C6;
constexpr std::uint16_t kDacReadIndex = 0x3C7;
constexpr std::uint16_t kDacWriteIndex = 0x3C8;
constexpr std::uint16_t kDacData = 0x3C9;

void fill(PaletteTable& table, std::int16_t red, std::int16_t green, std::int16_t blue) {
  for (int i = 0; i < 256; ++i) {
    table[static_cast<std::size_t>(i)] = PaletteEntry{red, green, blue};
  }
}

}  // namespace

void set_palette_entry(std::uint16_t index, const PaletteEntry& entry) {
  port_write(kPixelMask, 0xFF);
  // The index goes first; the DAC then takes three data bytes strictly as red, green, blue.
  port_write(kDacWriteIndex, static_cast<std::uint8_t>(index & 0xFF));
  port_write(kDacData, static_cast<std::uint8_t>(entry.red & 0xFF));
  port_write(kDacData, static_cast<std::uint8_t>(entry.green & 0xFF));
  port_write(kDacData, static_cast<std::uint8_t>(entry.blue & 0xFF));
}

void get_palette_entry(std::uint16_t index, PaletteEntry& entry) {
  port_write(kPixelMask, 0xFF);
  // Reads have their own index port; the data port is shared, so each read must stay a separate
  // statement in this order.
  port_write(kDacReadIndex, static_cast<std::uint8_t>(index & 0xFF));
  entry.red = port_read(kDacData);
  entry.green = port_read(kDacData);
  entry.blue = port_read(kDacData);
}

void prepare_palettes() {
  // Run this before any fade, or saved_palette captures altered colours.
  for (std::uint16_t i = 0; i < 256; ++i) {
    get_palette_entry(i, saved_palette[i]);
  }
  fill(black_palette, 0, 0, 0);
  fill(green_palette, 0, 63, 0);
  fill(white_palette, 63, 63, 63);
}
