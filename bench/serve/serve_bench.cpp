// talven-serve under load: 200 scripted callers at once on the loopback, each through the whole
// show at a person's typing speed (8 keys a second), each watched on a terminal emulator of its
// own.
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
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <libtelnet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/headless_host.h"
#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/rig.h"
#include "tests/support/telnet_caller.h"
#include "tests/support/vterm_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 200;
constexpr auto kKeySpacing = std::chrono::milliseconds(125);
constexpr auto kConnectSpacing = std::chrono::milliseconds(5);
constexpr auto kPatience = std::chrono::seconds(180);
constexpr char kBanner[] = "sLiRP tHiS tALvEN";
constexpr char kForm[] = "Handle:";

std::string handle_of(int caller) {
  char name[16];
  std::snprintf(name, sizeof name, "Caller%03d", caller);
  return name;
}
// What caller `n` types at the form; '\n' is Enter.
std::string answers_of(int caller) {
  return handle_of(caller) + "\nVTX\ncaller" + std::to_string(caller) + "@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n";
}
std::string expected_file(int caller) {
  std::array<std::string, 16> fields{};
  fields[0] = handle_of(caller);
  fields[1] = "VTX";
  fields[2] = "caller" + std::to_string(caller) + "@example.org";
  fields[11] = "I draw ANSI.";
  return show_test::expected_application(fields);
}

bool row_has(const termtest::VtermScreen& screen, int row, const char* text) {
  return screen.text(row).find(text) != std::string::npos;
}

// The nominal spans, on the headless host's clock: the banner's first frame, and the time from
// the last Enter to the end of the show.
struct Nominal {
  double intro_ms = 0, closing_ms = 0;
};

Nominal nominal() {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  std::uint64_t banner_at = 0, last_key_at = 0;
  host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    if (banner_at != 0) return;
    std::string row;
    for (int c = 0; c < 80; ++c) row += static_cast<char>(m.text_memory()[24 * 160 + c * 2]);
    if (row.find(kBanner) != std::string::npos) banner_at = pc::retrace_start_ns(frame);
  };
  // The banner's key well after the banner shows (a key asked for at once would end it before
  // it is drawn), then the form's keys as the form asks for them.
  host.key_at(5'000'000'000, 0x3920);
  const std::string keys = answers_of(0);
  host.type_when_asked(keys.substr(0, keys.size() - 1));
  host.action_at(pc::HeadlessHost::kWhenAsked, [&](pc::Machine& m) {
    last_key_at = m.now();
    return m.push_key(0x1C0D);
  });
  char pattern[] = "/tmp/talven-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const int dirfd = ::open(dir.c_str(), O_DIRECTORY | O_RDONLY);
  machine.set_directory(dirfd);
  pc::run_program(machine, run_show);
  const std::uint64_t end = host.now();
  ::unlinkat(dirfd, "TALVEN.APP", 0);
  ::close(dirfd);
  ::rmdir(dir.c_str());
  return {banner_at / 1e6, (end - last_key_at) / 1e6};
}

class Caller {
 public:
  explicit Caller(int number) : number_(number), keys_(answers_of(number)) {
    telnet_ = telnet_init(termtest::kCallerOptions, &Caller::on_event, 0, this);
  }
  ~Caller() {
    telnet_free(telnet_);
    if (fd_ >= 0) ::close(fd_);
  }

