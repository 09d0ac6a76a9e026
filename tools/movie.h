// The show as an animated GIF: every picture the VGA shows, exactly, each stored as the rectangle
// that changed since the one before, with its own colour table (a text-mode frame has at most 16
// colours, a GIF frame may have 256), shown for as long as the VGA shows it.
//
// GIF counts time in hundredths of a second and a VGA frame lasts 1.4268 of them, so a picture
// is given the hundredths from the start of the movie to its end, rounded, less those up to its
// start: the rounding never adds up, and the movie keeps the VGA's 70.087 frames a second on
// average (a picture that lasts one frame gets 1 or 2 hundredths).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/raster.h"

namespace pc {
class Machine;
}

namespace movie {

// Writes an animated GIF, picture by picture; the movie starts again after its last picture.
class GifWriter {
 public:
  GifWriter();
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Starts `path` (written beside it and renamed over it by finish) for pictures of this size.
  // No frame is given fewer than `min_delay_cs` hundredths.
  bool open(const std::string& path, int width, int height, std::string* error, unsigned min_delay_cs = 1);
  // The picture shown from `at_ns` on; pictures come in time order. One equal to the picture
  // before it adds nothing, and one that starts sooner than the least delay after the picture
  // before it takes that one's place.
  bool add(const pc::Image& picture, std::uint64_t at_ns, std::string* error);
  // Shows the last picture until `end_ns` and ends the file.
  bool finish(std::uint64_t end_ns, std::string* error);

  int frames() const { return frames_; }                   // GIF frames written
  std::uint64_t duration_cs() const { return written_cs_; }  // their delays added up

 private:
  struct File;
  bool write_pending(unsigned delay_cs, std::string* error);
  std::uint64_t hundredths(std::uint64_t at_ns) const;

  std::unique_ptr<File> file_;
  std::string path_;
  pc::Image shown_;    // the movie's picture after the frames written so far
  pc::Image pending_;  // the picture waiting for its delay, known when the next one comes
  bool have_pending_ = false;
  std::uint64_t pending_cs_ = 0;
  std::uint64_t start_ns_ = 0;
  std::uint64_t written_cs_ = 0;
  unsigned min_delay_cs_ = 1;
  int frames_ = 0;
};

struct MovieOptions {
  // Typed whenever the show waits for a key ("\n" is Enter); the first, which ends the banner,
  // at 5 s. With `key_spacing_ns` each key comes that long after the show starts to wait for it,
  // as a typist's would; with 0 each comes as soon as the show asks.
  std::string keys;
  std::uint64_t key_spacing_ns = 0;
  // How long the display goes on after the show has ended (the farewell, its cursor blinking)
  // before the movie starts again; it goes on for one frame at least, to show how it ended.
  unsigned linger_cs = 0;
  // The least delay of a frame. With 1 every picture is stored; web browsers show a frame of 1
  // hundredth for 10, and with 2 they play the movie at its pace, a picture of a 70 Hz effect
  // now and then taking the place of the one before it.
  unsigned min_delay_cs = 1;
};

struct MovieFigures {
  int frames = 0;                // GIF frames
  std::uint64_t vga_frames = 0;  // frames the VGA showed
  std::uint64_t show_ns = 0;     // how long the show ran
  std::uint64_t duration_cs = 0; // the movie's length, what follows the show included
};

// Runs the show on the headless host with `options.keys` and writes the movie of it to `path`.
// `watch`, when given, sees the machine at every frame before the movie takes the picture, those
// after the show included. The application file is written to a scratch directory, removed
// afterwards.
bool record_show(const std::string& path, const MovieOptions& options, MovieFigures* figures, std::string* error,
                 const std::function<void(const pc::Machine&, std::uint64_t frame)>& watch = {});

}  // namespace movie
