// The board's log behind a reader that does not keep up: no thread that logs waits for it, every
// line that reaches it is whole and in order, and what could not wait is counted, not lost in
// silence.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/serve/log.h"

namespace {

// Standard error turned to a pipe for as long as it lives; read() takes what reached it.
class StderrPipe {
 public:
  StderrPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  }
  ~StderrPipe() {
    restore();
    ::close(read_);
  }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // Everything written until standard error is given back, read on a thread of its own.
  std::string read_to_end() {
    std::string all;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int read_ = -1;
  int saved_ = -1;
};

TEST(Log, ALoggerNeverWaitsForTheReaderAndWhatItDropsIsCounted) {
  constexpr int kLines = 20000;  // far more than a pipe holds, and than the queue does
  const std::string padding(150, '.');
  StderrPipe pipe;
  std::future<std::string> read;
  {
    const serve::LogWriter writer;
    // Nobody reads yet: the pipe fills, then the queue; every call still returns.
    auto logging = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLines; ++i) serve::log_line("line " + std::to_string(i) + " " + padding);
    });
    const bool returned = logging.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    read = std::async(std::launch::async, [&] { return pipe.read_to_end(); });
    ASSERT_TRUE(returned) << "a logger waited for the reader";
  }
  pipe.restore();
  const std::string all = read.get();

  std::istringstream lines(all);
  std::string line;
  int written = 0, last = -1;
  long dropped = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("talven-serve: ", 0), 0u) << "not a whole line: " << line.substr(0, 80);
    const std::string text = line.substr(14);
    if (text.rfind("line ", 0) == 0) {
      const int i = std::stoi(text.substr(5));
      EXPECT_GT(i, last) << "out of order";
      EXPECT_EQ(text, "line " + std::to_string(i) + " " + padding);
      last = i;
      ++written;
    } else {
      const auto at = text.find(" log lines were dropped: the log was not read fast enough");
      ASSERT_NE(at, std::string::npos) << text;
      dropped += std::stol(text.substr(0, at));
    }
  }
  EXPECT_GT(dropped, 0) << "the reader held back more than the queue holds";
  EXPECT_EQ(written + dropped, kLines);
}

}  // namespace
