// talven-serve at its limit beside the classic door model, in one run: CALLERS callers at once
// (1000 unless told) on the loopback, called 5 ms apart, each through the whole show at 8 keys
// a second and watched on a terminal emulator of its own; first all on the board, then each on
// a `talven --inbox DIR` process of their own behind a minimal forwarder (bench_door_forwarder:
// telnet, a pseudo terminal per caller, bytes both ways).
//
//   talven_bench_serve_load [CALLERS [WATCHED]]
//
// Every caller answers its terminal's questions as a terminal does, so the show's clock starts
// with the answer. Most callers are driven by threads at nice +10; WATCHED of them (20 unless
// told, spread over the calls) by a thread at normal priority, whose spans are the pacing
// figures, so that the drivers' own lateness on a busy machine is not counted as the show's.
//
//   intro     from the caller's answer to the terminal's question (on the board, after its
//             first prompt) to the banner on the caller's screen, against the headless host's
//   closing   from the last Enter to the line closing, against the headless host's
//   inbox     every application in the inbox, byte for byte as the headless host writes it
//   cpu       per caller-show, user and system: the board's; for the doors the forwarder's and
//             every talven process's (the forwarder reaps them)
//   memory    per caller: the board's peak resident memory less what it had before the calls;
//             for the doors the largest sum, sampled every half second, of the private memory
//             (smaps_rollup) of the forwarder and every talven process
//
// The figures are reported as counters and once more as a table at the end, with the load
// average before and after each model (the machine may be shared); the README quotes them.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "bench/serve/callers.h"

namespace {

using namespace servebench;

constexpr int kDefaultCallers = 1000;
constexpr int kDefaultWatched = 20;
constexpr int kDrivers = 4;
constexpr int kDriverNice = 10;
constexpr auto kConnectSpacing = std::chrono::milliseconds(5);
constexpr auto kPatience = std::chrono::seconds(180);
constexpr auto kSampleSpacing = std::chrono::milliseconds(500);
constexpr double kPacing = 1.0;  // percent

enum class Model { board, doors };

Application application_of(int caller) {
  char name[16];
  std::snprintf(name, sizeof name, "Caller%04d", caller);
  return {name, "caller" + std::to_string(caller) + "@example.org"};
}

std::string load_average() {
  std::string text = read_file("/proc/loadavg");
  std::istringstream in(text);
  std::string one_minute;
  in >> one_minute;
  return one_minute;
}

struct Figures {
  int callers = 0, finished = 0, intact = 0;
  // The watched callers: the largest deviations (percent), the means, and how many of their
  // spans are off by more than kPacing.
  int watched = 0, watched_finished = 0, watched_beyond = 0;
  double intro_worst = 0, closing_worst = 0, intro_mean = 0, closing_mean = 0;
  // The others, as their drivers at a lower priority saw them.
  double driven_intro_worst = 0, driven_closing_worst = 0;
  double cpu_ms_per_caller = 0;
  double server_cpu_ms_per_caller = 0;  // the board, or the forwarder alone
  double doors_cpu_ms_per_caller = 0;   // the talven processes
  double workers_ms_per_caller = 0;     // the kernel's workers meanwhile (kernel_workers_ms())
  long processes = 0;
  double kib_per_caller = 0;
  double watcher_late_ms = 0, drivers_late_ms = 0;  // the worst lateness of a key, as drive() says
  long baseline_kib = 0, peak_kib = 0;
  int peak_processes = 0;
  std::string load_before, load_after;
  bool ran = false;
};
Figures g_board, g_doors;
Nominal g_nominal;
int g_callers = kDefaultCallers, g_watched = kDefaultWatched;

// One caller and when it calls.
struct Slot {
  HonestCaller* caller;
  Clock::time_point call_at;
};

// Drives `slots` through their shows: calls each when it is due, reads what comes, types what
// is due, until every line has closed or `until`. Returns how late, at the worst, a key was
// typed: how late the thread itself was woken.
Clock::duration drive(std::vector<Slot> slots, int port, Clock::time_point until) {
  Clock::duration late{};
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  using Due = std::pair<Clock::time_point, std::size_t>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> keys;
  auto plan = [&](std::size_t i) {
    const Clock::time_point at = slots[i].caller->next_key();
    if (at != Clock::time_point::max()) keys.push({at, i});
  };
  std::size_t next_call = 0, open = 0;
  std::vector<epoll_event> events(64);
  for (;;) {
    auto now = Clock::now();
    if (now >= until) break;
    while (next_call < slots.size() && slots[next_call].call_at <= now) {
      HonestCaller& c = *slots[next_call].caller;
      c.call(port);
      if (!c.closed()) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = next_call;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd(), &ev);
        ++open;
      }
      ++next_call;
    }
    if (next_call == slots.size() && open == 0) break;
    Clock::time_point wake = until;
    if (next_call < slots.size()) wake = std::min(wake, slots[next_call].call_at);
    if (!keys.empty()) wake = std::min(wake, keys.top().first);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(std::clamp<long long>(wait, 0, 100)));
    for (int e = 0; e < n; ++e) {
      const auto i = static_cast<std::size_t>(events[static_cast<std::size_t>(e)].data.u64);
      HonestCaller& c = *slots[i].caller;
      if (c.closed()) continue;
      const Clock::time_point before = c.next_key();
      c.readable();
      if (c.closed()) {
        --open;
      } else if (c.next_key() != before) {
        plan(i);
      }
    }
    now = Clock::now();
    while (!keys.empty() && keys.top().first <= now) {
      const auto [at, i] = keys.top();
      keys.pop();
      HonestCaller& c = *slots[i].caller;
      if (at != c.next_key() || c.closed()) continue;  // planned again since
      late = std::max(late, now - at);
      c.type_due(now);
      plan(i);
    }
  }
  ::close(ep);
  return late;
}

