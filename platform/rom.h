// The adapter's own data: the standard font and palette that the mode set loads.
#pragma once

#include <cstdint>

namespace pc {

// 256 glyphs of 16 scan lines, the adapter's standard 8x16 font.
extern const std::uint8_t rom_font_8x16[4096];

}  // namespace pc
