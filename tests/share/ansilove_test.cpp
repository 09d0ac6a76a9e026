// The exports open right in the scene's viewers: Debian's ansilove draws our ANSI art, binary
// text and XBin of each built-in screen at 80x25 cells, every cell in the colours that our
// rasterizer gives it; the XBin in its embedded font, which is ours, dot for dot.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "data/data.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/raster.h"
#include "platform/rom.h"
#include "tests/support/scratch.h"
#include "tools/art.h"
#include "tools/scene.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
};

bool read_png(const std::string& path, Picture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// The screen as the VGA shows it in `font`, through our rasterizer.
Picture vga(const art::Screen& screen, const std::uint8_t* font) {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.bios_set_mode(0x03);
  machine.bios_load_font(16, 0, 256, 0, font);
  machine.video_bios().set_cursor_type(0x20, 0x00);
  std::memcpy(machine.text_memory(), screen.data(), screen.size());
  pc::Image image;
  pc::rasterize(machine, 16, image);
  return Picture{image.width, image.height, image.rgb};
}

// The colours of the eight glyph dots of every line of a cell; the ninth, where a picture has
// one, is left out (it repeats the eighth or shows the background).
std::set<std::uint32_t> colours(const Picture& p, int cell_width, int row, int col) {
  std::set<std::uint32_t> out;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) out.insert(p.at(col * cell_width + x, row * 16 + y));
  }
  return out;
}

struct Shown {
  const char* name;
  const ScreenImage* screen;
  const std::uint8_t* font;  // the font the show draws it in
};
const Shown kScreens[] = {
    {"form", &form_screen, font_image},
    {"intro", &intro_screen, font_image},
    {"farewell", &farewell_screen, pc::rom_font_8x16},
};

class Ansilove : public ::testing::Test {
 protected:

  // Writes `bytes` as `name`, has ansilove draw it with `options` and reads its picture.
  Picture draw(const std::string& name, const std::string& bytes, std::vector<std::string> options) {
    const std::string in = scratch_.file(name), out = in + ".png";
    std::string error;
    EXPECT_TRUE(art::write_file(in, bytes, &error)) << error;
    std::vector<std::string> args = {ANSILOVE, "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", out, in});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ansilove " << name << ": status " << status;
    Picture p;
    EXPECT_TRUE(read_png(out, p)) << "no picture of " << name;
    return p;
  }

  // Every cell of `theirs` shows the colours of the same cell of `ours`.
  static void same_colours(const Picture& theirs, const Picture& ours, const std::string& what) {
    const int cell_width = theirs.width / 80;
    int wrong = 0;
    for (int row = 0; row < 25; ++row) {
      for (int col = 0; col < 80; ++col) {
        if (colours(theirs, cell_width, row, col) != colours(ours, 9, row, col) && ++wrong <= 5) {
          ADD_FAILURE() << what << ": the colours of the cell at row " << row + 1 << ", column " << col + 1
                        << " differ";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what;
  }

  support::Scratch scratch_{"talven-ansilove"};
};

TEST_F(Ansilove, DrawsAnsiArtAndBinaryTextAtEightyByTwentyFiveInOurColours) {
  for (const Shown& s : kScreens) {
    art::Screen screen;
    std::copy(s.screen->cells.begin(), s.screen->cells.end(), screen.begin());
    // ansilove uses a VGA font of its own, whose glyphs are blank, full or neither where ours are.
    const Picture ours = vga(screen, pc::rom_font_8x16);

    // The ANSI art as its SAUCE record asks for it: nine-dot cells.
    const Picture ansi = draw(std::string(s.name) + ".ans", art::screen_to_ansi(screen, {}), {"-S"});
    EXPECT_EQ(ansi.width, 720) << s.name;
    EXPECT_EQ(ansi.height, 400) << s.name;
    if (ansi.width == 720 && ansi.height == 400) same_colours(ansi, ours, std::string(s.name) + ".ans");

    // ansilove reads neither the width nor the letter spacing of binary text from SAUCE.
    const Picture bin = draw(std::string(s.name) + ".bin", art::screen_to_binary(screen, {}), {"-c", "80", "-b", "9"});
    EXPECT_EQ(bin.width, 720) << s.name;
    EXPECT_EQ(bin.height, 400) << s.name;
    if (bin.width == 720 && bin.height == 400) same_colours(bin, ours, std::string(s.name) + ".bin");
  }
}

TEST_F(Ansilove, DrawsTheXBinInItsOwnFontDotForDot) {
  for (const Shown& s : kScreens) {
    art::Screen screen;
    std::copy(s.screen->cells.begin(), s.screen->cells.end(), screen.begin());
    art::Font font;
    std::copy(s.font, s.font + font.size(), font.begin());
    const std::string file = art::screen_to_xbin(screen, font, art::kStandardPalette, {});
    const Picture xb = draw(std::string(s.name) + ".xb", file, {});
    // XBin fonts are eight dots wide.
    ASSERT_EQ(xb.width, 640) << s.name;
    ASSERT_EQ(xb.height, 400) << s.name;
    const Picture ours = vga(screen, s.font);
    int wrong = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 640; ++x) {
        if (xb.at(x, y) != ours.at(x / 8 * 9 + x % 8, y) && ++wrong <= 5) {
          ADD_FAILURE() << s.name << ".xb: dot " << x << "," << y << " differs";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << s.name;
  }
}

}  // namespace