void lower_priority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kDriverNice); }

// Private memory of a process in KiB, from /proc/PID/smaps_rollup (0 once it is gone).
long private_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long kib = 0;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_", 0) == 0) kib += std::atol(line.c_str() + line.find(':') + 1);
  }
  return kib;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// Reads the server's log as it comes (a server whose log is not read stops) and, for the doors,
// samples their memory; at a lower priority, as the drivers.
class Watchman {
 public:
  Watchman(const Board& server, Model model) : server_(server), model_(model) {
    ::fcntl(server_.log_fd, F_SETPIPE_SZ, 1 << 20);
    thread_ = std::thread([this] { run(); });
  }
  ~Watchman() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long peak_kib() const { return peak_kib_; }
  int peak_processes() const { return peak_processes_; }
  // The log's end: what came after the run is read by finish().
  std::string& log() { return log_; }

  void drain(int timeout_ms) {
    pollfd fd{server_.log_fd, POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(server_.log_fd, buffer, sizeof buffer)) > 0) {
      log_.append(buffer, static_cast<std::size_t>(n));
      if (log_.size() > kKeptLog) log_.erase(0, log_.size() - kKeptLog / 2);
    }
  }

 private:
  static constexpr std::size_t kKeptLog = 1 << 16;

  void run() {
    lower_priority();
    auto next = Clock::now();
    while (!done_) {
      drain(50);
      if (model_ == Model::doors && Clock::now() >= next) {
        next += kSampleSpacing;
        const std::vector<pid_t> doors = children_of(server_.pid);
        long kib = private_kib(server_.pid);
        for (const pid_t pid : doors) kib += private_kib(pid);
        if (kib > peak_kib_) {
          peak_kib_ = kib;
          peak_processes_ = static_cast<int>(doors.size());
        }
      }
    }
  }

  const Board& server_;
  Model model_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string log_;
  long peak_kib_ = 0;
  int peak_processes_ = 0;
};

// The processor time so far of each of the kernel's worker threads (kworker/...), in ms: the
// work a pseudo terminal hands them is no process's. The machine's other work is counted too.
using KernelWorkers = std::map<std::string, double>;
KernelWorkers kernel_workers() {
  KernelWorkers workers;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid[0] < '0' || pid[0] > '9') continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.compare(open + 1, 7, "kworker") != 0) continue;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;
    double user = 0, system = 0;
    fields >> user >> system;
    workers[pid] = (user + system) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return workers;
}

// What the kernel's workers took between two looks: a worker's time since the first look, or
// all of it for one started since (a worker that has ended is not counted; one whose number was
// taken by another counts from 0).
double kernel_workers_ms(const KernelWorkers& before, const KernelWorkers& after) {
  double ms = 0;
  for (const auto& [pid, now] : after) {
    const auto was = before.find(pid);
    ms += was == before.end() || was->second > now ? now : now - was->second;
  }
  return ms;
}

