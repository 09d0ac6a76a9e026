// Where the picture goes in the window, and which frames reach the display.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "hosts/window/window_host.h"
#include "platform/machine.h"

namespace {

TEST(Letterbox, KeepsFourToThreeCentred) {
  struct Case {
    int w, h;
    SDL_Rect expected;
  };
  const Case cases[] = {
      {720, 540, {0, 0, 720, 540}},     {960, 720, {0, 0, 960, 720}},
      {800, 500, {67, 0, 666, 500}},    {640, 720, {0, 120, 640, 480}},
      {1920, 1080, {240, 0, 1440, 1080}}, {1, 1, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const SDL_Rect r = window::letterbox(c.w, c.h);
    EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.expected.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.expected.w) << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.expected.h) << c.w << "x" << c.h;
  }
}

TEST(FrameAt, IsTheFrameWhoseRetraceBeganLast) {
  for (const std::uint64_t f : {0u, 1u, 69u, 70u, 12345u}) {
    const std::uint64_t start = pc::retrace_start_ns(f);
    EXPECT_EQ(window::frame_at(start), f);
    EXPECT_EQ(window::frame_at(pc::retrace_start_ns(f + 1) - 1), f);
  }
  EXPECT_EQ(window::frame_at(0), 0u);
}


// A display that shows a new picture at each vertical blank, fed with the emulated frames the way
// the window host presents them: a frame late for its turn is passed over, a drawn one blocks
// until the next blank. Counts, over two seconds, the blanks that got no new frame (a frame
// shown twice), the blanks that showed an older frame than the newest one there was time to draw
// (2 ms), and the frames never shown.
struct Pacing {
  int repeats = 0;
  int late = 0;
  int dropped = 0;
};

Pacing simulate(double refresh_hz, std::uint64_t phase_ns) {
  const auto refresh = static_cast<std::uint64_t>(1e9 / refresh_hz);
  const auto blank_after = [&](std::uint64_t t) { return ((t - phase_ns) / refresh + 1) * refresh + phase_ns; };
  std::map<std::uint64_t, std::uint64_t> shown;  // blank -> frame
  std::uint64_t now = phase_ns;
  std::uint64_t last_flip = 0;
  const std::uint64_t first = 10;  // after the start
  const std::uint64_t last = first + 140;
  Pacing p;
  for (std::uint64_t f = 0; f <= last + 5; ++f) {
    now = std::max(now, pc::retrace_start_ns(f));
    const std::uint64_t next_retrace = pc::retrace_start_ns(f + 1);
    if (now >= next_retrace) {
      if (f >= first && f <= last) ++p.dropped;
      continue;
    }
    if (last_flip != 0 && !window::draw_for_next_blank(now, last_flip, refresh, next_retrace)) {
      if (f >= first && f <= last) ++p.dropped;
      continue;
    }
    now = blank_after(now);
    shown[now] = f;
    last_flip = now;
  }
  std::uint64_t previous = UINT64_MAX;
  for (std::uint64_t blank = blank_after(pc::retrace_start_ns(first)); blank < pc::retrace_start_ns(last);
       blank += refresh) {
    const auto it = shown.find(blank);
    const std::uint64_t frame = it == shown.end() ? previous : it->second;
    if (frame == previous) ++p.repeats;
    if (frame < window::frame_at(blank - 2'000'000)) ++p.late;
    previous = frame;
  }
  return p;
}

TEST(Pacing, EachBlankShowsTheNewestFrameAndNoneTwiceWhereItCan) {
  struct Case {
    double hz;
    int most_repeats;  // in two seconds
    int most_dropped;  // of 141 frames
  };
  const Case cases[] = {
      {60.0, 0, 21},    // slower than 70 Hz: about ten frames a second cannot be shown, none twice
      {59.94, 0, 22},
      {50.0, 0, 41},
      {75.0, 11, 0},    // faster: a few blanks must repeat a frame, but none is lost
      {144.0, 150, 0},  // every frame shown
  };
  for (const Case& c : cases) {
    for (const std::uint64_t phase : {0u, 3'100'000u, 11'000'000u}) {
      const Pacing p = simulate(c.hz, phase);
      EXPECT_LE(p.repeats, c.most_repeats) << c.hz << " Hz, phase " << phase;
      EXPECT_EQ(p.late, 0) << c.hz << " Hz, phase " << phase;
      EXPECT_LE(p.dropped, c.most_dropped) << c.hz << " Hz, phase " << phase;
    }
  }
}

}  // namespace
