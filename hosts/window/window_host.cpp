#include "hosts/window/window_host.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <signal.h>

namespace window {

namespace {

constexpr std::uint64_t kMs = 1'000'000;
// The longest a wait sleeps in one go, so that a signal is noticed soon.
constexpr int kLongestSleepMs = 250;
// About what rasterizing, uploading and drawing a frame costs.
constexpr std::uint64_t kDrawCostNs = 2 * kMs;
// A scripted program that waits this long after the last scripted event waits for nothing.
constexpr std::uint64_t kScriptIdleNs = 20'000 * kMs;

volatile std::sig_atomic_t g_stop_signal = 0;  // SIGTERM, SIGHUP or SIGQUIT: the program ends
volatile std::sig_atomic_t g_interrupted = 0;  // SIGINT: Ctrl-Break, as in the terminal

extern "C" void on_signal(int sig) {
  if (sig == SIGINT) {
    g_interrupted = 1;
  } else {
    g_stop_signal = sig;
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

bool take_interrupt() {
  if (g_interrupted == 0) return false;
  g_interrupted = 0;
  return true;
}

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The window's first size: 4:3, as large as sits comfortably on the desktop.
void initial_size(int* width, int* height) {
  static constexpr std::array<std::array<int, 2>, 3> kSizes = {{{960, 720}, {720, 540}, {640, 480}}};
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 720, 540};
  for (const auto& size : kSizes) {
    *width = size[0];
    *height = size[1];
    if (size[0] * 10 <= usable.w * 9 && size[1] * 10 <= usable.h * 9) return;
  }
}

}  // namespace

std::uint64_t frame_at(std::uint64_t ns) {
  std::uint64_t frame = pc::ns_to_dots(ns) / pc::kDotsPerFrame;
  if (pc::retrace_start_ns(frame) > ns && frame > 0) --frame;
  return frame;
}

void starting_screen(pc::Machine& machine) {
  static constexpr char kPrompt[] = "C:\\TALVEN>talven-window";
  std::uint8_t* text = machine.text_memory();
  for (std::size_t i = 0; i + 1 < sizeof kPrompt; ++i) text[i * 2] = static_cast<std::uint8_t>(kPrompt[i]);
  machine.set_cursor(0, 1);
}

SDL_Rect letterbox(int width, int height) {
  int w = width;
  int h = height;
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
  return std::fclose(f) == 0 && written;
}

bool draw_for_next_blank(std::uint64_t now_ns, std::uint64_t last_flip_ns, std::uint64_t refresh_ns,
                         std::uint64_t next_retrace_ns) {
  if (refresh_ns == 0 || now_ns < last_flip_ns) return true;
  const std::uint64_t next_blank = last_flip_ns + ((now_ns - last_flip_ns) / refresh_ns + 1) * refresh_ns;
  return next_blank < next_retrace_ns + kDrawCostNs;
}

void WindowHost::catch_signals() {
  struct sigaction action{};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait in the kernel returns at once
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
}

int WindowHost::stop_signal() { return g_stop_signal; }

std::unique_ptr<WindowHost> WindowHost::open(std::optional<Script> script, std::string* error) {
  std::unique_ptr<WindowHost> host(new WindowHost);
  int width = 0;
  int height = 0;
  if (script && script->width > 0) {
    width = script->width;
    height = script->height;
  } else {
    initial_size(&width, &height);
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  host->window_ = SDL_CreateWindow("TALVEN", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (host->window_ == nullptr) {
    *error = std::string("the window cannot be opened: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetWindowMinimumSize(host->window_, 160, 120);
  // A scripted run draws every frame as fast as it can; a real one waits for the display.
  const Uint32 flags = script ? 0u : static_cast<Uint32>(SDL_RENDERER_PRESENTVSYNC);
  host->renderer_ = SDL_CreateRenderer(host->window_, -1, flags);
  if (host->renderer_ == nullptr) host->renderer_ = SDL_CreateRenderer(host->window_, -1, SDL_RENDERER_SOFTWARE);
  if (host->renderer_ == nullptr) {
    *error = std::string("nothing can draw in the window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(host->renderer_, &info) == 0) {
    host->vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  }
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(host->window_);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    host->refresh_ns_ = 1'000'000'000u / static_cast<std::uint64_t>(mode.refresh_rate);
  }
  host->texture_ = SDL_CreateTexture(host->renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                     pc::kDisplayWidth, pc::kDisplayHeight);
  if (host->texture_ == nullptr) {
    *error = std::string("the window has no room for the picture: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetTextureScaleMode(host->texture_, SDL_ScaleModeLinear);
  SDL_StartTextInput();
  // The PC has no mouse: its events would only wake the waits for nothing.
  for (const Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_FINGERMOTION,
                            SDL_FINGERDOWN, SDL_FINGERUP}) {
    SDL_EventState(type, SDL_IGNORE);
  }
  host->script_ = std::move(script);
  host->start_ns_ = steady_ns();
  // Black until the first frame.
  SDL_SetRenderDrawColor(host->renderer_, 0, 0, 0, 255);
  SDL_RenderClear(host->renderer_);
  SDL_RenderPresent(host->renderer_);
  return host;
}

WindowHost::~WindowHost() {
  if (audio_ != 0) SDL_CloseAudioDevice(audio_);
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

std::uint64_t WindowHost::now() {
  if (script_) return virtual_now_;
  return clock_.now();
}

std::uint64_t WindowHost::real_ns() const { return steady_ns() - start_ns_; }

WindowHost::Hold::~Hold() { host.clock_.hold(steady_ns() - started); }

// ---------------------------------------------------------------------------------------------
// Events

void WindowHost::handle(const SDL_Event& event) {
  if (input_.take(event)) return;
  switch (event.type) {
    case SDL_QUIT: closed_ = true; break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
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

void WindowHost::pump(pc::Machine* machine) {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) handle(event);
  if (input_.fullscreen_requested()) {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  last_pump_ns_ = steady_ns();
  if (machine != nullptr) {
    if (take_interrupt()) machine->press_ctrl_break();
    input_.deliver(*machine);
    end_if_closed();
  }
}

void WindowHost::end_if_closed() {
  if (const int sig = stop_signal(); sig != 0) {
    throw pc::ProgramExit{128 + sig, std::string("ended by ") + signal_name(sig)};
  }
  if (closed_) throw pc::ProgramExit{143, "the window was closed"};
}

void WindowHost::poll_input(pc::Machine& machine) {
  if (script_) {
    script_step(machine, false);
    return;
  }
  // Asking the window system costs a round trip: once a millisecond is soon enough for keys.
  if (steady_ns() - last_pump_ns_ >= kMs) {
    const Hold hold{*this, steady_ns()};
    pump(&machine);
  } else {
    input_.deliver(machine);
  }
}

void WindowHost::wait_until(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input) {
  const auto woken = [&] { return wake_on_input && (machine.keys_waiting() > 0 || machine.break_pending()); };
  if (script_) {
    // The clock moves exactly as the headless host's does.
    script_step(machine, wake_on_input);
    if (woken()) return;
    if (deadline <= virtual_now_) return;
    const auto& items = script_->items;
    if (wake_on_input && !items.empty() && items.front().at != ScriptItem::kWhenAsked &&
        items.front().at < deadline) {
      virtual_now_ = std::max(virtual_now_, items.front().at);
      script_step(machine, false);
      return;
    }
    if (items.empty() && input_.held() == 0 && virtual_now_ - last_event_ns_ > kScriptIdleNs) {
      throw pc::ProgramExit{3, "the scripted keys ran out"};
    }
    virtual_now_ = deadline;
    pump(&machine);
    script_step(machine, false);
    return;
  }
  clock_.wait(
      deadline, wake_on_input,
      [&] {
        pump(&machine);
        return woken();
      },
      [&](std::uint64_t rest) {
        if (rest < kMs) {
          // Shorter than the event wait can time: sleep it out.
          std::this_thread::sleep_for(std::chrono::nanoseconds(rest));
          return;
        }
        SDL_Event event;
        const int ms = static_cast<int>(std::min<std::uint64_t>(rest / kMs, kLongestSleepMs));
        if (SDL_WaitEventTimeout(&event, ms) != 0) handle(event);
      });
}

// ---------------------------------------------------------------------------------------------
// Script

void WindowHost::push(ScriptItem& item) {
  const Uint32 id = SDL_GetWindowID(window_);
  for (SDL_Event& event : item.events) {
    if (event.type == SDL_WINDOWEVENT) event.window.windowID = id;
    if (event.type == SDL_KEYDOWN) event.key.windowID = id;
    if (event.type == SDL_TEXTINPUT) event.text.windowID = id;
    SDL_PushEvent(&event);
  }
  last_event_ns_ = virtual_now_;
}

bool WindowHost::feed(const pc::Machine& machine, bool asked) {
  bool fed = false;
  auto& items = script_->items;
  while (!items.empty()) {
    ScriptItem& item = items.front();
    if (item.at == ScriptItem::kWhenAsked) {
      if (!asked || machine.keys_waiting() > 0 || input_.held() > 0) break;
      asked = false;  // one key per question
    } else if (item.at > virtual_now_) {
      break;
    }
    push(item);
    items.pop_front();
    fed = true;
  }
  return fed;
}

void WindowHost::script_step(pc::Machine& machine, bool asked) {
  if (feed(machine, asked)) {
    pump(&machine);
  } else {
    input_.deliver(machine);
    end_if_closed();
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures

bool WindowHost::show(const pc::Machine& machine, std::uint64_t frame) {
  pc::rasterize(machine, frame, image_);
  // Most frames are the one before again (a form waiting for a key): nothing to draw then.
  if (have_picture_ && image_.rgb == shown_) return false;
  shown_ = image_.rgb;
  SDL_UpdateTexture(texture_, nullptr, image_.rgb.data(), image_.width * 3);
  have_picture_ = true;
  return true;
}

void WindowHost::draw() {
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const SDL_Rect target = letterbox(width, height);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
}

void WindowHost::flip() {
  SDL_RenderPresent(renderer_);
  last_flip_ns_ = real_ns();
}

bool WindowHost::flip_now(std::uint64_t frame) {
  if (!vsync_ || refresh_ns_ == 0 || last_flip_ns_ == 0) return true;
  // When the next frame comes in real time: sooner than on the emulated clock while that
  // catches up.
  const std::uint64_t gap = pc::retrace_start_ns(frame + 1) - now();
  const std::uint64_t t = real_ns();
  const std::uint64_t held = clock_.held();
  return draw_for_next_blank(t, last_flip_ns_, refresh_ns_, t + (gap > held ? gap - held : 0));
}

void WindowHost::snapshot(const std::string& path) {
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  if (!png) write_ppm(path + ".src.ppm", image_.width, image_.height, image_.rgb.data());
  pc::Image window;
  SDL_GetRendererOutputSize(renderer_, &window.width, &window.height);
  window.rgb.resize(static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height) * 3);
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, window.rgb.data(), window.width * 3) != 0) {
    return;
  }
  if (png) {
    std::string error;
    pc::write_png(window, path, &error);
  } else {
    write_ppm(path + ".win.ppm", window.width, window.height, window.rgb.data());
  }
}

void WindowHost::present(const pc::Machine& machine, std::uint64_t frame) {
  if (script_) {
    const bool changed = show(machine, frame);
    const auto snap = script_->snaps.find(frame);
    if (!changed && snap == script_->snaps.end()) return;
    draw();
    if (snap != script_->snaps.end()) snapshot(snap->second);
    flip();
    return;
  }
  // Drawing takes no time on the emulated clock: a program that reads the retrace bit right
  // after this frame still finds the retrace in progress.
  const Hold hold{*this, steady_ns()};
  // Late: the next frame is due already and will be shown instead. Hidden: nobody looks, and a
  // display that waits for a vertical blank might wait long.
  if (now() >= pc::retrace_start_ns(frame + 1)) return;
  if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) return;
  if (!flip_now(frame)) return;
  if (!show(machine, frame)) return;
  draw();
  flip();
}

void WindowHost::hold(const pc::Machine& machine) {
  input_.key_pressed();
  if (script_) {
    show(machine, frame_at(now()));
    draw();
    if (script_->final_snap) snapshot(*script_->final_snap);
    flip();
    // What is left of the script comes now, one item after another, until one ends the hold.
    while (!script_->items.empty() && !closed() && !input_.key_pressed()) {
      push(script_->items.front());
      script_->items.pop_front();
      pump(nullptr);
    }
    return;
  }
  std::uint64_t shown = UINT64_MAX;
  for (;;) {
    pump(nullptr);
    if (closed() || input_.key_pressed() || take_interrupt()) return;
    const std::uint64_t frame = frame_at(now());
    if (frame != shown) {
      if (show(machine, frame)) {  // the cursor and blinking text go on blinking
        draw();
        flip();
      }
      shown = frame;
    }
    const std::uint64_t t = now();
    const std::uint64_t next = pc::retrace_start_ns(frame + 1);
    const int ms = t >= next ? 0 : static_cast<int>(std::min<std::uint64_t>((next - t) / kMs + 1, kLongestSleepMs));
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, ms) != 0) handle(event);
  }
}

// ---------------------------------------------------------------------------------------------
// The bell: the PC speaker's beep, when there is sound.

void WindowHost::bell() {
  if (!audio_tried_) {
    audio_tried_ = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{};
      want.freq = 22050;
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 512;
      audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      if (audio_ != 0) SDL_PauseAudioDevice(audio_, 0);
    }
  }
  if (audio_ == 0 || SDL_GetQueuedAudioSize(audio_) > 0) return;
  // A quarter second of a square wave at about 896 Hz, the BIOS beep, quietly.
  constexpr int kRate = 22050;
  constexpr int kSamples = kRate / 4;
  constexpr double kHz = 1'193'182.0 / 1331.0;
  std::vector<std::int16_t> wave(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    wave[static_cast<std::size_t>(i)] = std::fmod(i * kHz / kRate, 1.0) < 0.5 ? 3000 : -3000;
  }
  SDL_QueueAudio(audio_, wave.data(), static_cast<Uint32>(wave.size() * sizeof(std::int16_t)));
}

}  // namespace window
