// `talven-window` on a virtual X display: what it costs while the form waits for a key. The key
// that ends the banner is typed through the XTEST extension, as a person would press it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The death signal set in the child survives the exec, so a benchmark that aborts doesn't leave
// its children running. If the exec fails, `_exit` ends the copy without running the parent's exit
// handlers or flushing its inherited stdio buffers. A failed fork returns -1, which `stop`
// accepts.
pid_t start(const char* program, char* const argv[], int out_fd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
    ::execvp(program, argv);
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  // `kill` reads 0 as the caller's own process group and -1 as every process it may signal, so
  // neither may reach it.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Processor seconds and voluntary context switches (each one a sleep that ended) of `pid`.
struct Usage {
  double cpu = 0;
  long wakeups = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  char path[64];
  // Every thread's processor time, to the nanosecond (the scheduler's own count), and switches:
  // SDL may keep threads of its own.
  std::snprintf(path, sizeof path, "/proc/%d/task", pid);
  const std::string tasks = path;
  // Ids that don't belong to a thread of this process have no entry under its task directory; the
  // open fails and they add nothing.
  for (int tid = pid; tid < pid + 64; ++tid) {
    const std::string stat = tasks + "/" + std::to_string(tid) + "/schedstat";
    if (FILE* f = std::fopen(stat.c_str(), "r")) {
      unsigned long long ns = 0;
      // The first field is time spent running, in nanoseconds: 2500000 adds 0.0025 s.
      if (std::fscanf(f, "%llu", &ns) == 1) u.cpu += static_cast<double>(ns) / 1e9;
      std::fclose(f);
    }
  }
  for (int tid = pid; tid < pid + 64; ++tid) {
    const std::string status = tasks + "/" + std::to_string(tid) + "/status";
    FILE* f = std::fopen(status.c_str(), "r");
    if (f == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      long n = 0;
      // The literal must match from the start of the line, so the "nonvoluntary_ctxt_switches"
      // line is not counted.
      if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) u.wakeups += n;
    }
    std::fclose(f);
  }
  return u;
}

// Searches depth first, testing a child's title before its descendants, because the titled window
// need not be a direct child of the root. Returns 0 if nothing matches or the tree can't be
// queried.
Window find_window(Display* display, Window under, const char* name) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
      if (std::strcmp(title, name) == 0) found = children[i];
      XFree(title);
    }
    if (found == 0) found = find_window(display, children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

void BM_WindowWaitingAtTheForm(benchmark::State& state) {
  for (auto _ : state) {
    // Xvfb picks a free display and writes its number and a newline to this pipe, so the read
    // below also waits for the server. The parent must close its own write end first, or a server
    // that died early would never give end of file.
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const std::string fd = std::to_string(fds[1]);
    char* xvfb_argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                         const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1024x768x24"),
                         const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    const pid_t xvfb = start("Xvfb", xvfb_argv);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      state.SkipWithError("Xvfb did not start");
      stop(xvfb);
      return;
    }
    // Set before the program starts, since the child inherits the environment; the same holds for
    // the scratch directory it runs in.
    const std::string name = ":" + number;
    ::setenv("DISPLAY", name.c_str(), 1);
    char* argv[] = {const_cast<char*>("talven-window"), nullptr};
    char dir[] = "/tmp/talven-window-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    const pid_t window = start(TALVEN_WINDOW_BINARY, argv);

    Display* display = XOpenDisplay(name.c_str());
    Window target = 0;
    // Polls for about five seconds, 100 tries 50 ms apart.
    for (int i = 0; i < 100 && target == 0 && display != nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      target = find_window(display, DefaultRootWindow(display), "TALVEN");
    }
    if (target == 0) {
      state.SkipWithError("the window did not open");
    } else {
      // The opening slide and the rise, then the banner: a key ends it; then the fade, the melt,
      // the form's rise, squash and rise again. After that the first field waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(4000));
      // XTEST keys go to whichever window has the focus, and no window manager is started here to
      // give it.
      XSetInputFocus(display, target, RevertToParent, CurrentTime);
      const KeyCode space = XKeysymToKeycode(display, XK_space);
      XTestFakeKeyEvent(display, space, True, 0);
      XTestFakeKeyEvent(display, space, False, 0);
      // Requests wait in Xlib's buffer, and nothing before the long sleep would send them.
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(8000));
      const Usage before = usage_of(window);
      const auto t = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(10000));
      const Usage after = usage_of(window);
      // Divides by the time that really passed, as a sleep may overrun. 0.05 s of processor time
      // over 10 s gives 0.5 %.
      const double seconds = std::chrono::duration<double>(Clock::now() - t).count();
      state.counters["cpu_%_of_a_core"] = 100.0 * (after.cpu - before.cpu) / seconds;
      state.counters["wakeups_per_s"] = static_cast<double>(after.wakeups - before.wakeups) / seconds;
    }
    // The connection closes before its server stops, because Xlib ends the process on a lost
    // connection. A window that never opened takes this path too.
    if (display != nullptr) XCloseDisplay(display);
    stop(window);
    stop(xvfb);
    if (::chdir("/") != 0) std::abort();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}
// The fixed sleeps alone take 22 s, so it runs once, by wall clock.
BENCHMARK(BM_WindowWaitingAtTheForm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
