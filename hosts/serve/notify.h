// --notify CMD: a command run for each application the board stores, from whichever door it
// came, so that a mail or a chat message can say one came.
//
// CMD is run without a shell, with the new file's path as its one argument, standard input from
// /dev/null and its output into the board's log. It never holds up a caller: stored() only puts
// the path in a queue, and a thread of its own runs the commands, at most kMostAtOnce at a time,
// each for at most kTimeoutNs (then it is killed, with its process group); a command that cannot
// be started, fails or is killed is said in the log. Past kMostWaiting paths waiting, a path is
// not told (and the log says so).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serve {

class Notifier {
 public:
  static constexpr int kMostAtOnce = 4;
  static constexpr std::size_t kMostWaiting = 256;
  static constexpr std::uint64_t kTimeoutNs = 30'000'000'000;

  // `command` empty: nothing is run. `inbox` is the folder the stored names are in.
  Notifier(std::string command, std::string inbox);
  // Waits for the commands that run (each to its time limit); those waiting are not run.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The application `name` is in the inbox now. Any thread; never blocks for long.
  void stored(const std::string& name);

 private:
  struct Running {
    pid_t pid;
    std::string path;
    std::uint64_t started_ns;
    bool killed = false;
  };
  void work();
  void start(const std::string& path);
  void reap();

  std::string command_, inbox_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
  std::vector<Running> running_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace serve
