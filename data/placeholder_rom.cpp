// Placeholder standard font.
#include "platform/rom.h"

namespace pc {
const std::uint8_t rom_font_8x16[4096] = {};
}  // namespace pc