double cpu_ms(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void worst(double& worst_so_far, double value) {
  if (std::fabs(value) > std::fabs(worst_so_far)) worst_so_far = value;
}

Figures run_model(Model model, int n, int watched_count) {
  Figures f;
  f.callers = n;
  f.load_before = load_average();
  char pattern[] = "/tmp/talven-load-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const fs::path inbox = dir / "inbox";
  const Board server =
      model == Model::board
          ? start_board(inbox, {"--max-callers", std::to_string(n)})
          : start_listening({TALVEN_DOOR_FORWARDER, "--listen", "127.0.0.1:0", "--talven", TALVEN_BINARY, "--inbox",
                             inbox.string()});
  if (server.port == 0) {
    if (server.pid > 0) {
      ::kill(server.pid, SIGKILL);
      ::waitpid(server.pid, nullptr, 0);
    }
    return f;
  }
  f.baseline_kib = status_kib(server.pid, "VmRSS:");
  const KernelWorkers workers_before = kernel_workers();

  const Manner manner{model == Model::board, true};
  std::vector<std::unique_ptr<HonestCaller>> callers;
  for (int i = 0; i < n; ++i) callers.push_back(std::make_unique<HonestCaller>(application_of(i + 1), manner));
  // The watched callers are spread over the calls, the first and the last among them.
  std::vector<bool> watched(static_cast<std::size_t>(n), false);
  for (int k = 0; k < watched_count; ++k) {
    const int i = watched_count == 1 ? n - 1 : static_cast<int>(std::lround(static_cast<double>(k) * (n - 1) / (watched_count - 1)));
    watched[static_cast<std::size_t>(i)] = true;
  }
  f.watched = static_cast<int>(std::count(watched.begin(), watched.end(), true));

  Watchman watchman(server, model);
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  const auto until = start + kConnectSpacing * n + kPatience;
  std::vector<Slot> watched_slots;
  std::vector<std::vector<Slot>> driven(kDrivers);
  for (int i = 0; i < n; ++i) {
    const Slot slot{callers[static_cast<std::size_t>(i)].get(), start + kConnectSpacing * i};
    if (watched[static_cast<std::size_t>(i)]) {
      watched_slots.push_back(slot);
    } else {
      driven[static_cast<std::size_t>(i % kDrivers)].push_back(slot);
    }
  }
  std::vector<std::thread> drivers;
  std::vector<Clock::duration> driven_late(driven.size());
  for (std::size_t t = 0; t < driven.size(); ++t) {
    drivers.emplace_back([&, t, port = server.port] {
      lower_priority();
      driven_late[t] = drive(std::move(driven[t]), port, until);
    });
  }
  f.watcher_late_ms = ms(drive(std::move(watched_slots), server.port, until));
  for (auto& t : drivers) t.join();
  f.drivers_late_ms = ms(*std::max_element(driven_late.begin(), driven_late.end()));

  // The board's peak before it goes; the doors' as sampled.
  if (model == Model::board) f.peak_kib = status_kib(server.pid, "VmHWM:");
  watchman.stop();
  ::kill(server.pid, SIGTERM);
  for (;;) {
    pollfd fd{server.log_fd, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) break;
    const std::size_t before = watchman.log().size();
    watchman.drain(0);
    if (watchman.log().size() == before) break;  // the end of the log
  }
  int status = 0;
  rusage usage{};
  ::wait4(server.pid, &status, 0, &usage);
  ::close(server.log_fd);
  f.cpu_ms_per_caller = cpu_ms(usage) / n;
  f.workers_ms_per_caller = kernel_workers_ms(workers_before, kernel_workers()) / n;
  if (model == Model::board) {
    f.server_cpu_ms_per_caller = f.cpu_ms_per_caller;
    f.kib_per_caller = static_cast<double>(f.peak_kib - f.baseline_kib) / n;
  } else {
    f.peak_kib = watchman.peak_kib();
    f.peak_processes = watchman.peak_processes();
    f.kib_per_caller = static_cast<double>(f.peak_kib) / n;
    const std::string& log = watchman.log();
    const std::size_t at = log.rfind("cpu self ");
    long self_user = 0, self_system = 0, doors_user = 0, doors_system = 0;
    if (at == std::string::npos ||
        std::sscanf(log.c_str() + at, "cpu self %ld %ld children %ld %ld processes %ld", &self_user, &self_system,
                    &doors_user, &doors_system, &f.processes) != 5) {
      std::fprintf(stderr, "the forwarder did not say what it took; its log ends:\n%s\n", log.c_str());
    }
    f.server_cpu_ms_per_caller = (self_user + self_system) / 1e3 / n;
    f.doors_cpu_ms_per_caller = (doors_user + doors_system) / 1e3 / n;
  }

  for (int i = 0; i < n; ++i) {
    const HonestCaller& c = *callers[static_cast<std::size_t>(i)];
    if (c.closing_ms() < 0 || c.intro_ms() < 0) continue;
    ++f.finished;
    const double di = 100.0 * (c.intro_ms() - g_nominal.intro_ms) / g_nominal.intro_ms;
    const double dc = 100.0 * (c.closing_ms() - g_nominal.closing_ms) / g_nominal.closing_ms;
    if (!watched[static_cast<std::size_t>(i)]) {
      worst(f.driven_intro_worst, di);
      worst(f.driven_closing_worst, dc);
      continue;
    }
    ++f.watched_finished;
    f.intro_mean += c.intro_ms();
    f.closing_mean += c.closing_ms();
    worst(f.intro_worst, di);
    worst(f.closing_worst, dc);
    f.watched_beyond += (std::fabs(di) > kPacing) + (std::fabs(dc) > kPacing);
  }
  if (f.watched_finished > 0) {
    f.intro_mean /= f.watched_finished;
    f.closing_mean /= f.watched_finished;
  }

  // Each application once, byte for byte.
  std::map<int, int> seen;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(inbox, missing)) {
    const std::string name = entry.path().filename().string();
    const std::size_t c = name.find("-Caller");
    if (c == std::string::npos) continue;
    const int number = std::atoi(name.c_str() + c + 7);
    if (number >= 1 && number <= n && read_file(entry.path()) == application_of(number).expected_file()) ++seen[number];
  }
  f.intact = static_cast<int>(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.second == 1; }));
  f.load_after = load_average();
  f.ran = true;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return f;
}

