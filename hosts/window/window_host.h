// The emulated PC in a window: the real clock, the window's keyboard, and every displayed frame
// drawn through the rasterizer into a texture shown at the 4:3 shape of a PC monitor, scaled
// smoothly to the window and letterboxed.
#pragma once

#include <SDL.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/window/held_clock.h"
#include "hosts/window/input.h"
#include "hosts/window/script.h"
#include "platform/host.h"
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

class WindowHost final : public pc::Host {
 public:
  // Opens the window (SDL's video must be initialised). With a script the clock is virtual and the
  // script's events are fed to the window. Null, with `error` set, when there is no window to be
  // had.
  static std::unique_ptr<WindowHost> open(std::optional<Script> script, std::string* error);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::uint64_t now() override;
  void wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) override;
  void poll_input(pc::Machine& machine) override;
  void present(const pc::Machine& machine, std::uint64_t frame) override;
  void bell() override;

  // After the program has ended: keeps showing its screen until a key is pressed or the window is
  // closed.
  void hold(const pc::Machine& machine);

  // Whether the window was closed (or a signal asked the program to end).
  bool closed() const { return closed_ || stop_signal() != 0; }

  // As in the terminal: SIGINT is Ctrl-Break; SIGTERM, SIGHUP and SIGQUIT end the program with
  // status 128 + the signal, writing nothing.
  static void catch_signals();
  static int stop_signal();

 private:
  WindowHost() = default;

  // Holds the emulated clock back for as long as it lives.
  struct Hold {
    WindowHost& host;
    std::uint64_t started;
    ~Hold();
  };

  std::uint64_t real_ns() const;  // since power-on

  void handle(const SDL_Event& event);
  // Takes every waiting event; with a machine, hands it the keys and ends the program when the
  // window has been closed.
  void pump(pc::Machine* machine);
  void end_if_closed();
  void draw();  // the texture, letterboxed, to the back buffer
  void flip();
  bool show(const pc::Machine& machine, std::uint64_t frame);  // false: the picture is as before
  bool flip_now(std::uint64_t frame);
  void snapshot(const std::string& path);

  // The script's events that are due (those asked for only when `asked`), into SDL's queue.
  bool feed(const pc::Machine& machine, bool asked);
  void push(ScriptItem& item);
  void script_step(pc::Machine& machine, bool asked);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool vsync_ = false;
  std::uint64_t refresh_ns_ = 0;  // the display's refresh period, 0 when unknown
  std::uint64_t last_flip_ns_ = 0;  // real time
  bool fullscreen_ = false;
  bool closed_ = false;
  bool have_picture_ = false;

  pc::Image image_;
  std::vector<std::uint8_t> shown_;  // the picture in the texture
  KeyboardInput input_;
  std::uint64_t start_ns_ = 0;  // steady clock at power-on
  HeldClock clock_{[this] { return real_ns(); }};
  std::uint64_t last_pump_ns_ = 0;
  SDL_AudioDeviceID audio_ = 0;
  bool audio_tried_ = false;

  std::optional<Script> script_;
  std::uint64_t virtual_now_ = 0;
  std::uint64_t last_event_ns_ = 0;
};

// Writes `rgb` (`width` x `height`, 8 bits a component) as a binary PPM file.
bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb);

}  // namespace window
