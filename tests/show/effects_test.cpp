// The scroll-in, the three cell transitions and the banner, watched frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/data.h"
#include "effects/banner.h"
#include "effects/scroll_in.h"
#include "effects/transitions.h"
#include "tests/support/rig.h"

namespace {

using show_test::kMs;
using show_test::Rig;

constexpr int kWorkBytes = 8000;
constexpr std::uint8_t kSentinel = 0xAB;

// The work area with a different cell everywhere: the character tells the column, the
// attribute the row (never 0, so no cell looks like a blank), and a sentinel beyond it.
void fill_work_area(std::uint8_t* memory) {
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 80; ++c) {
      memory[r * 160 + c * 2] = static_cast<std::uint8_t>(c + 32);
      memory[r * 160 + c * 2 + 1] = static_cast<std::uint8_t>(r + 1);
    }
  }
  std::memset(memory + kWorkBytes, kSentinel, pc::kTextMemoryBytes - kWorkBytes);
}

struct Cell {
  std::uint8_t ch;
  std::uint8_t attr;
  bool operator==(const Cell&) const = default;
};
constexpr Cell kBlack{0x20, 0x00};

Cell original(int r, int c) { return Cell{static_cast<std::uint8_t>(c + 32), static_cast<std::uint8_t>(r + 1)}; }
Cell at(const std::uint8_t* memory, int r, int c) { return Cell{memory[r * 160 + c * 2], memory[r * 160 + c * 2 + 1]}; }

// Counts the cells of the work area that differ from `expected`; the sentinel must stand.
template <typename Expected>
int wrong_cells(const std::uint8_t* memory, Expected expected) {
  int wrong = 0;
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 80; ++c) wrong += at(memory, r, c) == expected(r, c) ? 0 : 1;
  }
  for (std::size_t i = kWorkBytes; i < pc::kTextMemoryBytes; ++i) wrong += memory[i] == kSentinel ? 0 : 1;
  return wrong;
}

TEST(SlideSplit, EachFrameShowsOneMoreShift) {
  Rig rig;
  fill_work_area(rig.machine.text_memory());
  int frames = 0;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t) {
    const int k = ++frames;  // steps done
    const int wrong = wrong_cells(m.text_memory(), [k](int r, int c) {
      if (r % 2 == 0) return c + k <= 79 ? original(r, c + k) : kBlack;
      return c - k >= 0 ? original(r, c - k) : kBlack;
    });
    EXPECT_EQ(wrong, 0) << "after step " << k;
  };
  rig.run([] { slide_split(); });
  EXPECT_EQ(frames, 100);
  EXPECT_EQ(wrong_cells(rig.machine.text_memory(), [](int, int) { return kBlack; }), 0);
}

TEST(MeltColumns, ColumnsFallFromTheFront) {
  Rig rig;
  fill_work_area(rig.machine.text_memory());
  int frames = 0;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t) {
    const int i = frames++;  // the step just done
    const int wrong = wrong_cells(m.text_memory(), [i](int r, int c) {
      const int dropped = i > c ? i - c : 0;
      return r >= dropped ? original(r - dropped, c) : kBlack;
    });
    EXPECT_EQ(wrong, 0) << "after step " << i;
    if (i == 45) {
      // The cell that stood at row 10 of column 5 has fallen past the last row.
      for (int r = 0; r < 50; ++r) EXPECT_NE(at(m.text_memory(), r, 5), original(10, 5));
    }
  };
  rig.run([] { melt_columns(); });
  EXPECT_EQ(frames, 150);
  EXPECT_EQ(wrong_cells(rig.machine.text_memory(), [](int, int) { return kBlack; }), 0);
}

TEST(WipeColumns, OneColumnAFrameInTheGivenAttribute) {
  Rig rig;
  fill_work_area(rig.machine.text_memory());
  int frames = 0;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t) {
    const int done = frames++;  // columns 0..done are wiped
    const int wrong = wrong_cells(m.text_memory(), [done](int r, int c) {
      return c <= done ? Cell{0x20, 0x4E} : original(r, c);
    });
    EXPECT_EQ(wrong, 0) << "after column " << done;
  };
  rig.run([] { wipe_columns(0x4E); });
  EXPECT_EQ(frames, 80);
}

// A picture with a different row everywhere and blank cells that must overwrite the screen.
const ScreenImage& test_picture() {
  static const ScreenImage picture = [] {
    ScreenImage p{};
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        const bool blank = c % 3 == 0;
        p.cells[static_cast<std::size_t>(r * 160 + c * 2)] = static_cast<std::uint8_t>(blank ? 0x20 : 'A' + r);
        p.cells[static_cast<std::size_t>(r * 160 + c * 2 + 1)] = static_cast<std::uint8_t>(blank ? 0x00 : r + 1);
      }
    }
    return p;
  }();
  return picture;
}

// Whether the page shows the picture raised by `k` steps over a page of 'o' in 17h.
bool raised_by(const std::uint8_t* memory, int k) {
  const ScreenImage& p = test_picture();
  for (int row = 0; row < 25; ++row) {
    for (int c = 0; c < 80; ++c) {
      const std::uint8_t* cell = memory + row * 160 + c * 2;
      if (row < 25 - k) {
        if (cell[0] != 'o' || cell[1] != 0x17) return false;
      } else {
        const std::uint8_t* src = &p.cells[static_cast<std::size_t>((row - (25 - k)) * 160 + c * 2)];
        if (cell[0] != src[0] || cell[1] != src[1]) return false;
      }
    }
  }
  return true;
}

