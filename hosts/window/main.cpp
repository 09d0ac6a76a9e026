// talven-window: the show in a window.
#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/cli/options.h"
#include "hosts/window/script.h"
#include "hosts/window/window_host.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

void write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads it any more: what the program says is lost, as on the PC
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = cli::handle_options(cli::Program::window, argc, argv)) return *status;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write, not the end
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "talven-window: no window can be opened here (%s)\n", SDL_GetError());
    return 1;
  }
  // With no display at all SDL falls back on drawing off screen, where nobody would see the
  // show waiting for its keys. Only when asked for by name is that wanted.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      (asked == nullptr || std::strcmp(asked, driver) != 0)) {
    std::fprintf(stderr,
                 "talven-window: there is no display to open a window on (see DISPLAY or WAYLAND_DISPLAY); "
                 "`make run` plays the show in this terminal\n");
    SDL_Quit();
    return 1;
  }
  window::WindowHost::catch_signals();

  std::optional<window::Script> script;
  if (const char* path = std::getenv("TALVEN_WINDOW_SCRIPT"); path != nullptr && *path != '\0') {
    std::string error;
    script.emplace();
    if (!window::read_script(path, *script, &error)) {
      std::fprintf(stderr, "talven-window: %s\n", error.c_str());
      SDL_Quit();
      return 2;
    }
  }

  std::string error;
  auto host = window::WindowHost::open(std::move(script), &error);
  if (!host) {
    std::fprintf(stderr, "talven-window: %s\n", error.c_str());
    SDL_Quit();
    return 1;
  }

  int status = 0;
  std::string message;
  {
    pc::Machine machine(*host);
    window::starting_screen(machine);
    if (isatty(STDOUT_FILENO) == 0) machine.redirect_stdout(write_stdout);
    host->present(machine, 0);
    status = pc::run_program(machine, run_show, &message);
    if (!host->closed()) host->hold(machine);
  }
  if (!message.empty()) std::fprintf(stderr, "talven-window: %s\n", message.c_str());
  host.reset();
  SDL_Quit();
  return status;
}
