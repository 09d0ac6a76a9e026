// The display as a VGA shows 80x25 text mode: 720x400 pixels, 9-dot cells.
#pragma once

#include <cstdint>
#include <string>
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
// cursor and of blinking text): text memory, font RAM, the cell height of register 9, the
// attribute palette and the DAC, through the pixel mask.
void rasterize(const Machine& machine, std::uint64_t frame, Image& out);

// Writes `image` as a PNG file. False, with `error` set, when it cannot.
bool write_png(const Image& image, const std::string& path, std::string* error);

}  // namespace pc