TEST(ScrollIn, RisesOneRowEvery15ms) {
  Rig rig;
  for (int i = 0; i < 4000; i += 2) {
    rig.machine.text_memory()[i] = 'o';
    rig.machine.text_memory()[i + 1] = 0x17;
  }
  std::vector<int> seen;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    // Each copy comes after its 15 ms delay, so a frame shows the steps finished before it.
    const int k = static_cast<int>(pc::retrace_start_ns(frame) / (15 * kMs));
    EXPECT_TRUE(raised_by(m.text_memory(), k)) << "frame " << frame << ", " << k << " steps";
    seen.push_back(k);
  };
  rig.run([] { scroll_in_screen(test_picture()); });
  EXPECT_TRUE(rig.screen_is(test_picture()));
  EXPECT_EQ(rig.host.now(), 25 * 15 * kMs);
  // The frames come more often than the steps, so every stage was on the screen.
  for (int k : {0, 1, 13, 24}) EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << k;
  EXPECT_EQ(rig.machine.cursor_column(), 0);
  EXPECT_EQ(rig.machine.cursor_row(), 0);
}

// ---- Banner ----

constexpr int kBannerRow = 24;
constexpr int kBannerLeft = 26;  // 0-based column of the text's first character

int g_next_key;

// The console starts in attribute 1Fh: every banner cell keeps the blue background.
void start_on_blue(Rig& rig) {
  rig.machine.text_memory()[1] = 0x1F;
  rig.machine.set_cursor(0, 0);
}

TEST(Banner, AKeyAlreadyWaitingEndsItBeforeAnyStep) {
  Rig rig;
  const std::vector<std::uint8_t> before(rig.machine.text_memory(), rig.machine.text_memory() + 4000);
  rig.machine.push_key('a');
  rig.run([] { run_banner(); });
  EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.machine.text_memory()));
  EXPECT_FALSE(rig.machine.vga().cursor_visible());
  EXPECT_EQ(rig.machine.keys_waiting(), 0u);
  EXPECT_EQ(rig.host.now(), 0u);
}

TEST(Banner, FirstStepDrawsTheTextAndTheHighlightAtItsStart) {
  Rig rig;
  start_on_blue(rig);
  std::vector<std::uint8_t> expected(rig.machine.text_memory(), rig.machine.text_memory() + 4000);
  const std::string text = banner_text;
  for (int t = 0; t < 25; ++t) {
    expected[static_cast<std::size_t>(kBannerRow * 160 + (kBannerLeft + t) * 2)] = static_cast<std::uint8_t>(text[t]);
    expected[static_cast<std::size_t>(kBannerRow * 160 + (kBannerLeft + t) * 2 + 1)] =
        t == 0 || t == 2 ? 0x12 : t == 1 ? 0x1A : 0x18;
  }
  rig.host.key_at(10 * kMs, 'k');  // arrives during the first step's delay
  rig.run([] { run_banner(); });
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.machine.text_memory()));
  EXPECT_EQ(rig.host.now(), 50 * kMs);
  EXPECT_EQ(rig.machine.keys_waiting(), 0u);
  EXPECT_FALSE(rig.machine.vga().cursor_visible());
  EXPECT_EQ(rig.machine.console().attribute(), 0x1A);
}

TEST(Banner, HighlightBouncesAtBothEnds) {
  Rig rig;
  start_on_blue(rig);
  const std::vector<std::uint8_t> before(rig.machine.text_memory(), rig.machine.text_memory() + 4000);
  std::vector<int> centres;
  bool left_end = false;
  bool right_end = false;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    const std::uint8_t* t = m.text_memory();
    int centre = -100;
    for (int c = 0; c < 80; ++c) {
      for (int r = 0; r < 25; ++r) {
        const std::size_t at = static_cast<std::size_t>(r * 160 + c * 2);
        const bool banner_cell = r == kBannerRow && c >= kBannerLeft - 1 && c <= kBannerLeft + 25;
        if (!banner_cell) {
          ASSERT_TRUE(t[at] == before[at] && t[at + 1] == before[at + 1]) << r << "," << c << " frame " << frame;
        }
      }
      if (t[kBannerRow * 160 + c * 2 + 1] == 0x1A) centre = c - kBannerLeft;
    }
    if (centres.empty() || centres.back() != centre) centres.push_back(centre);
    // Once an end has been reached, the cell beyond it keeps character 0 in green.
    const std::uint8_t* left = t + kBannerRow * 160 + (kBannerLeft - 1) * 2;
    const std::uint8_t* right = t + kBannerRow * 160 + (kBannerLeft + 25) * 2;
    if (centre == 0) left_end = true;
    if (centre == 24) right_end = true;
    if (left_end) {
      EXPECT_TRUE(left[0] == 0 && left[1] == 0x12) << "frame " << frame;
    } else {
      EXPECT_TRUE(left[0] == 0x20 && left[1] == 0x07) << "frame " << frame;
    }
    if (right_end) {
      EXPECT_TRUE(right[0] == 0 && right[1] == 0x12) << "frame " << frame;
    }
  };
  rig.host.key_at(100 * 50 * kMs + 25 * kMs, 'k');  // during the 101st step
  rig.run([] { run_banner(); });
  std::vector<int> expected;
  for (int k = 0; k < 101; ++k) {  // 1, 2, ..., 24, 23, ..., 0, 1, ...: a period of 48 steps
    const int v = (k + 1) % 48;
    expected.push_back(v <= 24 ? v : 48 - v);
  }
  ASSERT_EQ(centres.size(), expected.size());
  EXPECT_EQ(centres, expected);
  EXPECT_TRUE(left_end && right_end);
}

TEST(Banner, ExtendedKeyLeavesItsScanCodeWaiting) {
  Rig rig;
  rig.machine.push_key(show_test::kF1);
  g_next_key = -1;
  rig.run([] {
    run_banner();
    g_next_key = read_key();
  });
  EXPECT_EQ(g_next_key, 0x3B);
}

}  // namespace
