// The movie of the show: an animated GIF that, played back, shows every picture the VGA shows,
// exactly and for as long, each frame only the rectangle that changed.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/data.h"
#include "platform/display.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/raster.h"
#include "tests/support/scratch.h"
#include "tools/movie.h"

namespace {

// A GIF read back with giflib and played frame by frame onto a canvas.
class Played {
 public:
  explicit Played(const std::string& path) {
    int code = 0;
    gif_ = DGifOpenFileName(path.c_str(), &code);
    if (gif_ == nullptr) return;
    ok_ = DGifSlurp(gif_) == GIF_OK;
    if (ok_) canvas_.assign(static_cast<std::size_t>(gif_->SWidth) * gif_->SHeight, 0);
  }
  ~Played() {
    int code = 0;
    if (gif_) DGifCloseFile(gif_, &code);
  }
  bool ok() const { return ok_; }
  int width() const { return gif_->SWidth; }
  int height() const { return gif_->SHeight; }
  int frames() const { return gif_->ImageCount; }
  const GifImageDesc& desc(int i) const { return gif_->SavedImages[i].ImageDesc; }
  GraphicsControlBlock control(int i) const {
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif_, i, &gcb);
    return gcb;
  }
  // Whether the movie plays again and again: the NETSCAPE2.0 application block with a loop
  // count of 0, which giflib hands over with the extensions before the first image.
  bool loops_forever() const {
    if (gif_->ImageCount == 0) return false;
    const SavedImage& first = gif_->SavedImages[0];
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
      const ExtensionBlock& e = first.ExtensionBlocks[i];
      const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
      if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
          std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0) {
        return data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
      }
    }
    return false;
  }
  // Draws frame `i` over the canvas, as a viewer does: its colour table, its transparent index.
  void play(int i) {
    const SavedImage& image = gif_->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
    const int transparent = control(i).TransparentColor;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == transparent) continue;
        const GifColorType& c = map->Colors[index];
        canvas_[static_cast<std::size_t>(d.Top + y) * width() + d.Left + x] =
            static_cast<std::uint32_t>(c.Red) << 16 | c.Green << 8 | c.Blue;
      }
    }
  }
  const std::vector<std::uint32_t>& canvas() const { return canvas_; }

 private:
  GifFileType* gif_ = nullptr;
  bool ok_ = false;
  std::vector<std::uint32_t> canvas_;
};

std::vector<std::uint32_t> pixels(const pc::Image& image) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint32_t>(image.rgb[i * 3]) << 16 | image.rgb[i * 3 + 1] << 8 | image.rgb[i * 3 + 2];
  }
  return out;
}

pc::Image flat(int width, int height, std::uint8_t grey) {
  pc::Image image;
  image.width = width;
  image.height = height;
  image.rgb.assign(static_cast<std::size_t>(width) * height * 3, grey);
  return image;
}

void set(pc::Image& image, int x, int y, std::uint32_t rgb) {
  std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
  p[0] = static_cast<std::uint8_t>(rgb >> 16);
  p[1] = static_cast<std::uint8_t>(rgb >> 8);
  p[2] = static_cast<std::uint8_t>(rgb);
}

TEST(GifWriter, StoresChangedRectanglesAndMergesEqualPictures) {
  const support::Scratch scratch("talven-movie");
  const std::string path = scratch.file("pictures.gif");
  movie::GifWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, 16, 8, &error)) << error;
  pc::Image a = flat(16, 8, 0x20);
  pc::Image b = a;
  set(b, 5, 3, 0xFF0000);
  pc::Image c = b;
  set(c, 2, 1, 0x00FF00);
  set(c, 9, 6, 0x0000FF);
  // Shown from frames 0, 1, 2 (the same again), 5, and until frame 44.
  const std::vector<std::pair<const pc::Image*, std::uint64_t>> shown = {{&a, 0}, {&b, 1}, {&b, 2}, {&c, 5}};
  for (const auto& [picture, frame] : shown) {
    ASSERT_TRUE(writer.add(*picture, pc::retrace_start_ns(frame), &error)) << error;
  }
  ASSERT_TRUE(writer.finish(pc::retrace_start_ns(44), &error)) << error;
  EXPECT_EQ(writer.frames(), 3);

  Played gif(path);
  ASSERT_TRUE(gif.ok());
  EXPECT_TRUE(gif.loops_forever());
  ASSERT_EQ(gif.frames(), 3);
  // A frame lasts 1.4268 hundredths: frames 0, 1, 5 and 44 begin at 0, 1.43, 7.13 and 62.78.
  const unsigned delays[] = {1, 6, 56};
  const std::vector<const pc::Image*> pictures = {&a, &b, &c};
  struct Rect {
    int left, top, width, height;
  };
  const Rect rects[] = {{0, 0, 16, 8}, {5, 3, 1, 1}, {2, 1, 8, 6}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gif.control(i).DelayTime, static_cast<int>(delays[i])) << "frame " << i;
    EXPECT_EQ(gif.control(i).DisposalMode, DISPOSE_DO_NOT);
    const GifImageDesc& d = gif.desc(i);
    EXPECT_EQ((std::vector<int>{d.Left, d.Top, d.Width, d.Height}),
              (std::vector<int>{rects[i].left, rects[i].top, rects[i].width, rects[i].height}))
        << "frame " << i;
    ASSERT_NE(d.ColorMap, nullptr);
    EXPECT_LE(d.ColorMap->ColorCount, 4) << "frame " << i;  // its own colours (and transparent)
    gif.play(i);
    EXPECT_TRUE(gif.canvas() == pixels(*pictures[i])) << "frame " << i;
  }
}

