// talven-window: the show in a window.
#include <SDL.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "hosts/cli/options.h"
#include "hosts/common/session.h"
#include "hosts/common/signals.h"
#include "hosts/window/real_time_host.h"
#include "hosts/window/script.h"
#include "hosts/window/scripted_host.h"
#include "hosts/window/window.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

// The show on `host`, a script's or real time's, and its screen kept after it.
int play(hostcore::Session& session, window::WindowHost& host) {
  pc::Machine machine(host);
  window::starting_screen(machine);
  if (isatty(STDOUT_FILENO) == 0) machine.redirect_stdout(hostcore::write_stdout);
  host.present(machine, 0);
  session.run(machine, run_show);
  if (!session.internal_error() && !host.closed()) host.hold(machine);
  return session.status();
}

int run(hostcore::Session& session) {
  std::string error;
  hostcore::SignalPipe signals;
  if (!window::WindowHost::install_signals(signals, &error)) {
    session.fail(1, error);
    return session.status();
  }

  std::optional<window::Script> script;
  if (const char* path = std::getenv("TALVEN_WINDOW_SCRIPT"); path != nullptr && *path != '\0') {
    script.emplace();
    if (!window::read_script(path, *script, &error)) {
      session.fail(2, error);
      return session.status();
    }
  }

  // A scripted run draws every frame as fast as it can; a real one waits for the display.
  const std::unique_ptr<window::Window> window =
      window::Window::open(script ? script->width : 0, script ? script->height : 0, !script, &error);
  if (!window) {
    session.fail(1, error);
    return session.status();
  }
  if (script) {
    window::ScriptedWindowHost host(*window, signals, std::move(*script));
    return play(session, host);
  }
  window::RealTimeWindowHost host(*window, signals);
  return play(session, host);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = cli::handle_options(cli::Program::window, argc, argv)) return *status;
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write, not the end
  hostcore::Session session("talven-window");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    session.fail(1, std::string("no window can be opened here (") + SDL_GetError() + ")");
    return session.end();
  }
  // With no display at all SDL falls back on drawing off screen, where nobody would see the
  // show waiting for its keys. Only when asked for by name is that wanted.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      (asked == nullptr || std::strcmp(asked, driver) != 0)) {
    session.fail(1,
                 "there is no display to open a window on (see DISPLAY or WAYLAND_DISPLAY); "
                 "`make run` plays the show in this terminal");
  } else {
    run(session);
  }
  SDL_Quit();
  return session.end();
}