  void call(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    called_ = Clock::now();
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) closed_ = true;
  }
  int fd() const { return fd_; }
  bool closed() const { return closed_; }
  bool called() const { return fd_ >= 0; }

  // Reads what has come and moves the script on.
  void readable() {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      closed_ = true;
      if (last_key_sent_ != Clock::time_point{}) closing_ms_ = ms(Clock::now() - last_key_sent_);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (n > 0) telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
    const auto now = Clock::now();
    if (!answered_ && prompt_.find("\r\nEnter or ") != std::string::npos) {
      answered_ = true;
      prompt_.clear();
      called_ = now;  // the show starts at the answer
      send_key('\n');
    }
    if (intro_ms_ < 0 && row_has(screen_, 24, kBanner)) {
      intro_ms_ = ms(now - called_);
      next_key_ = now + std::chrono::milliseconds(500);
    }
  }
  // The next moment a key is due, or max().
  Clock::time_point next_key() const { return next_key_; }
  void type_due(Clock::time_point now) {
    if (next_key_ > now || closed_) return;
    if (!form_) {
      if (!banner_key_sent_) {
        send_key(' ');
        banner_key_sent_ = true;
      }
      // The form's keys start once the form shows.
      if (!row_has(screen_, 2, kForm)) {
        next_key_ = now + std::chrono::milliseconds(20);
        return;
      }
      form_ = true;
    }
    if (at_ < keys_.size()) {
      send_key(keys_[at_++]);
      if (at_ == keys_.size()) {
        last_key_sent_ = Clock::now();
        next_key_ = Clock::time_point::max();
        return;
      }
    }
    next_key_ = now + kKeySpacing;
  }

  int number() const { return number_; }
  double intro_ms() const { return intro_ms_; }
  double closing_ms() const { return closing_ms_; }

 private:
  static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
  static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<Caller*>(user);
    if (ev->type == TELNET_EV_DATA) {
      if (!self->answered_) self->prompt_.append(ev->data.buffer, ev->data.size);
      self->screen_.feed(std::string_view(ev->data.buffer, ev->data.size));
    } else if (ev->type == TELNET_EV_SEND) {
      (void)!::send(self->fd_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
    } else if (ev->type == TELNET_EV_DO && ev->neg.telopt == TELNET_TELOPT_NAWS) {
      const char size[4] = {0, 80, 0, 25};
      telnet_subnegotiation(self->telnet_, TELNET_TELOPT_NAWS, size, 4);
    } else if (ev->type == TELNET_EV_TTYPE && ev->ttype.cmd == TELNET_TTYPE_SEND) {
      telnet_ttype_is(self->telnet_, "xterm-256color");
    }
  }
  void send_key(char c) {
    if (c == '\n') {
      telnet_send(telnet_, "\r\0", 2);
    } else {
      telnet_send(telnet_, &c, 1);
    }
  }

  int number_;
  std::string keys_;
  std::size_t at_ = 0;
  int fd_ = -1;
  telnet_t* telnet_ = nullptr;
  termtest::VtermScreen screen_{25, 80};
  bool closed_ = false;
  bool answered_ = false;
  std::string prompt_;  // what came before the prompt was answered
  bool banner_key_sent_ = false;
  bool form_ = false;
  Clock::time_point called_{}, last_key_sent_{};
  Clock::time_point next_key_ = Clock::time_point::max();
  double intro_ms_ = -1, closing_ms_ = -1;
};

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
    int err[2];
    (void)!::pipe2(err, O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], STDERR_FILENO);
      ::execl(TALVEN_SERVE_BINARY, TALVEN_SERVE_BINARY, "--listen", "127.0.0.1:0", "--inbox", inbox.c_str(),
              "--max-callers", "256", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    std::string log;
    int port = 0;
    while (port == 0) {
      char buffer[512];
      const ssize_t n = ::read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      log.append(buffer, static_cast<std::size_t>(n));
      const std::size_t at = log.find("listening on 127.0.0.1:");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) port = std::atoi(log.c_str() + at + 23);
    }
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    Figures f;
    f.baseline_kib = resident_kib(pid);

    std::vector<std::unique_ptr<Caller>> callers;
    for (int i = 0; i < kCallers; ++i) callers.push_back(std::make_unique<Caller>(i + 1));
    const auto start = Clock::now();
    const auto until = start + kPatience;
    int next_call = 0;
    auto next_call_at = start;
    auto next_sample = start;
    std::vector<pollfd> fds;
    std::vector<Caller*> polled;
    for (;;) {
      auto now = Clock::now();
      if (now >= until) break;
      while (next_call < kCallers && now >= next_call_at) {
        callers[static_cast<std::size_t>(next_call++)]->call(port);
        next_call_at += kConnectSpacing;
      }
      if (now >= next_sample) {
        f.peak_kib = std::max(f.peak_kib, resident_kib(pid));
        next_sample = now + std::chrono::milliseconds(100);
      }
      fds.clear();
      polled.clear();
      Clock::time_point wake = std::min(next_sample, next_call < kCallers ? next_call_at : Clock::time_point::max());
      bool open = next_call < kCallers;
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
      for (Caller* c : polled) c->type_due(now);
      char drain[4096];
      while (::read(err[0], drain, sizeof drain) > 0) {
      }
    }

    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::close(err[0]);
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
      if (read_file(entry.path()) == expected_file(number)) ++f.intact;
    }
    f.cpu_ms_per_caller = cpu_ms / kCallers;
    f.kib_per_caller = static_cast<double>(f.peak_kib - f.baseline_kib) / kCallers;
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = g_figures;
  std::printf("\n%d callers at once, 8 keys a second:\n", kCallers);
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
