// What the terminal host costs and how true its timing is.
//
//   bytes      a full repaint, a fade frame, an idle frame, the whole show (headless, exact)
//   cpu        processor time while a form field waits for a key (talven on a pseudo terminal)
//   echo       delay from a key written to the terminal to its echo coming back
//   effects    each effect's length in real time on the terminal host against its nominal one:
//              the split slide 100 frames, the melt 150, the wipe 80 (a frame is 14.268 ms),
//              each rise (the intro's and the farewell's) 25 steps of 15 ms, a banner step 50 ms,
//              the pause 1000 ms
//
// The figures are reported as counters, and the effects' once more as a table at the end; the
// README quotes them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "effects/banner.h"
#include "effects/scroll_in.h"
#include "effects/transitions.h"
#include "hosts/cells/render.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/terminal/tty.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "show/show.h"
#include "tests/support/vterm_screen.h"
#include "vga/text_mode.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 * pc::kDotsPerFrame / pc::kDotClockHz;  // 14.268 ms

// ---------------------------------------------------------------------------------------------
// Bytes, on the headless host.

void load_screen(pc::Machine& m, const ScreenImage& image) {
  std::memcpy(m.text_memory(), image.cells.data(), image.cells.size());
}

void BM_FullRepaint(benchmark::State& state) {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  load_screen(machine, form_screen);
  cells::Renderer renderer(static_cast<cells::ColourDepth>(state.range(0)));
  cells::Picture picture;
  std::string out;
  for (auto _ : state) {
    out.clear();
    renderer.invalidate();
    cells::compose(machine, 0, renderer.depth(), picture);
    renderer.update(picture, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FullRepaint)->ArgName("xterm256")->Arg(0)->Arg(1);  // 0: 24-bit colour

void BM_FadeFrame(benchmark::State& state) {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  load_screen(machine, form_screen);
  cells::Renderer renderer(static_cast<cells::ColourDepth>(state.range(0)));
  cells::Picture picture;
  std::string out;
  cells::compose(machine, 0, renderer.depth(), picture);
  renderer.update(picture, out);
  int level = 0;
  for (auto _ : state) {
    // One step of a fade: every DAC entry 5 levels on.
    level = (level + 5) % 60;
    for (int i = 0; i < 64; ++i) {
      const auto& c = machine.vga().dac(i);
      machine.vga().set_dac(i, static_cast<std::uint8_t>((c[0] + 5) % 64),
                      static_cast<std::uint8_t>((c[1] + 5) % 64), static_cast<std::uint8_t>((c[2] + 5) % 64));
    }
    out.clear();
    cells::compose(machine, 0, renderer.depth(), picture);
    renderer.update(picture, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FadeFrame)->ArgName("xterm256")->Arg(0)->Arg(1);

void BM_IdleFrame(benchmark::State& state) {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  load_screen(machine, form_screen);
  cells::Renderer renderer(cells::ColourDepth::truecolor);
  cells::Picture picture;
  std::string out;
  cells::compose(machine, 0, renderer.depth(), picture);
  renderer.update(picture, out);
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    cells::compose(machine, 1, renderer.depth(), picture);
    renderer.update(picture, out);
    bytes += out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IdleFrame);

// The whole show as the terminal host would draw it, frame by frame.
void BM_WholeShowBytes(benchmark::State& state) {
  std::size_t total = 0, largest = 0, frames = 0, idle = 0;
  // The application file goes to a directory of its own, not to where the benchmark runs.
  char scratch[] = "/tmp/talven-bench-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const int dir = ::open(scratch, O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    pc::HeadlessHost host;
    pc::Machine machine(host);
    machine.set_directory(dir);
    cells::Renderer renderer(cells::ColourDepth::truecolor);
    cells::Picture picture;
    std::string out;
    total = largest = frames = idle = 0;
    host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
      out.clear();
      cells::compose(m, frame, renderer.depth(), picture);
      renderer.update(picture, out);
      total += out.size();
      largest = std::max(largest, out.size());
      ++frames;
      idle += out.empty();
    };
    host.type_when_asked("x");
    host.type_when_asked("drell\rDV\rdrell@example.org\r\r\r\r\r\r\r");
    host.type_when_asked("n");
    host.type_when_asked("because\r\r\r\r\r");
    pc::run_program(machine, run_show);
  }
  ::unlinkat(dir, "TALVEN.APP", 0);
  ::close(dir);
  ::rmdir(scratch);
  state.counters["bytes"] = static_cast<double>(total);
  state.counters["largest_frame"] = static_cast<double>(largest);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["idle_frames"] = static_cast<double>(idle);
}
BENCHMARK(BM_WholeShowBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------------------------
// Real time, on a pseudo terminal.

// A pseudo terminal whose output is read and thrown away by a thread, counting bytes.
struct Pty {
  int master = -1, slave = -1;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> bytes{0};
  std::thread reader;
  Pty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ::openpty(&master, &slave, nullptr, nullptr, &ws);
    reader = std::thread([this] {
      char buffer[65536];
      while (!stop) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          const ssize_t n = ::read(master, buffer, sizeof buffer);
          if (n > 0) bytes += static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~Pty() {
    stop = true;
    reader.join();
    ::close(master);
    ::close(slave);
  }
};

struct Measured {
  const char* name;
  double nominal_ms;
  double measured_ms;
};
std::vector<Measured> g_measured;
int g_pty_master = -1;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

template <typename F>
void measure(const char* name, double nominal_ms, F effect) {
  wait_retrace();  // start as a retrace ends, as each step of the transitions does
  const auto t = Clock::now();
  effect();
  g_measured.push_back({name, nominal_ms, ms_since(t)});
}

void effects_program() {
  measure("slide_split", 100 * kFrameMs, [] { slide_split(); });
  measure("melt_columns", 150 * kFrameMs, [] { melt_columns(); });
  measure("wipe_columns", 80 * kFrameMs, [] { wipe_columns(0); });
  measure("rise_intro", 25 * 15.0, [] { scroll_in_screen(intro_screen); });
  measure("rise_farewell", 25 * 15.0, [] { scroll_in_screen(farewell_screen); });
  measure("pause", 1000.0, [] { delay_ms(1000); });
  // The banner until a key that comes after about a second: its steps are counted by where the
  // highlight's light-green centre stands (it rises one cell a step from 1).
  std::thread key([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const char k = 'k';
    if (::write(g_pty_master, &k, 1) != 1) std::abort();
  });
  const auto t = Clock::now();
  run_banner();
  const double elapsed = ms_since(t);
  key.join();
  int centre = 0;
  for (int c = 26; c <= 51; ++c) {
    if ((text_memory()[24 * 160 + c * 2 + 1] & 0x0F) == 10) centre = c - 26;
  }
  if (centre > 0) g_measured.push_back({"banner_step", 50.0, elapsed / centre});
}

void BM_EffectLengths(benchmark::State& state) {
  for (auto _ : state) {
    Pty pty;
    g_pty_master = pty.master;
    term::Tty tty;
    tty.adopt(pty.slave);
    hostcore::SignalPipe signals;
    std::string error;
    if (!term::install_terminal_signals(signals, &error) || !tty.enter(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    {
      term::TerminalHost host(tty, signals, cells::ColourDepth::truecolor);
      pc::Machine machine(host);
      g_measured.clear();
      pc::run_program(machine, effects_program);
      host.finish(machine);
    }
    tty.leave();
    tty.adopt(-1);
    signals.uninstall();
  }
  for (const Measured& m : g_measured) {
    state.counters[std::string(m.name) + "_ms"] = m.measured_ms;
    state.counters[std::string(m.name) + "_nominal_ms"] = m.nominal_ms;
    state.counters[std::string(m.name) + "_vs_nominal_%"] = 100.0 * (m.measured_ms / m.nominal_ms - 1);
  }
}
BENCHMARK(BM_EffectLengths)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// `talven` itself on a pseudo terminal, driven to the first field of the form.
struct Talven {
  int master = -1;
  pid_t pid = -1;
  termtest::VtermScreen screen{25, 80};
  Talven() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      ::setenv("COLORTERM", "truecolor", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);  // the picture follows the locale: UTF-8 glyphs
      ::unsetenv("NO_COLOR");
      if (::chdir("/tmp") != 0) ::_exit(121);
      ::execl(TALVEN_BINARY, "talven", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Talven() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
  }
  // Reads output for up to `ms`; true as soon as `seen` holds.
  template <typename Seen>
  bool read_until(Seen seen, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 1) > 0) {
        char buffer[65536];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) screen.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (seen()) return true;
    }
    return false;
  }
  bool at(int row, int column, char32_t glyph) const { return screen.cell(row, column).glyph == glyph; }
  void type(char c) {
    if (::write(master, &c, 1) != 1) std::abort();
  }
  // Processor time of the process, to the nanosecond (the scheduler's own count).
  double cpu_seconds() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    unsigned long long ns = 0;
    const bool ok = std::fscanf(f, "%llu", &ns) == 1;
    std::fclose(f);
    return ok ? static_cast<double>(ns) / 1e9 : 0;
  }
  // Sleeps that ended (voluntary context switches) of the process: each is a wake-up.
  long wakeups() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[256];
    long n = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    }
    std::fclose(f);
    return n;
  }
  // To the Handle field, waiting: the banner's key, then a character echoed in the field.
  bool to_first_field() {
    if (!read_until([&] { return screen.text(24).find("sLiRP") != std::string::npos; }, 20000)) {
      return false;
    }
    type('x');
    type('q');
    return read_until([&] { return at(3, 3, U'q'); }, 20000);
  }
};

void BM_WaitingFieldCpu(benchmark::State& state) {
  double percent = 0;
  double wakeups = 0;
  for (auto _ : state) {
    Talven talven;
    if (!talven.to_first_field()) {
      state.SkipWithError("the form did not come");
      return;
    }
    talven.read_until([] { return false; }, 500);
    const double before = talven.cpu_seconds();
    const long woken_before = talven.wakeups();
    const auto t = Clock::now();
    talven.read_until([] { return false; }, 20000);
    const double seconds = ms_since(t) / 1000.0;
    percent = 100.0 * (talven.cpu_seconds() - before) / seconds;
    wakeups = static_cast<double>(talven.wakeups() - woken_before) / seconds;
  }
  state.counters["cpu_%_of_a_core"] = percent;
  state.counters["wakeups_per_s"] = wakeups;
}
BENCHMARK(BM_WaitingFieldCpu)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_KeyToEcho(benchmark::State& state) {
  std::vector<double> delays;
  for (auto _ : state) {
    Talven talven;
    if (!talven.to_first_field()) {
      state.SkipWithError("the form did not come");
      return;
    }
    for (int i = 0; i < 20; ++i) {
      const auto t = Clock::now();
      talven.type('w');
      if (!talven.read_until([&] { return talven.at(3, 4, U'w'); }, 2000)) break;
      delays.push_back(ms_since(t));
      talven.type('\x7f');
      talven.read_until([&] { return talven.at(3, 4, U'\u00B7'); }, 2000);
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
    }
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) return;
  state.counters["echo_median_ms"] = delays[delays.size() / 2];
  state.counters["echo_max_ms"] = delays.back();
  state.counters["frame_ms"] = kFrameMs;
}
BENCHMARK(BM_KeyToEcho)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// The effects' lengths as a table, after the benchmarks' own report.
void print_effects() {
  if (g_measured.empty()) return;
  std::printf("\n%-15s %12s %12s %10s\n", "effect", "nominal ms", "measured ms", "vs nominal");
  for (const Measured& m : g_measured) {
    std::printf("%-15s %12.2f %12.2f %+9.3f%%\n", m.name, m.nominal_ms, m.measured_ms,
                100.0 * (m.measured_ms / m.nominal_ms - 1));
  }
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_effects();
  return 0;
}
