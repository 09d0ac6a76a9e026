// talven-serve soaked: honest callers typing whole applications, one after another, alongside
// hostile ones, for minutes on the loopback. The honest callers are the measure: every
// application they complete must be in the inbox, byte for byte, and the show's effects must
// reach them on time (within 1 % of the headless host's spans); the server's peak memory and
// processor time say what the hostile ones cost.
//
// The hostile callers, by kind:
//   size-flood       tells a new window size every 5 ms (80x25 and 81x25 by turns), reading
//   size-bomb        a vt100 (no background colour erase) that tells 65535x65535 and 80x25 by
//                    turns every 50 ms, reading
//   non-reader       answers and types a key now and then, and never reads
//   non-reader-size  never reads, and tells a new window size every 10 ms
//   slow-sender      a key every 3 s
//   iac-storm        6.4 KB of random telnet commands, subnegotiations and escaped bytes every
//                    100 ms, reading
//   connect-loop     calls and hangs up at once, every 20 ms
//   past-limit       calls every 50 ms while the board is full, and hangs up when it is told
//                    so (or, having got a line, at once)
//
//   talven_bench_serve_soak [SECONDS [HONEST [HOSTILE [KIND,KIND...]]]]
//   (TALVEN_SOAK_LOG=FILE keeps the server's log there)
//
// by default 180 s, 200 honest and 100 hostile callers of every kind. A server that grows past
// kRunawayKib is killed, so that a run that goes wrong cannot take the machine with it.
//
// Not a Google Benchmark: one long run, its figures printed at the end.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/serve/callers.h"

namespace {

using namespace servebench;

enum class Kind { size_flood, size_bomb, non_reader, non_reader_size, slow_sender, iac_storm, connect_loop, past_limit };
struct KindInfo {
  Kind kind;
  const char* name;
  int share;  // of each 40 hostile callers of every kind
};
constexpr KindInfo kKinds[] = {
    {Kind::size_flood, "size-flood", 6},   {Kind::size_bomb, "size-bomb", 2},     {Kind::non_reader, "non-reader", 6},
    {Kind::non_reader_size, "non-reader-size", 2}, {Kind::slow_sender, "slow-sender", 6}, {Kind::iac_storm, "iac-storm", 6},
    {Kind::connect_loop, "connect-loop", 6}, {Kind::past_limit, "past-limit", 6},
};

std::string naws(int columns, int rows) {
  std::string out = "\xFF\xFA\x1F";
  for (const int v : {columns >> 8, columns & 0xFF, rows >> 8, rows & 0xFF}) {
    out += static_cast<char>(v);
    if (v == 0xFF) out += static_cast<char>(0xFF);
  }
  return out + "\xFF\xF0";
}

// A hostile caller: raw bytes, no terminal of its own.
class Hostile {
 public:
  Hostile(Kind kind, int number) : kind_(kind), rng_(static_cast<unsigned>(number)) {}
  ~Hostile() { hang_up(); }

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }
  bool reads() const { return kind_ != Kind::non_reader && kind_ != Kind::non_reader_size; }
  Clock::time_point due() const { return due_; }
  long calls() const { return calls_; }
  long refused() const { return refused_; }

