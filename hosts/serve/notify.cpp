/*
 * Runs a command for each stored application on one worker thread, so that the caller of stored()
 * need only queue a path. work() starts waiting paths while there is room, then lets reap()
 * collect the ended and kill the overdue, and sleeps. mutex_ guards waiting_ and ending_, and the
 * worker holds it except while it waits; running_ is the worker's alone.
 */
#include "hosts/serve/notify.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "hosts/common/real_clock.h"
#include "hosts/common/signals.h"
#include "hosts/serve/log.h"

extern char** environ;

namespace serve {
namespace {

// How often the running commands are looked at while any run.
constexpr auto kLook = std::chrono::milliseconds(50);

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("ended by ") + hostcore::signal_name(WTERMSIG(status));
  return "ended";
}

}  // namespace

Notifier::Notifier(std::string command, std::string inbox) : command_(std::move(command)), inbox_(std::move(inbox)) {
  if (command_.empty()) return;
  // The thread takes no signals: they are the main loop's.
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits the mask of the one that makes it, so signals are blocked around its
  // creation and the old mask is then put back.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  thread_ = std::thread([this] { work(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Notifier::~Notifier() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Notifier::stored(const std::string& name) {
  if (command_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() >= kMostWaiting) {
      log_line("notify: too many waiting, " + command_ + " is not run for " + name);
      return;
    }
    waiting_.push_back(inbox_ + "/" + name);
  }
  wake_.notify_one();
}

void Notifier::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!ending_ && !waiting_.empty() && running_.size() < static_cast<std::size_t>(kMostAtOnce)) {
      const std::string path = std::move(waiting_.front());
      waiting_.pop_front();
      start(path);
    }
    reap();
    // Once ending_ is set no path is started any more, but the thread goes on until the running
    // commands have been collected.
    if (ending_ && running_.empty()) return;
    if (running_.empty()) {
      wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    } else {
      // A command's end does not notify wake_, so it is looked for every 50 ms; with none running,
      // the wait above needs no time limit.
      wake_.wait_for(lock, kLook);
    }
  }
}

void Notifier::start(const std::string& path) {
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  // Nothing to read; what it says goes to the log.
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
  // Its own process group (killed as one), no signal blocked, every signal as by default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The worker thread blocks signals, and the command would inherit that.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string program = command_, argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), &files, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    log_line("notify: cannot run " + command_ + " for " + path + ": " + std::strerror(error));
    return;
  }
  running_.push_back({pid, path, hostcore::monotonic_ns()});
}

void Notifier::reap() {
  const std::uint64_t now = hostcore::monotonic_ns();
  for (auto it = running_.begin(); it != running_.end();) {
    int status = 0;
    const pid_t got = ::waitpid(it->pid, &status, WNOHANG);
    // A result of 0 means it still runs. ECHILD means there is nothing to wait for; that entry
    // goes too, or it would stay in running_ and keep the thread from ending.
    if (got == it->pid || (got < 0 && errno == ECHILD)) {
      // Asked first, as the status alone would only say that a signal ended it.
      if (it->killed) {
        log_line("notify: " + command_ + " for " + it->path + " took longer than " +
                 std::to_string(kTimeoutNs / 1'000'000'000) + " s and was killed");
      } else if (got < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        log_line("notify: " + command_ + " for " + it->path + " failed: it " +
                 (got < 0 ? std::string("cannot be waited for") : how_it_ended(status)));
      }
      it = running_.erase(it);
      continue;
    }
    // The kill goes to the process group, whose number is the command's pid. The entry stays until
    // a later pass collects it; until then the pid cannot pass to another process.
    if (!it->killed && now - it->started_ns > kTimeoutNs) {
      ::kill(-it->pid, SIGKILL);
      it->killed = true;
    }
    ++it;
  }
}

}  // namespace serve
