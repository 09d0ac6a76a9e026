// The window the emulated PC is shown in, whichever clock drives it: every displayed frame drawn
// through the rasterizer into a texture shown at the 4:3 shape of a PC monitor, scaled smoothly
// to the window and letterboxed; the window's events (its keyboard, its close button, a resize,
// Alt+Enter for full screen); pictures of it; and the PC speaker's beep.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/window/input.h"
#include "platform/display.h"
#include "platform/machine.h"
#include "platform/png.h"

namespace window {

// The frame whose vertical retrace began last at `ns` (0 before the first).
std::uint64_t frame_at(std::uint64_t ns);

// What is on the screen when the program starts: the prompt it was started from, the cursor on
// the line below.
void starting_screen(pc::Machine& machine);

// Where a 4:3 picture goes in an output of `width` x `height`: as large as fits, centred.
SDL_Rect letterbox(int width, int height);

// With a display that shows a new picture only at its vertical blank, every `refresh_ns` and last
// at `last_flip_ns`: whether the frame being presented at `now_ns` should be drawn, or left for
// the next frame, whose retrace begins at `next_retrace_ns` and which will still be drawn in time
// for the same blank. So each blank shows the newest frame and no frame waits in the driver to
// be shown twice.
bool draw_for_next_blank(std::uint64_t now_ns, std::uint64_t last_flip_ns, std::uint64_t refresh_ns,
                         std::uint64_t next_retrace_ns);

// Writes `rgb` (`width` x `height`, 8 bits a component) as a binary PPM file.
bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb);

class Window {
 public:
  // Opens the window (SDL's video must be initialised), `width` x `height`, or as large as sits
  // comfortably on the desktop when they are 0. With `vsync`, a flip waits for the display's
  // vertical blank. Null, with `error` set, when there is no window to be had.
  static std::unique_ptr<Window> open(int width, int height, bool vsync, std::string* error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Takes every waiting event: keys and text to the keyboard, the close button, a redraw after
  // a resize or an expose, Alt+Enter's full screen.
  void pump();
  // Waits up to `ms` for an event, then takes it and any others.
  void wait_event(int ms);
  // Puts `events` in the event queue, addressed to this window, as the window system would.
  void post(std::vector<SDL_Event> events);
  KeyboardInput& input() { return input_; }
  // The close button was pressed (or the window system asked the program to quit).
  bool closed() const { return closed_; }
  // Minimised or hidden: nobody looks, and a display that waits for a vertical blank might
  // wait long.
  bool hidden() const;

  // Rasterizes `frame` of the machine into the texture. False when the picture is as before.
  bool show(const pc::Machine& machine, std::uint64_t frame);
  // The texture, letterboxed, to the back buffer.
  void draw();
  // Shows the back buffer.
  void flip();
  // The window as drawn, and the picture in it: PATH.src.ppm (720x400) and PATH.win.ppm; for a
  // PATH ending in .png, the window alone as a PNG file.
  void snapshot(const std::string& path);

  bool vsync() const { return vsync_; }
  // The display's refresh period, 0 when unknown.
  std::uint64_t refresh_ns() const { return refresh_ns_; }
  // When the last flip was made (hostcore::monotonic_ns), 0 before the first.
  std::uint64_t last_flip_ns() const { return last_flip_ns_; }

  // The PC speaker's beep, when there is sound.
  void bell();

 private:
  Window() = default;
  void handle(const SDL_Event& event);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool vsync_ = false;
  std::uint64_t refresh_ns_ = 0;
  std::uint64_t last_flip_ns_ = 0;
  bool fullscreen_ = false;
  bool closed_ = false;
  bool have_picture_ = false;

  pc::Image image_;
  pc::PictureStamp shown_;  // what the picture in the texture is made of
  KeyboardInput input_;
  SDL_AudioDeviceID audio_ = 0;
  bool audio_tried_ = false;
};

}  // namespace window
