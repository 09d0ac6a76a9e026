// The display as a VGA shows 80x25 text mode: 720x400 pixels, 9-dot cells.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class Machine;

inline constexpr int kDisplayWidth = 720;
inline constexpr int kDisplayHeight = 400;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 8-bit red, green, blue per pixel, row-major
};

// Draws what the display shows at frame `frame` (the frame number gives the blink phases of the
// cursor and of blinking text): see display.h.
void rasterize(const Machine& machine, std::uint64_t frame, Image& out);

}  // namespace pc
