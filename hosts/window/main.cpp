// talven-window: the show in a window.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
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

// The status of a run whose X display went away (the server ended, the connection broke).
constexpr int kDisplayGoneStatus = 69;

// The machine of the run, for what is told when the display goes away.
pc::Machine* g_machine = nullptr;

// Xlib calls this when the connection to the display is lost, and ends the process if it
// returns: so it tells what happened itself and ends there, without touching the display again.
// The connection dies inside an SDL call, never while the application file is being written:
// an unfinished file is dropped, a complete one stays and is said to.
int on_display_gone(void*) {
  std::string told = "talven-window: the display went away";
  if (g_machine != nullptr) {
    g_machine->abandon_files();
    for (const std::string& name : g_machine->files_written()) told += "; " + name + " was written";
  }
  told += "\n";
  hostcore::write_all(STDERR_FILENO, told);
  ::_exit(kDisplayGoneStatus);
}

// SDL loads libX11 itself; its I/O error handler is set through the library SDL has loaded.
void catch_display_gone() {
  void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;  // not on X11
  using Handler = int (*)(void*);
  using SetHandler = Handler (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(::dlsym(x11, "XSetIOErrorHandler"))) set(on_display_gone);
  ::dlclose(x11);
}

// For tests that act while the farewell lingers: the file named by TALVEN_WINDOW_LINGER_MARK, if
// that is set, is made when the lingering begins, so that they need not guess at times.
void mark_lingering() {
  const char* path = std::getenv("TALVEN_WINDOW_LINGER_MARK");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);  // as touch: nothing is cut
  if (fd >= 0) ::close(fd);
}

// The show on `host`, a script's or real time's, and its screen kept after it.
int play(hostcore::Session& session, window::WindowHost& host) {
  pc::Machine machine(host);
  g_machine = &machine;
  struct Forget {
    ~Forget() { g_machine = nullptr; }
  } forget;
  window::starting_screen(machine);
  if (isatty(STDOUT_FILENO) == 0) machine.redirect_stdout(hostcore::write_stdout);
  host.present(machine, 0);
  session.run(machine, run_show);
  if (!session.internal_error() && !host.closed()) {
    mark_lingering();
    host.linger(machine);
  }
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
                 "talven plays the show in a terminal");
  } else {
    catch_display_gone();
    run(session);
  }
  SDL_Quit();
  return session.end();
}