TEST(GifWriter, KeepsTheFrameRateOnAverageAndRefusesTooManyColours) {
  const support::Scratch scratch("talven-movie");
  const std::string path = scratch.file("rate.gif");
  movie::GifWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, 4, 1, &error)) << error;
  // 701 pictures, one a frame: ten seconds of the VGA's 70.087 frames a second.
  for (std::uint64_t frame = 0; frame <= 700; ++frame) {
    pc::Image p = flat(4, 1, 0);
    set(p, static_cast<int>(frame % 4), 0, static_cast<std::uint32_t>(frame + 1));
    ASSERT_TRUE(writer.add(p, pc::retrace_start_ns(frame), &error)) << error;
  }
  ASSERT_TRUE(writer.finish(pc::retrace_start_ns(701), &error)) << error;
  Played gif(path);
  ASSERT_TRUE(gif.ok());
  ASSERT_EQ(gif.frames(), 701);
  int total = 0;
  for (int i = 0; i < gif.frames(); ++i) {
    const int delay = gif.control(i).DelayTime;
    EXPECT_TRUE(delay == 1 || delay == 2) << "frame " << i << ": " << delay;
    total += delay;
  }
  EXPECT_EQ(total, 1000);  // 701 frames of 14.268 ms

  // With frames of at least 2 hundredths, some pictures give way to the next; the pace holds.
  movie::GifWriter paced;
  ASSERT_TRUE(paced.open(path, 4, 1, &error, 2)) << error;
  for (std::uint64_t frame = 0; frame <= 700; ++frame) {
    pc::Image p = flat(4, 1, 0);
    set(p, static_cast<int>(frame % 4), 0, static_cast<std::uint32_t>(frame + 1));
    ASSERT_TRUE(paced.add(p, pc::retrace_start_ns(frame), &error)) << error;
  }
  ASSERT_TRUE(paced.finish(pc::retrace_start_ns(701), &error)) << error;
  Played slower(path);
  ASSERT_TRUE(slower.ok());
  EXPECT_LT(slower.frames(), 501);
  total = 0;
  for (int i = 0; i < slower.frames(); ++i) {
    EXPECT_GE(slower.control(i).DelayTime, 2) << "frame " << i;
    total += slower.control(i).DelayTime;
  }
  EXPECT_NEAR(total, 1000, 1);  // the last frame, too, lasts at least 2

  pc::Image many = flat(300, 1, 0);
  for (int x = 0; x < 300; ++x) set(many, x, 0, static_cast<std::uint32_t>(x));
  movie::GifWriter too_many;
  ASSERT_TRUE(too_many.open(path, 300, 1, &error)) << error;
  ASSERT_TRUE(too_many.add(many, 0, &error));  // the first picture waits for its delay
  EXPECT_FALSE(too_many.finish(pc::retrace_start_ns(1), &error));
  EXPECT_NE(error.find("256 colours"), std::string::npos) << error;
}

