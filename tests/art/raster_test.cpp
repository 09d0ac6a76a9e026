// The rasterizer: what the VGA shows for text memory, font RAM, cell height, attributes and DAC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/png.h"
#include "tests/support/scratch.h"

namespace {

using Rgb = std::array<int, 3>;

class Raster : public ::testing::Test {
 protected:
  Raster() {
    // A font of test glyphs: glyph n has scan line k = n ^ k, so every line tells its glyph
    // and line apart; glyph 0 is blank.
    for (int code = 1; code < 256; ++code) {
      for (int line = 0; line < 16; ++line) font_[code * 16 + line] = static_cast<std::uint8_t>(code ^ line);
    }
    machine_.bios_load_font(16, 0, 256, 0, font_.data());
    machine_.video_bios().set_cursor_type(0x20, 0);  // hidden unless a test shows it
    std::fill_n(machine_.text_memory(), pc::kTextMemoryBytes, 0);
  }
  void put(int row, int col, std::uint8_t code, std::uint8_t attribute) {
    machine_.text_memory()[(row * 80 + col) * 2] = code;
    machine_.text_memory()[(row * 80 + col) * 2 + 1] = attribute;
  }
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &image_.rgb[(static_cast<std::size_t>(y) * 720 + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // The colour text colour `c` has after the attribute palette, the mask and the DAC.
  Rgb colour(int c) const {
    const pc::Vga& vga = machine_.vga();
    const auto& d = vga.dac(vga.attribute_palette(c) & vga.pixel_mask());
    auto s = [](int v) { return v << 2 | v >> 4; };
    return {s(d[0]), s(d[1]), s(d[2])};
  }
  void draw(std::uint64_t frame = 16) { pc::rasterize(machine_, frame, image_); }

  pc::HeadlessHost host_;
  pc::Machine machine_{host_};
  std::array<std::uint8_t, 4096> font_{};
  pc::Image image_;
};

TEST_F(Raster, ImageIsTheWholeDisplay) {
  draw();
  EXPECT_EQ(image_.width, 720);
  EXPECT_EQ(image_.height, 400);
  EXPECT_EQ(image_.rgb.size(), 720u * 400 * 3);
}

TEST_F(Raster, GlyphPixelsTakeForegroundAndBackground) {
  put(3, 5, 0x41, 0x1E);  // yellow on blue
  draw();
  for (int line = 0; line < 16; ++line) {
    const int bits = 0x41 ^ line;
    for (int x = 0; x < 8; ++x) {
      const bool on = (bits >> (7 - x)) & 1;
      ASSERT_EQ(at(5 * 9 + x, 3 * 16 + line), colour(on ? 14 : 1)) << "line " << line << " x " << x;
    }
    EXPECT_EQ(at(5 * 9 + 8, 3 * 16 + line), colour(1)) << "ninth column, line " << line;
  }
  EXPECT_EQ(at(4 * 9 + 8, 3 * 16), colour(0)) << "the cell before is untouched";
}

TEST_F(Raster, NinthColumnRepeatsTheEighthOnlyForLineGraphics) {
  struct Case {
    std::uint8_t code;
    bool repeats;
  };
  // Line 0 of a test glyph is its code: bit 0 set for odd codes.
  const Case cases[] = {{0xC1, true}, {0xC5, true}, {0xDB, true}, {0xDF, true},
                        {0xBF, false}, {0xB3, false}, {0xE1, false}, {0x41, false}};
  for (const Case& c : cases) {
    put(0, 0, c.code, 0x0F);
    draw();
    EXPECT_EQ(at(7, 0), colour(15)) << std::hex << int(c.code);
    EXPECT_EQ(at(8, 0), colour(c.repeats ? 15 : 0)) << std::hex << int(c.code);
    EXPECT_EQ(at(8, 1), colour(0)) << "line 1 has bit 0 clear, " << std::hex << int(c.code);
  }
}

TEST_F(Raster, CellHeightPicksRowAndGlyphLine) {
  for (int row = 0; row < 60; ++row) put(row, 0, static_cast<std::uint8_t>(row + 1), 0x0F);
  for (int height : {16, 8, 7, 2}) {
    machine_.port_write_word(0x3D4, static_cast<std::uint16_t>((height - 1) << 8 | 0x09));
    ASSERT_EQ(machine_.vga().cell_height(), height);
    draw();
    for (int y : {0, 1, 15, 16, 17, 100, 399}) {
      const int row = y / height, line = y % height;
      const int bits = row < 60 ? (row + 1) ^ line : 0;
      std::string where = "height " + std::to_string(height) + " y " + std::to_string(y);
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(at(x, y), colour((bits >> (7 - x)) & 1 ? 15 : 0)) << where << " x " << x;
      }
    }
  }
}

TEST_F(Raster, DacColoursAreScaledAndPassThePixelMask) {
  machine_.vga().set_dac(machine_.vga().attribute_palette(4), 63, 32, 1);
  put(0, 0, 0x00, 0x40);  // blank on red
  draw();
  EXPECT_EQ(at(0, 0), (Rgb{255, 130, 4}));
  // The mask cuts the palette's DAC index: white (entry 3Fh) through mask 07h reads entry 07h.
  machine_.vga().set_dac(0x07, 10, 20, 30);
  machine_.port_write(0x3C6, 0x07);
  put(0, 0, 0xFF, 0x0F);  // line 0 of glyph FFh is all foreground
  draw();
  EXPECT_EQ(at(0, 0), (Rgb{40, 81, 121}));
}

TEST_F(Raster, BlinkBitBlinksForegroundAndNeverBrightensBackground) {
  put(0, 0, 0xFF, 0xCE);  // blinking yellow on red (bit 6 of the background is the blink)
  const std::pair<std::uint64_t, bool> frames[] = {{0, false}, {15, false}, {16, true}, {31, true}, {32, false}};
  for (auto [frame, on] : frames) {
    draw(frame);
    // Line 0 of glyph FFh is FFh: all eight pixels are foreground when shown.
    EXPECT_EQ(at(0, 0), colour(on ? 14 : 4)) << "frame " << frame;
    EXPECT_EQ(at(8, 0), colour(4)) << "frame " << frame;
  }
}

TEST_F(Raster, CursorShowsInItsCellsForegroundEveryOtherEightFrames) {
  put(2, 10, 0x00, 0x1A);  // blank, light green on blue
  machine_.video_bios().set_cursor_type(14, 15);
  machine_.set_cursor(10, 2);
  const std::pair<std::uint64_t, bool> frames[] = {{0, true}, {7, true}, {8, false}, {15, false}, {16, true}};
  for (auto [frame, on] : frames) {
    draw(frame);
    for (int x : {0, 4, 8}) {
      EXPECT_EQ(at(90 + x, 2 * 16 + 14), colour(on ? 10 : 1)) << "frame " << frame << " x " << x;
      EXPECT_EQ(at(90 + x, 2 * 16 + 15), colour(on ? 10 : 1)) << "frame " << frame << " x " << x;
    }
    EXPECT_EQ(at(90, 2 * 16 + 13), colour(1)) << "above the cursor lines";
  }
}

// A DAC write lands wherever the display has got to: the frame being scanned shows the old
// colour above that line and the new one from it, the next frame the new one throughout.
TEST_F(Raster, ChangesWhileAFrameIsScannedShowFromTheLineTheDisplayHadReached) {
  for (int i = 1; i < 4000; i += 2) machine_.text_memory()[i] = 0x10;  // blank on blue
  machine_.delay_ms(5);  // a third of the way down frame 0
  const std::uint64_t frame = pc::ns_to_dots(host_.now()) / pc::kDotsPerFrame;
  ASSERT_EQ(frame, 0u);
  const Rgb blue = colour(1);
  machine_.port_write(0x3C8, machine_.vga().attribute_palette(1));
  machine_.port_write(0x3C9, 63);
  machine_.port_write(0x3C9, 0);
  machine_.port_write(0x3C9, 0);  // the entry takes its colour with this, the third access
  const std::uint64_t written = host_.now() + 3 * pc::kPortAccessNs;
  const int line = static_cast<int>(pc::ns_to_dots(written) % pc::kDotsPerFrame / pc::kDotsPerLine);
  ASSERT_GT(line, 100);
  ASSERT_LT(line, 300);
  const Rgb red = colour(1);
  draw(0);
  for (int y : {0, line - 1}) EXPECT_EQ(at(100, y), blue) << "line " << y;
  for (int y : {line, 399}) EXPECT_EQ(at(100, y), red) << "line " << y;
  draw(1);
  for (int y : {0, line - 1, 399}) EXPECT_EQ(at(100, y), red) << "the next frame, line " << y;
}

TEST(WritePng, WritesAReadablePngAndReportsAFailure) {
  pc::Image image;
  image.width = 3;
  image.height = 2;
  image.rgb.assign(18, 0x80);
  const support::Scratch scratch("talven-raster");
  const std::string name = scratch.file("picture.png");
  std::string error;
  ASSERT_TRUE(pc::write_png(image, name, &error)) << error;
  std::ifstream in(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));  // width 3, height 2

  EXPECT_FALSE(pc::write_png(image, "/nonexistent-dir/x.png", &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos) << error;
  image.rgb.pop_back();
  EXPECT_FALSE(pc::write_png(image, "/tmp/never-written.png", &error));
  EXPECT_FALSE(std::ifstream("/tmp/never-written.png").good());
}

}  // namespace
