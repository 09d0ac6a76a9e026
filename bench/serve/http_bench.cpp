// talven-serve's web door under load: many connections at once posting applications to
// POST /applications as fast as the board answers, over the loopback, each from an address of
// the 127.0.0.0/8 range of its own turn (the door counts its stores by address). Each address
// posts, in this order, a body that is not an application (400), one larger than an
// application can be (413), five valid applications (stored: 201) and a sixth (too frequent:
// 429; the door asks that first), so that five of every eight posts are stored. Meanwhile a
// telnet caller calls every half second: how soon the board answers (its first bytes, the
// telnet options it asks for), and that its prompt comes.
//
// Every answer must have the status its post calls for, and every stored application must be in
// the inbox byte for byte. The figures: posts a second, the board's processor time per post
// (its user and system time over the run, from wait4), its memory before and at the peak
// (VmHWM), the telnet caller's wait, and the load average (the machine may be shared).
//
//   talven_bench_serve_http [ADDRESSES [CONNECTIONS]]
//
// by default 500 addresses (4000 posts: 2500 stored) over 32 connections at once. The run
// stops by itself: each connection ends its share, and nothing waits more than kPatience.
//
// Not a Google Benchmark: one run, its figures printed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/serve/callers.h"
#include "hosts/common/inbox.h"

namespace {

using namespace servebench;

constexpr auto kPatience = std::chrono::seconds(20);  // for any one answer
constexpr int kPostsPerAddress = 8;
constexpr char kPrompt[] = "how shall the show be drawn";

// The application every valid post sends: the headless host's file for one applicant.
std::string application_bytes() {
  show_test::Rig rig;
  rig.host.type_when_asked(" Vortex\nVTX\nvortex@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n");
  rig.run(run_show);
  return rig.application_file().value_or("");
}

// The loopback address of turn `n`: 127.1.x.y, never .0 nor .255.
std::string address_of(int n) { return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1); }

// A connection from `from` to the board's `port`; -1 when none could be made.
int connect_from(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in board{};
  board.sin_family = AF_INET;
  board.sin_port = htons(static_cast<std::uint16_t>(port));
  board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&board), sizeof board) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes, `until` appears, or patience runs out.
std::string read_answer(int fd, const char* until = nullptr) {
  std::string answer;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (until != nullptr && answer.find(until) != std::string::npos) break;
  }
  return answer;
}