void report(benchmark::State& state, const Figures& f) {
  state.counters["finished"] = f.finished;
  state.counters["intact"] = f.intact;
  state.counters["watched_beyond_1pct"] = f.watched_beyond;
  state.counters["intro_worst_pct"] = f.intro_worst;
  state.counters["closing_worst_pct"] = f.closing_worst;
  state.counters["cpu_ms_per_caller"] = f.cpu_ms_per_caller;
  state.counters["kib_per_caller"] = f.kib_per_caller;
  state.counters["watcher_late_ms"] = f.watcher_late_ms;
}

void BM_Callers(benchmark::State& state, Model model) {
  for (auto _ : state) {
    Figures& f = model == Model::board ? g_board : g_doors;
    f = run_model(model, g_callers, g_watched);
    if (!f.ran) {
      state.SkipWithError(model == Model::board ? "talven-serve did not start" : "the forwarder did not start");
      return;
    }
    report(state, f);
  }
}

// The descriptors this process and the forwarder need (each caller's socket here; the caller's
// socket and terminal there, which it inherits the limit for), the soft limit raised as far as
// it may go; false, having said so, when that is not enough. The board checks its own.
bool enough_descriptors(int callers) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t need = 2 * static_cast<rlim_t>(callers) + 64;
  if (limit.rlim_cur < need) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? need : std::min(need, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= need) return true;
  std::fprintf(stderr,
               "%d callers need %llu descriptors (the forwarder holds a socket and a terminal for each), but this "
               "process may open only %llu (the hard limit of RLIMIT_NOFILE): raise it (ulimit -Hn as root, "
               "LimitNOFILE= for a unit) or call fewer\n",
               callers, static_cast<unsigned long long>(need), static_cast<unsigned long long>(limit.rlim_cur));
  return false;
}

bool enough_terminals(int callers) {
  const long most = std::atol(read_file("/proc/sys/kernel/pty/max").c_str());
  const long used = std::atol(read_file("/proc/sys/kernel/pty/nr").c_str());
  if (most == 0 || most - used >= callers) return true;
  std::fprintf(stderr, "%d callers need as many pseudo terminals, but only %ld of %ld are free (kernel.pty.max)\n",
               callers, most - used, most);
  return false;
}

