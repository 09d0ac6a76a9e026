// talven-serve under load: 200 scripted callers at once (or as many as the first argument says,
// on as many workers as the second says: talven_bench_serve [CALLERS [WORKERS]]) on the loopback, each through the whole show at a person's typing speed (8 keys a second),
// each watched on a terminal emulator of its own.
//
//   intro     from the answer to the board's first prompt (Enter: the picture the terminal
//             type calls for) to the banner on the caller's screen (the split slide and the
//             intro's rise, as the caller sees them), against the headless host's time for it
//   closing   from the last Enter to the line closing (the green fade, the pause, the fades,
//             the wipe, the farewell's rise and fades), against the headless host's
//   inbox     every application in the inbox, byte for byte as the headless host writes it
//   cpu       the server's processor time per caller (user and system)
//   memory    the server's resident memory at its peak, less what it had before the calls,
//             per caller
//
// The figures are reported as counters and once more as a table at the end; the README quotes
// them.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/serve/callers.h"

namespace {

using namespace servebench;

int g_callers = 200;
int g_workers = 0;  // 0: the board's own choice
constexpr auto kConnectSpacing = std::chrono::milliseconds(5);
constexpr auto kPatience = std::chrono::seconds(180);

Application application_of(int caller) {
  char name[16];
  std::snprintf(name, sizeof name, "Caller%03d", caller);
  return {name, "caller" + std::to_string(caller) + "@example.org"};
}

struct Figures {
  double intro_nominal = 0, closing_nominal = 0;
  double intro_worst = 0, closing_worst = 0;  // the largest deviation, percent
  double intro_mean = 0, closing_mean = 0;
  int finished = 0, intact = 0;
  double cpu_ms_per_caller = 0, kib_per_caller = 0;
  long baseline_kib = 0, peak_kib = 0;
};
Figures g_figures;

void BM_TwoHundredCallers(benchmark::State& state) {
  const Nominal nom = nominal();
  for (auto _ : state) {
    char pattern[] = "/tmp/talven-serve-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const fs::path inbox = dir / "inbox";
    std::vector<std::string> args = {"--max-callers", std::to_string(std::max(g_callers, 256))};
    if (g_workers > 0) args.insert(args.end(), {"--workers", std::to_string(g_workers)});
    const Board board = start_board(inbox, args);
    const pid_t pid = board.pid;
    const int port = board.port;
    Figures f;
    f.baseline_kib = status_kib(pid, "VmRSS:");

    std::vector<std::unique_ptr<HonestCaller>> callers;
    for (int i = 0; i < g_callers; ++i) callers.push_back(std::make_unique<HonestCaller>(application_of(i + 1)));
    const auto start = Clock::now();
    const auto until = start + kPatience;
    int next_call = 0;
    auto next_call_at = start;
    auto next_sample = start;
    std::vector<pollfd> fds;
    std::vector<HonestCaller*> polled;
    for (;;) {
      auto now = Clock::now();
      if (now >= until) break;
      while (next_call < g_callers && now >= next_call_at) {
        callers[static_cast<std::size_t>(next_call++)]->call(port);
        next_call_at += kConnectSpacing;
      }
      if (now >= next_sample) {
        f.peak_kib = std::max(f.peak_kib, status_kib(pid, "VmRSS:"));
        next_sample = now + std::chrono::milliseconds(100);
      }
      fds.clear();
      polled.clear();
      Clock::time_point wake = std::min(next_sample, next_call < g_callers ? next_call_at : Clock::time_point::max());
      bool open = next_call < g_callers;
      for (auto& c : callers) {
        if (!c->called() || c->closed()) continue;
        open = true;
        fds.push_back({c->fd(), POLLIN, 0});
        polled.push_back(c.get());
        wake = std::min(wake, c->next_key());
      }
      if (!open) break;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
      ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 100)));
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) polled[i]->readable();
      }
      now = Clock::now();
      for (HonestCaller* c : polled) c->type_due(now);
      char drain[4096];
      while (::read(board.log_fd, drain, sizeof drain) > 0) {
      }
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::close(board.log_fd);
    const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;

    f.intro_nominal = nom.intro_ms;
    f.closing_nominal = nom.closing_ms;
    for (const auto& c : callers) {
      if (c->closing_ms() < 0 || c->intro_ms() < 0) continue;
      ++f.finished;
      const double di = 100.0 * (c->intro_ms() - nom.intro_ms) / nom.intro_ms;
      const double dc = 100.0 * (c->closing_ms() - nom.closing_ms) / nom.closing_ms;
      f.intro_mean += c->intro_ms();
      f.closing_mean += c->closing_ms();
      if (std::fabs(di) > std::fabs(f.intro_worst)) f.intro_worst = di;
      if (std::fabs(dc) > std::fabs(f.closing_worst)) f.closing_worst = dc;
    }
    if (f.finished > 0) {
      f.intro_mean /= f.finished;
      f.closing_mean /= f.finished;
    }
    for (const auto& entry : fs::directory_iterator(inbox)) {
      const std::string name = entry.path().filename().string();
      const std::size_t c = name.find("-Caller");
      if (c == std::string::npos) continue;
      const int number = std::atoi(name.c_str() + c + 7);
      if (read_file(entry.path()) == application_of(number).expected_file()) ++f.intact;
    }
    f.cpu_ms_per_caller = cpu_ms / g_callers;
    f.kib_per_caller = static_cast<double>(f.peak_kib - f.baseline_kib) / g_callers;
    g_figures = f;
    state.counters["finished"] = f.finished;
    state.counters["intact"] = f.intact;
    state.counters["intro_worst_pct"] = f.intro_worst;
    state.counters["closing_worst_pct"] = f.closing_worst;
    state.counters["cpu_ms_per_caller"] = f.cpu_ms_per_caller;
    state.counters["kib_per_caller"] = f.kib_per_caller;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}
BENCHMARK(BM_TwoHundredCallers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_callers = std::max(1, std::atoi(argv[1]));
  if (argc > 2) g_workers = std::max(1, std::atoi(argv[2]));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = g_figures;
  std::printf("\n%d callers at once, 8 keys a second:\n", g_callers);
  std::printf("  finished the show       %d\n", f.finished);
  std::printf("  applications intact     %d\n", f.intact);
  std::printf("  intro   nominal %8.2f ms, mean %8.2f ms, worst caller %+.3f %%\n", f.intro_nominal, f.intro_mean,
              f.intro_worst);
  std::printf("  closing nominal %8.2f ms, mean %8.2f ms, worst caller %+.3f %%\n", f.closing_nominal,
              f.closing_mean, f.closing_worst);
  std::printf("  server processor time   %.1f ms per caller\n", f.cpu_ms_per_caller);
  std::printf("  server memory           %.0f KiB per caller (%ld KiB before the calls, %ld KiB at the peak)\n",
              f.kib_per_caller, f.baseline_kib, f.peak_kib);
  return 0;
}
