/*
 * A picture passes through in separate steps: show rasterizes a frame of the machine and uploads
 * it to a texture, draw copies the texture letterboxed to the back buffer, and flip presents that
 * and notes the time. A snapshot belongs between draw and flip. Events come off SDL's queue in
 * pump or wait_event and go to handle, where the keyboard input has first choice. A resize is
 * redrawn from the texture alone, without the machine. The free functions hold the arithmetic of
 * frames, shapes and blanks.
 */
#include "hosts/window/window.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "hosts/common/real_clock.h"

namespace window {

namespace {

constexpr std::uint64_t kMs = 1'000'000;
// About what rasterizing, uploading and drawing a frame costs.
constexpr std::uint64_t kDrawCostNs = 2 * kMs;

// The window's first size: 4:3, as large as sits comfortably on the desktop.
void initial_size(int* width, int* height) {
  static constexpr std::array<std::array<int, 2>, 3> kSizes = {{{960, 720}, {720, 540}, {640, 480}}};
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 720, 540};
  for (const auto& size : kSizes) {
    *width = size[0];
    *height = size[1];
    // A size is taken when it fills at most nine tenths of the desktop each way, so 960x720 needs
    // at least 1067x800. When none fits, the loop runs out and leaves the last and smallest.
    if (size[0] * 10 <= usable.w * 9 && size[1] * 10 <= usable.h * 9) return;
  }
}

}  // namespace

std::uint64_t frame_at(std::uint64_t ns) {
  std::uint64_t frame = pc::ns_to_dots(ns) / pc::kDotsPerFrame;
  // The division can land on a frame whose retrace, by retrace_start_ns, is still to come; then
  // the one before it is current. Frame 0 has none before it, and the unsigned count would wrap.
  if (pc::retrace_start_ns(frame) > ns && frame > 0) --frame;
  return frame;
}

void starting_screen(pc::Machine& machine) {
  static constexpr char kPrompt[] = "C:\\TALVEN>talven-window";
  std::uint8_t* text = machine.text_memory();
  // The bound leaves out the string's closing zero. Only the even bytes, the characters, are
  // written; the attributes between them stay as they were.
  for (std::size_t i = 0; i + 1 < sizeof kPrompt; ++i) text[i * 2] = static_cast<std::uint8_t>(kPrompt[i]);
  machine.set_cursor(0, 1);
}

SDL_Rect letterbox(int width, int height) {
  int w = width;
  int h = height;
  // The shapes are compared by cross-multiplying, which needs no fractions. 1920x1080 is wider
  // than 4:3 (5760 against 4320), so the height rules: 1440x1080 at x 240. 800x1000 is narrower:
  // 800x600 at y 200.
  if (static_cast<long>(width) * 3 >= static_cast<long>(height) * 4) {
    w = static_cast<int>(static_cast<long>(height) * 4 / 3);
  } else {
    h = static_cast<int>(static_cast<long>(width) * 3 / 4);
  }
  return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}

bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  const bool written = std::fwrite(rgb, 1, size, f) == size;
  // Buffered bytes may reach the disk only at the close, so its result counts too. It stands first
  // so that the file is closed even after a short write.
  return std::fclose(f) == 0 && written;
}