// One post from `from`: the answer's status (0: no answer).
int post(int port, const std::string& from, const std::string& body) {
  const int fd = connect_from(from, port);
  if (fd < 0) return 0;
  const std::string request = "POST /applications HTTP/1.1\r\nHost: board\r\nConnection: close\r\n"
                              "Content-Type: application/octet-stream\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t at = 0; at < request.size();) {
    const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  const std::string answer = read_answer(fd);
  ::close(fd);
  return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

// The port of the web door, from the board's log.
int http_port(const Board& board) {
  std::string log;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{board.log_fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    char buffer[512];
    const ssize_t n = ::read(board.log_fd, buffer, sizeof buffer);
    if (n > 0) log.append(buffer, static_cast<std::size_t>(n));
    const std::size_t at = log.find("on http://127.0.0.1:");
    if (at != std::string::npos && log.find('\n', at) != std::string::npos) return std::atoi(log.c_str() + at + 20);
  }
  std::fprintf(stderr, "talven-serve's web door did not start:\n%s", log.c_str());
  return 0;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int addresses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int connections = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 64) : 32;
  if (addresses > 4000) {
    std::fprintf(stderr, "at most 4000 addresses: the door counts the stores of 4096\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string application = application_bytes();
  if (application.empty()) {
    std::fprintf(stderr, "the headless host wrote no application\n");
    return 1;
  }
  const std::string not_application = "Dear TALVEN, please let me in.\r\n";
  const std::string too_large(hostcore::Inbox::kMostApplication + 1, 'A');

  std::string pattern = (fs::temp_directory_path() / "talven-http-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path inbox = dir / "inbox", site = dir / "site";
  fs::create_directories(site);
  std::ofstream(site / "index.html") << "<!doctype html><title>TALVEN</title>\n";
  Board board = start_board(inbox, {"--http", "127.0.0.1:0", "--site", site.string()});
  const int port = board.port == 0 ? 0 : http_port(board);
  if (port == 0) return 1;
  // The log is drained as it comes, so that the board never waits on it.
  std::atomic<bool> running{true};
  std::thread drain([&] {
    char buffer[65536];
    while (running) {
      pollfd p{board.log_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) (void)!::read(board.log_fd, buffer, sizeof buffer);
    }
  });
  const long baseline_kib = status_kib(board.pid, "VmHWM:");
  double load_before[3] = {0, 0, 0};
  ::getloadavg(load_before, 3);

  // Each connection takes the next address's posts, in order, until all are done.
  std::atomic<int> next{0};
  std::mutex counted;
  std::map<int, long> statuses;  // status: posts answered with it
  long wrong = 0;                // answered with another status than the post calls for
  const int want[kPostsPerAddress] = {400, 413, 201, 201, 201, 201, 201, 429};
  const auto start = Clock::now();
  std::vector<std::thread> posters;
  for (int c = 0; c < connections; ++c) {
    posters.emplace_back([&] {
      std::map<int, long> mine;
      long mine_wrong = 0;
      for (int n; (n = next++) < addresses;) {
        const std::string from = address_of(n);
        for (int i = 0; i < kPostsPerAddress; ++i) {
          const std::string& body = i == 0 ? not_application : i == 1 ? too_large : application;
          const int status = post(port, from, body);
          ++mine[status];
          mine_wrong += status != want[i];
        }
      }
      const std::lock_guard<std::mutex> lock(counted);
      for (const auto& [status, count] : mine) statuses[status] += count;
      wrong += mine_wrong;
    });
  }
  // A telnet caller every half second while the posts go on: how long the board's first bytes
  // take, and whether the prompt follows (a caller who answers no telnet option gets it once
  // the board has waited for the answers).
  std::vector<double> answer_ms;
  long without_prompt = 0;
  std::atomic<bool> posting{true};
  std::thread caller([&] {
    while (posting) {
      const auto called = Clock::now();
      const int fd = connect_from("127.0.0.1", board.port);
      if (fd >= 0) {
        const std::string first = read_answer(fd, "");
        answer_ms.push_back(ms(Clock::now() - called));
        if ((first + read_answer(fd, kPrompt)).find(kPrompt) == std::string::npos) ++without_prompt;
        ::close(fd);
      } else {
        ++without_prompt;
      }
      for (int i = 0; i < 5 && posting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (std::thread& t : posters) t.join();
  const double posted_s = std::chrono::duration<double>(Clock::now() - start).count();
  posting = false;
  caller.join();
  double load_after[3] = {0, 0, 0};
  ::getloadavg(load_after, 3);
  const long hwm_kib = status_kib(board.pid, "VmHWM:");

  ::kill(board.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(board.pid, &status, 0, &usage);
  running = false;
  drain.join();
  ::close(board.log_fd);

  long stored = 0, intact = 0;
  for (const auto& entry : fs::directory_iterator(inbox)) {
    if (entry.path().filename().string()[0] == '.') continue;
    ++stored;
    intact += read_file(entry.path()) == application;
  }
  const long posts = static_cast<long>(addresses) * kPostsPerAddress;
  const double cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  std::sort(answer_ms.begin(), answer_ms.end());

  std::printf("\n%ld posts from %d addresses over %d connections at once, in %.1f s: %.0f posts a second\n", posts,
              addresses, connections, posted_s, static_cast<double>(posts) / posted_s);
  std::printf("  answers                      ");
  for (const auto& [code, count] : statuses) std::printf("%s%ld x %d", code == statuses.begin()->first ? "" : ", ", count, code);
  std::printf("; %ld not as the post calls for\n", wrong);
  std::printf("  inbox                        %ld applications, %ld intact (of %ld stored by 201)\n", stored, intact,
              statuses[201]);
  std::printf("  server processor time        %.2f s: %.0f us a post (user %.2f s, system %.2f s)\n", cpu_s,
              1e6 * cpu_s / static_cast<double>(posts), seconds_of(usage.ru_utime), seconds_of(usage.ru_stime));
  std::printf("  server memory                %ld KiB before, %ld KiB at the peak (VmHWM), exit status %d\n", baseline_kib,
              hwm_kib, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  if (!answer_ms.empty()) {
    std::printf("  telnet callers meanwhile     %zu calls: first bytes after %.2f ms (median), %.2f ms (worst); "
                "%ld without a prompt\n",
                answer_ms.size(), answer_ms[answer_ms.size() / 2], answer_ms.back(), without_prompt);
  }
  std::printf("  load average                 %.2f %.2f %.2f before, %.2f %.2f %.2f after (%u cores)\n", load_before[0],
              load_before[1], load_before[2], load_after[0], load_after[1], load_after[2],
              std::thread::hardware_concurrency());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  const bool ok = wrong == 0 && stored == statuses[201] && intact == stored && without_prompt == 0 &&
                  WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) std::printf("FAILED: an answer, a stored application or a prompt is not as it should be\n");
  return ok ? 0 : 1;
}
