// Types shared by the whole program.
#pragma once

#include <array>
#include <cstdint>

// An 80x25 text screen: 2000 cells, row-major, each a CP437 character byte and an attribute byte
// (bits 0-3 foreground, 4-6 background, 7 blink): the layout of colour text memory.
struct ScreenImage {
  std::array<std::uint8_t, 4000> cells;
};

// One DAC colour, 0-63 per component in every stored table. Signed so that a fade may step
// below zero on its way down before it is clamped to its target.
struct PaletteEntry {
  std::int16_t red;
  std::int16_t green;
  std::int16_t blue;
};

using PaletteTable = std::array<PaletteEntry, 256>;