void print_table() {
  const Figures& b = g_board;
  const Figures& d = g_doors;
  std::printf("\n%d callers at once, 8 keys a second, %d of them watched at normal priority (the others driven at "
              "nice +%d), %u cores:\n",
              g_callers, b.watched, kDriverNice, std::thread::hardware_concurrency());
  std::printf("  %-44s %24s %24s\n", "", "talven-serve", "a talven per caller");
  std::printf("  %-44s %24s %24s\n", "load average (1 min) before, after", (b.load_before + ", " + b.load_after).c_str(),
              (d.load_before + ", " + d.load_after).c_str());
  auto row = [](const char* what, const std::string& board, const std::string& doors) {
    std::printf("  %-44s %24s %24s\n", what, board.c_str(), doors.c_str());
  };
  auto count = [](int n, int of) { return std::to_string(n) + " of " + std::to_string(of); };
  auto fmt = [](const char* format, double v) {
    char out[64];
    std::snprintf(out, sizeof out, format, v);
    return std::string(out);
  };
  auto driven = [&](const Figures& f, double worst) {
    return f.finished > f.watched_finished ? fmt("%+.3f %%", worst) : std::string("-");
  };
  row("finished the show", count(b.finished, b.callers), count(d.finished, d.callers));
  row("applications intact, each once", count(b.intact, b.callers), count(d.intact, d.callers));
  std::printf("  %-44s %24s\n", "intro nominal (ms)", fmt("%.2f", g_nominal.intro_ms).c_str());
  row("  watched: mean (ms)", fmt("%.2f", b.intro_mean), fmt("%.2f", d.intro_mean));
  row("  watched: worst caller", fmt("%+.3f %%", b.intro_worst), fmt("%+.3f %%", d.intro_worst));
  row("  driven at nice: worst caller", driven(b, b.driven_intro_worst), driven(d, d.driven_intro_worst));
  std::printf("  %-44s %24s\n", "closing nominal (ms)", fmt("%.2f", g_nominal.closing_ms).c_str());
  row("  watched: mean (ms)", fmt("%.2f", b.closing_mean), fmt("%.2f", d.closing_mean));
  row("  watched: worst caller", fmt("%+.3f %%", b.closing_worst), fmt("%+.3f %%", d.closing_worst));
  row("  driven at nice: worst caller", driven(b, b.driven_closing_worst), driven(d, d.driven_closing_worst));
  row("watched spans beyond 1 %", count(b.watched_beyond, 2 * b.watched_finished),
      count(d.watched_beyond, 2 * d.watched_finished));
  row("a key typed late, at worst: watcher (ms)", fmt("%.1f", b.watcher_late_ms), fmt("%.1f", d.watcher_late_ms));
  row("  drivers at nice (ms)", fmt("%.1f", b.drivers_late_ms), fmt("%.1f", d.drivers_late_ms));
  row("processor time per caller-show (ms)", fmt("%.1f", b.cpu_ms_per_caller), fmt("%.1f", d.cpu_ms_per_caller));
  row("  of it the forwarder's, the doors'", "", fmt("%.1f", d.server_cpu_ms_per_caller) + ", " +
                                                     fmt("%.1f", d.doors_cpu_ms_per_caller));
  row("  kernel workers meanwhile, not counted (ms)", fmt("%.1f", b.workers_ms_per_caller),
      fmt("%.1f", d.workers_ms_per_caller));
  row("memory per caller (KiB)", fmt("%.0f", b.kib_per_caller), fmt("%.0f", d.kib_per_caller));
  row("  at the peak (MiB)", fmt("%.1f", b.peak_kib / 1024.0), fmt("%.1f", d.peak_kib / 1024.0));
  row("  processes at the peak, started in all", "1", std::to_string(d.peak_processes + 1) + ", " +
                                                        std::to_string(d.processes));
  if (b.ran && d.ran && b.cpu_ms_per_caller > 0) {
    std::printf("  the door model takes %.2fx the board's processor time and %.2fx its memory per caller\n",
                d.cpu_ms_per_caller / b.cpu_ms_per_caller, b.kib_per_caller > 0 ? d.kib_per_caller / b.kib_per_caller : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 3 || (argc > 1 && std::atoi(argv[1]) < 1) || (argc > 2 && std::atoi(argv[2]) < 0)) {
    std::fprintf(stderr, "usage: %s [CALLERS [WATCHED]] (1000 and 20 unless told)\n", argv[0]);
    return 2;
  }
  if (argc > 1) g_callers = std::atoi(argv[1]);
  if (argc > 2) g_watched = std::atoi(argv[2]);
  g_watched = std::min(g_watched, g_callers);
  if (!enough_descriptors(g_callers) || !enough_terminals(g_callers)) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  g_nominal = nominal();
  const std::string suffix = "/" + std::to_string(g_callers);
  benchmark::RegisterBenchmark(("BM_Board" + suffix).c_str(), BM_Callers, Model::board)
      ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  benchmark::RegisterBenchmark(("BM_Doors" + suffix).c_str(), BM_Callers, Model::doors)
      ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