bool draw_for_next_blank(std::uint64_t now_ns, std::uint64_t last_flip_ns, std::uint64_t refresh_ns,
                         std::uint64_t next_retrace_ns) {
  // An unknown period gives nothing to reckon with, and a flip later than now would wrap the
  // unsigned difference below.
  if (refresh_ns == 0 || now_ns < last_flip_ns) return true;
  // The first blank strictly after now, counted in whole periods from the last flip. With a flip
  // at 0, a period of 16 ms and now at 5 ms it is at 16 ms. A next retrace at 15 ms would be drawn
  // by 17 ms, too late, so this frame is drawn; one at 13 ms would be ready at 15 ms, so this
  // frame is left.
  const std::uint64_t next_blank = last_flip_ns + ((now_ns - last_flip_ns) / refresh_ns + 1) * refresh_ns;
  return next_blank < next_retrace_ns + kDrawCostNs;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Window> Window::open(int width, int height, bool vsync, std::string* error) {
  // Held by the pointer from the start, so each early return below destroys whatever was already
  // created.
  std::unique_ptr<Window> w(new Window);
  if (width <= 0 || height <= 0) initial_size(&width, &height);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  w->window_ = SDL_CreateWindow("TALVEN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (w->window_ == nullptr) {
    *error = std::string("the window cannot be opened: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetWindowMinimumSize(w->window_, 160, 120);
  const Uint32 flags = vsync ? static_cast<Uint32>(SDL_RENDERER_PRESENTVSYNC) : 0u;
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, flags);
  // The second try takes SDL's software renderer and does not ask for vsync.
  if (w->renderer_ == nullptr) w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  if (w->renderer_ == nullptr) {
    *error = std::string("nothing can draw in the window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(w->renderer_, &info) == 0) {
    // Read back from the renderer, since the one obtained need not do what was asked for.
    w->vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  }
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(w->window_);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    // SDL gives a rate of 0 when it does not know it; the period then stays 0. 60 Hz gives
    // 16,666,666 ns.
    w->refresh_ns_ = 1'000'000'000u / static_cast<std::uint64_t>(mode.refresh_rate);
  }
  w->texture_ = SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                  pc::kDisplayWidth, pc::kDisplayHeight);
  if (w->texture_ == nullptr) {
    *error = std::string("the window has no room for the picture: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetTextureScaleMode(w->texture_, SDL_ScaleModeLinear);
  SDL_StartTextInput();
  // The PC has no mouse: its events would only wake the waits for nothing.
  for (const Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_FINGERMOTION,
                            SDL_FINGERDOWN, SDL_FINGERUP}) {
    SDL_EventState(type, SDL_IGNORE);
  }
  // Black until the first frame.
  SDL_SetRenderDrawColor(w->renderer_, 0, 0, 0, 255);
  SDL_RenderClear(w->renderer_);
  SDL_RenderPresent(w->renderer_);
  return w;
}

Window::~Window() {
  if (audio_ != 0) SDL_CloseAudioDevice(audio_);
  // The texture goes before its renderer: SDL frees a renderer's textures with it, and the pointer
  // would then be stale.
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

// ---------------------------------------------------------------------------------------------
// Events

void Window::handle(const SDL_Event& event) {
  // An event the keyboard input takes goes no further.
  if (input_.take(event)) return;
  switch (event.type) {
    case SDL_QUIT: closed_ = true; break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
          // Before the first show the texture holds no picture, so there is nothing to redraw.
          if (have_picture_) {
            draw();
            flip();
          }
          break;
        default: break;
      }
      break;
    default: break;
  }
}

void Window::pump() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) handle(event);
  if (input_.fullscreen_requested()) {
    fullscreen_ = !fullscreen_;
    // The desktop kind of full screen keeps the display's mode and stretches the window over it; 0
    // goes back to a plain window.
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
}

void Window::wait_event(int ms) {
  SDL_Event event;
  // The wait removes the event it returns from the queue, so it must be handled here; pump sees
  // only those behind it. After a timeout there is none, and pump still runs.
  if (SDL_WaitEventTimeout(&event, ms) != 0) handle(event);
  pump();
}

void Window::post(std::vector<SDL_Event> events) {
  const Uint32 id = SDL_GetWindowID(window_);
  for (SDL_Event& event : events) {
    if (event.type == SDL_WINDOWEVENT) event.window.windowID = id;
    if (event.type == SDL_KEYDOWN) event.key.windowID = id;
    if (event.type == SDL_TEXTINPUT) event.text.windowID = id;
    // SDL copies the event into its queue, so the vector may go when this returns.
    SDL_PushEvent(&event);
  }
}

bool Window::hidden() const {
  return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
}

// ---------------------------------------------------------------------------------------------
// Pictures

bool Window::show(const pc::Machine& machine, std::uint64_t frame) {
  // A frame that shows what the texture holds already (a form waiting for a key) costs nothing:
  // the stamps tell without drawing it.
  const pc::PictureStamp stamp = pc::picture_stamp(machine, frame);
  // The flag is tested first because shown_ describes nothing until a picture has been uploaded.
  if (have_picture_ && stamp == shown_) return false;
  shown_ = stamp;
  pc::rasterize(machine, frame, image_);
  SDL_UpdateTexture(texture_, nullptr, image_.rgb.data(), image_.width * 3);
  have_picture_ = true;
  return true;
}

void Window::draw() {
  int width = 0;
  int height = 0;
  // The size in pixels, which on a high-DPI display can be larger than the window's own size.
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const SDL_Rect target = letterbox(width, height);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
}

void Window::flip() {
  SDL_RenderPresent(renderer_);
  last_flip_ns_ = hostcore::monotonic_ns();
}

void Window::snapshot(const std::string& path) {
  // The name must be longer than the ending, so a bare .png does not count as one.
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  if (!png) write_ppm(path + ".src.ppm", image_.width, image_.height, image_.rgb.data());
  pc::Image shot;
  SDL_GetRendererOutputSize(renderer_, &shot.width, &shot.height);
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
  // This reads what draw left in the back buffer. After a flip SDL no longer vouches for its
  // contents, so the picture must be taken before.
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, shot.rgb.data(), shot.width * 3) != 0) {
    return;
  }
  if (png) {
    std::string error;
    pc::write_png(shot, path, &error);
  } else {
    write_ppm(path + ".win.ppm", shot.width, shot.height, shot.rgb.data());
  }
}

// ---------------------------------------------------------------------------------------------
// The bell: the PC speaker's beep, when there is sound.

void Window::bell() {
  // Sound is opened at the first beep and tried only once; if that fails, later beeps are silent.
  if (!audio_tried_) {
    audio_tried_ = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{};
      want.freq = 22050;
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 512;
      // With no callback in the request the device plays what is queued, and with no changes
      // allowed SDL converts from this format itself. A device opens paused, hence the call below.
      audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      if (audio_ != 0) SDL_PauseAudioDevice(audio_, 0);
    }
  }
  // A beep that comes while another is still queued is dropped, so a burst of them does not pile
  // up.
  if (audio_ == 0 || SDL_GetQueuedAudioSize(audio_) > 0) return;
  // A quarter second of a square wave at about 896 Hz, the BIOS beep, quietly.
  constexpr int kRate = 22050;
  constexpr int kSamples = kRate / 4;
  constexpr double kHz = 1'193'182.0 / 1331.0;
  std::vector<std::int16_t> wave(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    // The fraction of the period gone by picks the half. A period is about 24.6 samples: 0 to 12
    // are high, 13 to 24 low, and 25 starts the next.
    wave[static_cast<std::size_t>(i)] = std::fmod(i * kHz / kRate, 1.0) < 0.5 ? 3000 : -3000;
  }
  SDL_QueueAudio(audio_, wave.data(), static_cast<Uint32>(wave.size() * sizeof(std::int16_t)));
}

}  // namespace window
