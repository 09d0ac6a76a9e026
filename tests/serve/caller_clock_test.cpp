// The caller's host on a socket pair, its client a thread of the test: the show's emulated
// clock starts when the show does, after the negotiation and the first prompt however long
// they took, so the show owes nothing it would make up for by running its opening at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hosts/serve/caller_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// The caller's host, its clock in view.
class Probe : public serve::CallerHost {
 public:
  using CallerHost::CallerHost;
  const hostcore::RealClock& clock() const { return clock_; }
};

// A connected pair of sockets (the host's end non-blocking) and the server's shutdown pipe.
struct Line {
  int host = -1, client = -1, shutdown[2] = {-1, -1};
  Line() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    host = pair[0];
    client = pair[1];
    ::fcntl(host, F_SETFL, ::fcntl(host, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(::pipe2(shutdown, O_CLOEXEC), 0);
  }
  ~Line() {
    for (const int fd : {host, client, shutdown[0], shutdown[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
};

// The client: reads what the host sends until `text` has come, holds the line for `hold`, then
// answers `answer`.
void answer_after(int fd, const std::string& text, std::chrono::milliseconds hold, const std::string& answer) {
  std::string seen;
  const auto until = Clock::now() + std::chrono::seconds(90);
  while (seen.find(text) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  std::this_thread::sleep_for(hold);
  (void)!::write(fd, answer.data(), answer.size());
}

// With the prompt, held at it for a second; without it, after the second a client that tells
// nothing of itself is given to tell its size and type.
TEST(CallerClock, StartsWithTheShowNotWithTheCall) {
  for (const bool ask : {true, false}) {
    SCOPED_TRACE(ask ? "with the prompt" : "without it");
    Line line;
    std::thread client;
    if (ask) client = std::thread(answer_after, line.client, "Enter or A? ", std::chrono::milliseconds(1000), "\r\n");
    Probe host(line.host, line.shutdown[0], 60'000'000'000u, nullptr);
    EXPECT_EQ(host.start(ask), "");
    (void)host.now();  // the show's first look at its clock
    EXPECT_LT(host.clock().held(), 500'000'000u) << "the time before the show is owed to it";
    EXPECT_FALSE(host.clock().paused());
    if (client.joinable()) client.join();
  }
}

}  // namespace