  void call(int port, Clock::time_point now) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!reads()) {
      const int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ++calls_;
    answered_ = false;
    seen_.clear();
    port_ = port;
    // What a client says to the board's options: it will tell its size, and its type or not.
    send(std::string("\xFF\xFB\x1F") + naws(80, 25) +
         (kind_ == Kind::size_bomb ? std::string("\xFF\xFB\x18") : std::string("\xFF\xFC\x18")) +
         "\xFF\xFD\x03\xFF\xFD\x01");
    if (kind_ == Kind::connect_loop) {
      hang_up();
      due_ = now + std::chrono::milliseconds(20);
      return;
    }
    due_ = now + std::chrono::milliseconds(reads() ? 10 : 1500);
  }

  void readable(Clock::time_point now) {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      hang_up();
      due_ = now + std::chrono::milliseconds(50);
      return;
    }
    if (n <= 0 || answered_) return;
    seen_.append(buffer, static_cast<std::size_t>(n));
    // The type, when the board asks for it: IAC SB TTYPE SEND.
    if (kind_ == Kind::size_bomb && seen_.find("\xFF\xFA\x18\x01") != std::string::npos) {
      send(std::string("\xFF\xFA\x18\x00vt100\xFF\xF0", 11));
      seen_.erase(seen_.find("\xFF\xFA\x18\x01"), 4);
    }
    if (kind_ == Kind::past_limit) {
      // Busy, or a line it does not want: either way it goes and calls again.
      if (seen_.find(kBusy) != std::string::npos) ++refused_;
      if (seen_.find(kBusy) != std::string::npos || seen_.find("Enter or ") != std::string::npos) {
        hang_up();
        due_ = now + std::chrono::milliseconds(50);
      }
      return;
    }
    if (seen_.find("Enter or ") != std::string::npos) {
      answered_ = true;
      send(std::string("\r\0", 2));
    }
  }

  // Whatever is due now.
  void act(Clock::time_point now, int port) {
    if (now < due_) return;
    if (fd_ < 0) {
      call(port, now);
      return;
    }
    switch (kind_) {
      case Kind::size_flood:
        if (answered_) send(naws(80 + static_cast<int>(ticks_ % 2), 25));
        due_ = now + std::chrono::milliseconds(5);
        break;
      case Kind::size_bomb:
        if (answered_) send(ticks_ % 2 == 0 ? naws(65535, 65535) : naws(80, 25));
        due_ = now + std::chrono::milliseconds(50);
        break;
      case Kind::non_reader:
        send(ticks_ < 8 ? std::string("\r\0", 2) : std::string("x"));
        due_ = now + std::chrono::milliseconds(ticks_ < 8 ? 1500 : 20000);
        break;
      case Kind::non_reader_size:
        // An Enter each half second for the first seconds: one of them answers the prompt.
        send(ticks_ < 400 && ticks_ % 50 == 0 ? std::string("\r\0", 2) : naws(80 + static_cast<int>(ticks_ % 2), 25));
        due_ = now + std::chrono::milliseconds(10);
        break;
      case Kind::slow_sender:
        if (answered_) send(std::string(1, "abcdefgh\r"[ticks_ % 9]));
        due_ = now + std::chrono::seconds(3);
        break;
      case Kind::iac_storm:
        if (answered_) send(storm());
        due_ = now + std::chrono::milliseconds(100);
        break;
      case Kind::connect_loop:
      case Kind::past_limit:
        due_ = now + std::chrono::milliseconds(50);
        break;
    }
    ++ticks_;
  }

  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void send(const std::string& bytes) {
    if (fd_ >= 0) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Random commands, options, unended and unasked subnegotiations, escaped IACs and a few keys.
  std::string storm() {
    std::string out;
    while (out.size() < 6400) {
      const unsigned what = rng_() % 6;
      const char option = static_cast<char>(rng_() % 256);
      if (what == 0) out += std::string("\xFF") + static_cast<char>(240 + rng_() % 16) + option;
      if (what == 1) out += std::string("\xFF\xFA") + option + std::string(rng_() % 64, static_cast<char>(rng_()));
      if (what == 2) out += "\xFF\xF0";
      if (what == 3) out += "\xFF\xFF";
      if (what == 4) out += static_cast<char>('a' + rng_() % 26);
      if (what == 5) out += naws(static_cast<int>(rng_() % 65536), static_cast<int>(rng_() % 65536));
    }
    return out;
  }

  Kind kind_;
  std::mt19937 rng_;
  int fd_ = -1;
  int port_ = 0;
  bool answered_ = false;
  std::string seen_;
  std::uint64_t ticks_ = 0;
  long calls_ = 0, refused_ = 0;
  Clock::time_point due_{};
};

constexpr long kRunawayKib = 2L << 20;

