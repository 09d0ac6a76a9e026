// What the VGA puts on the screen in text mode, pixel by pixel.
//
// Each scan line y of the 400 shows text row y / h at glyph line y % h, h being the cell height of
// CRTC register 9. A cell is 9 dots wide: the glyph's 8 pixels, then a ninth that is background,
// except for the line-graphics codes C0h-DFh, whose eighth pixel is repeated so that horizontal
// lines join. A pixel's colour goes text colour -> attribute palette -> pixel mask -> DAC.
#include "platform/raster.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/machine.h"

namespace pc {
namespace {

constexpr int kCellWidth = 9;

// 6-bit DAC intensity to 8 bits, the top bits repeated into the bottom so that 63 is 255.
std::uint8_t scale(std::uint8_t v) {
  v &= 0x3F;
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

}  // namespace

void rasterize(const Machine& machine, std::uint64_t frame, Image& out) {
  out.width = kDisplayWidth;
  out.height = kDisplayHeight;
  out.rgb.assign(static_cast<std::size_t>(kDisplayWidth) * kDisplayHeight * 3, 0);

  // The 16 text colours as they reach the screen.
  std::uint8_t colours[16][3];
  for (int c = 0; c < 16; ++c) {
    const auto& dac = machine.dac(machine.attribute_palette(c) & machine.pixel_mask());
    for (int k = 0; k < 3; ++k) colours[c][k] = scale(dac[k]);
  }

  const std::uint8_t* text = machine.text_memory();
  const auto& font = machine.font_ram();
  const int height = machine.cell_height();
  const bool blink = machine.blink_enabled();
  // Blinking text is off for the first 16 frames of every 32, the cursor for 8 of every 16.
  const bool text_on = (frame % 32) >= 16;
  const bool cursor_on = (frame % 16) < 8;
  const int cursor_first = machine.cursor_start_line();
  const int cursor_last = machine.cursor_end_line();

  for (int y = 0; y < kDisplayHeight; ++y) {
    const int row = y / height;
    const int line = y % height;
    const bool cursor_line = machine.cursor_visible() && cursor_on && row == machine.cursor_row() &&
                             line >= cursor_first && line <= cursor_last;
    std::uint8_t* pixel = &out.rgb[static_cast<std::size_t>(y) * kDisplayWidth * 3];
    for (int col = 0; col < kColumns; ++col) {
      const std::size_t offset = (static_cast<std::size_t>(row) * kColumns + col) * 2 % kTextMemoryBytes;
      const std::uint8_t code = text[offset];
      const std::uint8_t attribute = text[offset + 1];
      const int fg = attribute & 0x0F;
      const int bg = blink ? (attribute >> 4) & 0x07 : attribute >> 4;
      std::uint8_t bits = font[static_cast<std::size_t>(code) * kFontSlotBytes + line];
      if (blink && (attribute & 0x80) && !text_on) bits = 0;
      if (cursor_line && col == machine.cursor_column()) bits = 0xFF;
      const bool ninth = code >= 0xC0 && code <= 0xDF && (bits & 1);
      for (int x = 0; x < kCellWidth; ++x) {
        const bool on = x < 8 ? (bits >> (7 - x)) & 1 : ninth || (cursor_line && col == machine.cursor_column());
        const std::uint8_t* c = colours[on ? fg : bg];
        *pixel++ = c[0];
        *pixel++ = c[1];
        *pixel++ = c[2];
      }
    }
  }
}

bool write_png(const Image& image, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return fail("image has no pixels or the wrong number of them");
  }
  // Written to a file beside the target and renamed over it: a failed write leaves no torn PNG.
  const std::string temp = path + ".part";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.c_str(), "wb"), &std::fclose);
  if (!file) return fail("cannot create " + temp);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    file.reset();
    std::remove(temp.c_str());
    return fail("out of memory for the PNG writer");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    file.reset();
    std::remove(temp.c_str());
    return fail("cannot write " + path);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, &image.rgb[static_cast<std::size_t>(y) * image.width * 3]);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    file.reset();
    std::remove(temp.c_str());
    return fail("cannot write " + path);
  }
  if (std::fclose(file.release()) != 0) {
    std::remove(temp.c_str());
    return fail("cannot write " + path);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return fail("cannot replace " + path);
  }
  return true;
}

}  // namespace pc
