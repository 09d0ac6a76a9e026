// Palette access, the fade, the mode set, the font upload, the retrace wait and the squash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/data.h"
#include "platform/rom.h"
#include "tests/support/rig.h"
#include "vga/fade.h"
#include "vga/palette.h"
#include "vga/text_mode.h"

namespace {

using show_test::kMs;
using show_test::Rig;

// Arguments for the programs below, which run without any of their own.
std::int16_t g_step;
const PaletteTable* g_target;
PaletteEntry g_entry;
std::uint16_t g_index;
std::uint64_t g_time;

std::array<std::uint8_t, 3> rgb(int r, int g, int b) {
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

void fill_dac(pc::Machine& machine) {
  for (int i = 0; i < 256; ++i) machine.vga().set_dac(i, i % 64, (i * 7 + 3) % 64, 63 - i % 64);
}

TEST(Palette, PrepareSavesEveryEntryAndFillsTheFlatTables) {
  Rig rig;
  fill_dac(rig.machine);
  rig.machine.port_write(0x3C6, 0x0F);  // a mask an earlier program left
  rig.run([] { prepare_palettes(); });
  EXPECT_EQ(rig.machine.vga().pixel_mask(), 0xFF);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const PaletteEntry& s = saved_palette[static_cast<std::size_t>(i)];
    EXPECT_EQ(rgb(s.red, s.green, s.blue), rig.machine.vga().dac(i));
    const PaletteEntry& g = green_palette[static_cast<std::size_t>(i)];
    EXPECT_EQ(rgb(g.red, g.green, g.blue), rgb(0, 63, 0));
    const PaletteEntry& w = white_palette[static_cast<std::size_t>(i)];
    EXPECT_EQ(rgb(w.red, w.green, w.blue), rgb(63, 63, 63));
    const PaletteEntry& k = black_palette[static_cast<std::size_t>(i)];
    EXPECT_EQ(rgb(k.red, k.green, k.blue), rgb(0, 0, 0));
  }
}

TEST(Palette, EntryAccessUsesTheLowByteOfTheIndex) {
  Rig rig;
  rig.machine.vga().set_dac(5, 63, 1, 40);
  g_index = 0x0105;
  g_entry = PaletteEntry{-1, -1, -1};
  rig.run([] { get_palette_entry(g_index, g_entry); });
  EXPECT_EQ(g_entry.red, 63);  // read back zero-extended, whatever the entry held
  EXPECT_EQ(g_entry.green, 1);
  EXPECT_EQ(g_entry.blue, 40);

  g_index = 0x01FE;
  g_entry = PaletteEntry{7, 8, 9};
  rig.run([] { set_palette_entry(g_index, g_entry); });
  EXPECT_EQ(rig.machine.vga().dac(0xFE), rgb(7, 8, 9));
  EXPECT_EQ(rig.machine.vga().dac(0xFF), rgb(0, 0, 0));
}

// The DAC after one fade of entry 0 from `from` toward `to`, other entries standing still.
struct FadeCase {
  std::int16_t step;
  std::array<std::uint8_t, 3> from;
  PaletteEntry to;
  std::array<std::uint8_t, 3> ends;
  std::uint64_t frames;  // each a read and write of every entry and a 1 ms pause
};

void PrintTo(const FadeCase& k, std::ostream* os) {
  *os << "step " << k.step << " from " << int(k.from[0]) << "," << int(k.from[1]) << "," << int(k.from[2]);
}

class Fade : public ::testing::TestWithParam<FadeCase> {};

TEST_P(Fade, EndsWhereTheFrameCountBringsIt) {
  const FadeCase& k = GetParam();
  Rig rig;
  static PaletteTable target;
  for (int i = 0; i < 256; ++i) {
    const auto& c = rig.machine.vga().dac(i);
    target[static_cast<std::size_t>(i)] = PaletteEntry{c[0], c[1], c[2]};
  }
  rig.machine.vga().set_dac(0, k.from[0], k.from[1], k.from[2]);
  target[0] = k.to;
  const auto before = rig.machine.vga().dac(1);
  g_step = k.step;
  g_target = &target;
  const std::uint64_t start = rig.host.now();
  rig.run([] { fade_palette(g_step, *g_target); });
  EXPECT_EQ(rig.machine.vga().dac(0), k.ends);
  EXPECT_EQ(rig.machine.vga().dac(1), before);
  // Each frame of the fade: every entry read and written (mask, index and three data accesses
  // each way, ten port accesses an entry), then the 1 ms pause.
  EXPECT_EQ(rig.host.now() - start, k.frames * (kMs + 256 * 10 * pc::kPortAccessNs));
}

INSTANTIATE_TEST_SUITE_P(
    EndPoints, Fade,
    ::testing::Values(
        // 12 frames of 5: at most 60 levels.
        FadeCase{5, rgb(0, 63, 2), PaletteEntry{63, 0, 63}, rgb(60, 3, 62), 12},
        FadeCase{5, rgb(3, 0, 63), PaletteEntry{63, 0, 0}, rgb(63, 0, 3), 12},
        // On the way down a component steps below 0 and is held at the target.
        FadeCase{5, rgb(3, 12, 1), PaletteEntry{0, 0, 0}, rgb(0, 0, 0), 12},
        // Already at the target: nothing moves, and all 12 frames are still taken.
        FadeCase{5, rgb(10, 20, 30), PaletteEntry{10, 20, 30}, rgb(10, 20, 30), 12},
        FadeCase{1, rgb(0, 63, 30), PaletteEntry{63, 0, 30}, rgb(63, 0, 30), 63},
        FadeCase{63, rgb(0, 63, 30), PaletteEntry{63, 0, 31}, rgb(63, 0, 31), 1},
        // No frames at all.
        FadeCase{64, rgb(0, 63, 30), PaletteEntry{63, 0, 0}, rgb(0, 63, 30), 0},
        FadeCase{-5, rgb(0, 63, 30), PaletteEntry{63, 0, 0}, rgb(0, 63, 30), 0},
        FadeCase{0, rgb(0, 63, 30), PaletteEntry{63, 0, 0}, rgb(0, 63, 30), 0}));

TEST(FadePair, WhiteAndBackLeavesTheStandardPaletteExactly) {
  Rig rig;
  const auto start = show_test::standard_dac();
  rig.run([] {
    prepare_palettes();
    fade_palette(5, white_palette);
    fade_palette(5, saved_palette);
  });
  for (int i = 0; i < 256; ++i) EXPECT_EQ(rig.machine.vga().dac(i), start[static_cast<std::size_t>(i)]) << i;
}

TEST(TextMode, FontUploadChangesOnlyTheGlyphs) {
  Rig rig;
  rig.machine.text_memory()[0] = 'T';
  rig.machine.text_memory()[1] = 0x1E;
  fill_dac(rig.machine);
  const std::vector<std::uint8_t> text(rig.machine.text_memory(), rig.machine.text_memory() + 32768);
  const auto dac5 = rig.machine.vga().dac(5);
  rig.run([] { load_font(font_image); });
  for (int glyph = 0; glyph < 256; ++glyph) {
    EXPECT_EQ(0, std::memcmp(&rig.machine.font_ram()[glyph * pc::kFontSlotBytes], &font_image[glyph * 16], 16))
        << glyph;
  }
  EXPECT_TRUE(std::equal(text.begin(), text.end(), rig.machine.text_memory()));
  EXPECT_EQ(rig.machine.vga().dac(5), dac5);
  EXPECT_EQ(rig.machine.vga().cell_height(), 16);

  rig.run([] { set_text_mode(); });
  for (int glyph = 0; glyph < 256; ++glyph) {
    EXPECT_EQ(0, std::memcmp(&rig.machine.font_ram()[glyph * pc::kFontSlotBytes], &pc::rom_font_8x16[glyph * 16], 16))
        << glyph;
  }
  EXPECT_EQ(rig.machine.vga().dac(5), show_test::standard_dac()[5]);
  EXPECT_EQ(rig.ch(0, 0), 0x20);
  EXPECT_EQ(rig.attr(0, 0), 0x07);
}

TEST(TextMode, RetraceWaitInsideARetraceReturnsAtItsEnd) {
  Rig rig;
  rig.host.wait_until(rig.machine, pc::retrace_start_ns(0) + 20'000, false);  // in the retrace
  rig.run([] {
    wait_retrace();
    g_time = pc::current_machine().now();
  });
  EXPECT_EQ(g_time, pc::retrace_end_ns(0));

  rig.run([] {
    wait_retrace();  // called outside a retrace: waits for the next one
    g_time = pc::current_machine().now();
  });
  EXPECT_EQ(g_time, pc::retrace_end_ns(1));
}

TEST(Squash, ShrinksOneHeightPerFrameAndLeavesBlankMemory) {
  Rig rig;
  std::uint8_t* memory = rig.machine.text_memory();
  for (int i = 0; i < 32768; i += 2) {
    memory[i] = 'Z';
    memory[i + 1] = 0x1E;
  }
  std::vector<int> heights;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t) { heights.push_back(m.vga().crtc(9)); };
  rig.run([] { squash_screen(); });

  const std::vector<int> expected = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(heights, expected);
  EXPECT_EQ(rig.machine.vga().crtc(9), 0x0F);
  for (int row = 0; row < 125; ++row) {
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(rig.ch(c, row), 0x20) << row << "," << c;
      ASSERT_EQ(rig.attr(c, row), 0x07) << row << "," << c;
    }
  }
  // Rows a 2-line cell still shows but the squash does not clear keep what they held.
  EXPECT_EQ(rig.ch(0, 125), 'Z');
  EXPECT_EQ(rig.ch(79, 199), 'Z');
}

TEST(Squash, RowsBelowThePageAreBlankBeforeTheyComeIntoView) {
  Rig rig;
  std::uint8_t* memory = rig.machine.text_memory();
  for (int i = 0; i < 32768; i += 2) {
    memory[i] = 'Z';
    memory[i + 1] = 0x1E;
  }
  for (int i = 0; i < 4000; i += 2) memory[i] = 'F';  // the form on the visible page
  int frames = 0;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t) {
    ++frames;
    const std::uint8_t* t = m.text_memory();
    // While it squashes, the page keeps the form and the rows below it are already blank.
    EXPECT_EQ(t[0], 'F');
    EXPECT_EQ(t[3998], 'F');
    EXPECT_EQ(t[4000], 0x20);
    EXPECT_EQ(t[4001], 0x07);
    EXPECT_EQ(t[124 * 160 + 158], 0x20);
  };
  rig.run([] { squash_screen(); });
  EXPECT_EQ(frames, 15);
}

}  // namespace