// The whole show, typed at a typist's pace: the movie has one frame for every picture that
// differs from the one before, lasts as long as the show, and shows at each moment what the VGA
// shows then.
TEST(Movie, IsTheWholeShowFrameForFrame) {
  const support::Scratch scratch("talven-movie");
  const std::string path = scratch.file("show.gif");
  movie::MovieOptions options;
  options.keys = " zed\nZFX\nzed@fox.example\n\n\n\n\n\n\nnhi\n\n\n\n\n";
  options.key_spacing_ns = 100'000'000;

  struct Moment {
    const char* what;
    std::uint64_t frame = UINT64_MAX;
    std::vector<std::uint32_t> picture;
  };
  Moment banner{"the banner", UINT64_MAX, {}}, squash{"the squash half-way", UINT64_MAX, {}},
      farewell{"the farewell", UINT64_MAX, {}};
  std::uint64_t first_frame = UINT64_MAX;
  int changes = 0;
  pc::Image image, last;
  auto keep = [&](Moment& m, std::uint64_t frame) {
    m.frame = frame;
    m.picture = pixels(image);
  };
  auto watch = [&](const pc::Machine& m, std::uint64_t frame) {
    if (first_frame == UINT64_MAX) first_frame = frame;
    pc::rasterize(m, frame, image);
    if (image.rgb != last.rgb) ++changes;
    if (banner.frame == UINT64_MAX && pc::retrace_start_ns(frame) >= 4'500'000'000) keep(banner, frame);
    if (squash.frame == UINT64_MAX && m.vga().cell_height() == 8) keep(squash, frame);
    farewell.frame = frame;
    std::swap(image, last);
  };
  movie::MovieFigures figures;
  std::string error;
  ASSERT_TRUE(movie::record_show(path, options, &figures, &error, watch)) << error;
  ASSERT_NE(squash.frame, UINT64_MAX) << "no squash";
  farewell.picture = pixels(last);

  Played gif(path);
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(gif.width(), 720);
  EXPECT_EQ(gif.height(), 400);
  EXPECT_EQ(gif.frames(), changes);
  EXPECT_EQ(figures.frames, changes);

  std::uint64_t total = 0;
  for (int i = 0; i < gif.frames(); ++i) total += static_cast<std::uint64_t>(gif.control(i).DelayTime);
  EXPECT_EQ(total, figures.duration_cs);
  const double show_cs = static_cast<double>(figures.show_ns) / 1e7;
  EXPECT_NEAR(static_cast<double>(total), show_cs, show_cs / 100) << "the movie lasts " << total << " hundredths";

  // Each moment, at its time in hundredths from the first frame, against the picture played.
  std::vector<Moment*> moments = {&banner, &squash, &farewell};
  std::uint64_t start = 0;
  std::vector<std::uint32_t> before;
  for (int i = 0; i < gif.frames(); ++i) {
    before = gif.canvas();
    gif.play(i);
    const GifImageDesc& d = gif.desc(i);
    // The rectangle is the one that changed: each of its edges has a changed pixel.
    if (i > 0) {
      auto changed = [&](int x, int y) {
        const std::size_t at = static_cast<std::size_t>(y) * 720 + x;
        return before[at] != gif.canvas()[at];
      };
      bool top = false, bottom = false, left = false, right = false;
      for (int x = d.Left; x < d.Left + d.Width; ++x) {
        top |= changed(x, d.Top);
        bottom |= changed(x, d.Top + d.Height - 1);
      }
      for (int y = d.Top; y < d.Top + d.Height; ++y) {
        left |= changed(d.Left, y);
        right |= changed(d.Left + d.Width - 1, y);
      }
      EXPECT_TRUE(top && bottom && left && right) << "frame " << i << " stores more than what changed";
    }
    const std::uint64_t end = start + static_cast<std::uint64_t>(gif.control(i).DelayTime);
    for (const Moment* m : moments) {
      const std::uint64_t since = pc::retrace_start_ns(m->frame) - pc::retrace_start_ns(first_frame);
      const std::uint64_t at = (since + 5'000'000) / 10'000'000;
      if (at >= start && at < end) {
        EXPECT_TRUE(gif.canvas() == m->picture) << m->what << " (GIF frame " << i << ")";
      }
    }
    start = end;
  }
  EXPECT_TRUE(gif.canvas() == farewell.picture) << "the movie does not end on the last picture";

  // And that is the farewell in its own colours, after the last fade, with the cursor at the
  // start of the bottom row.
  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.bios_set_mode(0x03);
  std::memcpy(machine.text_memory(), farewell_screen.cells.data(), farewell_screen.cells.size());
  machine.set_cursor(0, 24);
  pc::rasterize(machine, farewell.frame, image);
  EXPECT_TRUE(farewell.picture == pixels(image)) << "the movie ends before the show has ended";
}

}  // namespace