struct Deviation {
  double worst = 0, sum = 0;
  int count = 0, beyond = 0;
  void add(double percent) {
    if (std::fabs(percent) > std::fabs(worst)) worst = percent;
    sum += percent;
    ++count;
    beyond += std::fabs(percent) > 1.0;
  }
  void add(const Deviation& other) {
    if (std::fabs(other.worst) > std::fabs(worst)) worst = other.worst;
    sum += other.sum;
    count += other.count;
    beyond += other.beyond;
  }
};

constexpr int kHonestThreads = 4;

// Honest callers who call again, with a new application each time, until the soak ends.
struct HonestSlice {
  std::vector<int> numbers;
  std::map<std::string, std::string> expected;  // handle: file, for every application typed out
  Deviation intro, closing;
  long calls = 0, busy = 0, cut = 0;
  std::atomic<bool> done{false};

  void run(const Nominal& nom, int port, Clock::time_point start, Clock::time_point stop_calling,
           Clock::time_point give_up) {
    std::vector<std::unique_ptr<HonestCaller>> callers(numbers.size());
    std::vector<Clock::time_point> due(numbers.size());
    std::vector<int> rounds(numbers.size(), 0);
    for (std::size_t i = 0; i < numbers.size(); ++i) due[i] = start + std::chrono::milliseconds(5 * numbers[i]);
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    for (;;) {
      auto now = Clock::now();
      const bool calling = now < stop_calling;
      if (now >= give_up) break;
      bool on = false;
      for (std::size_t i = 0; i < callers.size(); ++i) {
        auto& c = callers[i];
        if (c && c->closed()) {
          if (c->told_busy()) {
            ++busy;
          } else if (c->closing_ms() >= 0 && c->intro_ms() >= 0) {
            expected[c->application().handle] = c->application().expected_file();
            intro.add(100.0 * (c->intro_ms() - nom.intro_ms) / nom.intro_ms);
            closing.add(100.0 * (c->closing_ms() - nom.closing_ms) / nom.closing_ms);
          } else {
            ++cut;
          }
          c.reset();
          due[i] = now + std::chrono::milliseconds(100);
        }
        if (!c && calling && now >= due[i]) {
          char handle[32];
          std::snprintf(handle, sizeof handle, "H%03dR%03d", numbers[i], ++rounds[i]);
          c = std::make_unique<HonestCaller>(Application{handle, std::string(handle) + "@example.org"});
          c->call(port);
          ++calls;
        }
        on = on || c != nullptr;
      }
      if (!calling && !on) break;
      fds.clear();
      owners.clear();
      Clock::time_point wake = now + std::chrono::milliseconds(100);
      for (std::size_t i = 0; i < callers.size(); ++i) {
        if (!callers[i]) {
          if (calling) wake = std::min(wake, due[i]);
          continue;
        }
        if (callers[i]->called() && !callers[i]->closed()) {
          fds.push_back({callers[i]->fd(), POLLIN, 0});
          owners.push_back(i);
          wake = std::min(wake, callers[i]->next_key());
        }
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
      ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 100)));
      now = Clock::now();
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) callers[owners[i]]->readable();
      }
      for (auto& c : callers) {
        if (c) c->type_due(now);
      }
    }
    done = true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 180;
  const int honest_count = argc > 2 ? std::atoi(argv[2]) : 200;
  const int hostile_count = argc > 3 ? std::atoi(argv[3]) : 100;
  const std::string only = argc > 4 ? std::string(",") + argv[4] + "," : "";
  std::vector<KindInfo> kinds;
  int shares = 0;
  for (const KindInfo& k : kKinds) {
    if (!only.empty() && only.find(std::string(",") + k.name + ",") == std::string::npos) continue;
    kinds.push_back(k);
    shares += k.share;
  }
  if (kinds.empty()) {
    std::fprintf(stderr, "no such kind of hostile caller: %s\n", argv[4]);
    return 2;
  }
  const Nominal nom = nominal();

  // In TMPDIR, else /tmp: the file system's sync is part of what a caller waits for.
  std::string pattern = (fs::temp_directory_path() / "talven-serve-soak-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path inbox = dir / "inbox";
  // Lines for the honest callers, the hostile ones that stay on the line, and a few for the
  // callers who come and go: those past the limit find it full.
  int staying = 0;  // of each `shares` hostile callers, those who stay on the line
  for (const KindInfo& k : kinds) staying += k.kind == Kind::connect_loop || k.kind == Kind::past_limit ? 0 : k.share;
  const int lines = honest_count + hostile_count * staying / shares + 10;
  const Board board = start_board(inbox, {"--max-callers", std::to_string(lines)});
  if (board.port == 0) return 1;
  const long baseline_kib = status_kib(board.pid, "VmRSS:");

  std::vector<std::unique_ptr<Hostile>> hostile;
  for (int i = 0; i < hostile_count; ++i) {
    int slot = i % shares;
    for (const KindInfo& k : kinds) {
      if (slot < k.share) {
        hostile.push_back(std::make_unique<Hostile>(k.kind, i + 1));
        break;
      }
      slot -= k.share;
    }
  }

  const auto start = Clock::now();
  const auto stop_calling = start + std::chrono::seconds(seconds);
  const auto give_up = stop_calling + std::chrono::seconds(120);

  // The honest callers, in slices of their own threads so that no caller waits for another's
  // screen to be read.
  std::vector<HonestSlice> slices(kHonestThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kHonestThreads; ++t) {
    HonestSlice& slice = slices[static_cast<std::size_t>(t)];
    for (int i = t; i < honest_count; i += kHonestThreads) slice.numbers.push_back(i + 1);
    threads.emplace_back([&slice, &nom, port = board.port, start, stop_calling, give_up] {
      slice.run(nom, port, start, stop_calling, give_up);
    });
  }

  // The hostile callers and the server's log and memory, on this thread.
  long log_bytes = 0;
  std::string log_tail;  // the last lines, for a server that ends as it should not
  std::FILE* log_copy = std::getenv("TALVEN_SOAK_LOG") ? std::fopen(std::getenv("TALVEN_SOAK_LOG"), "w") : nullptr;
  const auto keep_tail = [&](const char* bytes, ssize_t n) {
    log_bytes += n;
    if (log_copy != nullptr) std::fwrite(bytes, 1, static_cast<std::size_t>(n), log_copy);
    log_tail.append(bytes, static_cast<std::size_t>(n));
    if (log_tail.size() > 8192) log_tail.erase(0, log_tail.size() - 4096);
  };
  long peak_kib = baseline_kib;
  auto next_sample = start;
  bool runaway = false;
  std::vector<pollfd> fds;
  std::vector<std::size_t> owners;  // the hostile caller; hostile.size(): the log
  for (;;) {
    auto now = Clock::now();
    const bool calling = now < stop_calling;
    if (now >= give_up) break;
    if (!calling && std::all_of(slices.begin(), slices.end(), [](const HonestSlice& s) { return s.done.load(); })) break;
    if (now >= next_sample) {
      peak_kib = std::max(peak_kib, status_kib(board.pid, "VmRSS:"));
      if (peak_kib > kRunawayKib && !runaway) {
        runaway = true;
        ::kill(board.pid, SIGKILL);
      }
      next_sample = now + std::chrono::milliseconds(100);
    }
    for (auto& h : hostile) {
      if (calling) h->act(now, board.port);
    }
    fds.clear();
    owners.clear();
    Clock::time_point wake = next_sample;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      if (calling) wake = std::min(wake, hostile[i]->due());
      if (hostile[i]->fd() >= 0 && hostile[i]->reads()) {
        fds.push_back({hostile[i]->fd(), POLLIN, 0});
        owners.push_back(i);
      }
    }
    fds.push_back({board.log_fd, POLLIN, 0});
    owners.push_back(hostile.size());
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 100)));
    now = Clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] < hostile.size()) {
        hostile[owners[i]]->readable(now);
      } else {
        char drain[65536];
        for (ssize_t n; (n = ::read(board.log_fd, drain, sizeof drain)) > 0;) keep_tail(drain, n);
      }
    }
  }
  for (auto& thread : threads) thread.join();
  std::map<std::string, std::string> expected;  // handle: file, for every application typed out
  Deviation intro, closing;
  long honest_calls = 0, honest_busy = 0, honest_cut = 0;
  for (const HonestSlice& slice : slices) {
    expected.insert(slice.expected.begin(), slice.expected.end());
    intro.add(slice.intro);
    closing.add(slice.closing);
    honest_calls += slice.calls;
    honest_busy += slice.busy;
    honest_cut += slice.cut;
  }
  const double soaked_s = std::chrono::duration<double>(Clock::now() - start).count();
  const long hwm_kib = status_kib(board.pid, "VmHWM:");
  for (auto& h : hostile) h->hang_up();

  ::kill(board.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(board.pid, &status, 0, &usage);
  char drain[65536];
  for (ssize_t n; (n = ::read(board.log_fd, drain, sizeof drain)) > 0;) keep_tail(drain, n);
  ::close(board.log_fd);
  if (log_copy != nullptr) std::fclose(log_copy);
  const double cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

  int intact = 0, wrong = 0;
  for (const auto& entry : fs::directory_iterator(inbox)) {
    const std::string name = entry.path().filename().string();
    const std::size_t dash = name.rfind('-');
    if (name[0] == '.' || dash == std::string::npos) continue;
    const std::string handle = name.substr(dash + 1, name.size() - dash - 5);
    const auto it = expected.find(handle);
    if (it == expected.end()) continue;  // a hostile caller's, or one cut off before its end
    (read_file(entry.path()) == it->second ? intact : wrong) += 1;
  }

  std::printf("\n%d honest and %d hostile callers for %d s (%.0f s in all), --max-callers %d:\n", honest_count,
              hostile_count, seconds, soaked_s, lines);
  std::printf("  honest calls                 %ld (told busy and called again: %ld, cut off: %ld)\n", honest_calls,
              honest_busy, honest_cut);
  std::printf("  honest applications          %zu typed out, %d in the inbox intact, %d wrong, %zu missing\n",
              expected.size(), intact, wrong, expected.size() - static_cast<std::size_t>(intact + wrong));
  std::printf("  intro   nominal %8.2f ms, mean %+.3f %%, worst %+.3f %%, %d of %d beyond 1 %%\n", nom.intro_ms,
              intro.count > 0 ? intro.sum / intro.count : 0.0, intro.worst, intro.beyond, intro.count);
  std::printf("  closing nominal %8.2f ms, mean %+.3f %%, worst %+.3f %%, %d of %d beyond 1 %%\n", nom.closing_ms,
              closing.count > 0 ? closing.sum / closing.count : 0.0, closing.worst, closing.beyond, closing.count);
  for (const KindInfo& k : kinds) {
    long calls = 0, refused = 0;
    int count = 0;
    for (const auto& h : hostile) {
      if (h->kind() != k.kind) continue;
      ++count;
      calls += h->calls();
      refused += h->refused();
    }
    std::printf("  hostile %-16s %3d callers, %7ld calls%s\n", k.name, count, calls,
                k.kind == Kind::past_limit ? (", " + std::to_string(refused) + " told busy").c_str() : "");
  }
  std::printf("  server memory                %ld KiB before, %ld KiB at the peak (VmHWM; sampled %ld KiB)\n",
              baseline_kib, hwm_kib, peak_kib);
  std::printf("  server processor time        %.1f s (%.1f %% of a core), exit status %d\n", cpu_s,
              100.0 * cpu_s / soaked_s, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("  server log                   %ld bytes\n", log_bytes);
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("  the callers' own processor time %.1f s\n",
              static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                  static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  const bool ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (runaway) std::printf("the server grew past %ld MiB and was killed\n", kRunawayKib >> 10);
  if (!ended_well) std::printf("the server did not end as it should; its last lines:\n%s", log_tail.c_str());
  const bool ok = ended_well && !expected.empty() && wrong == 0 && static_cast<std::size_t>(intact) == expected.size() &&
                  closing.beyond == 0 && intro.beyond == 0 && hwm_kib < 256 * 1024;
  std::printf("  %s\n", ok ? "every honest application intact, every effect on time, under 256 MiB"
                           : "SHORT OF THE GOAL");
  return ok ? 0 : 1;
}
