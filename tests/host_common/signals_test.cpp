// The signal pipe and what the deadly signals put right: a signal is seen by poll() and by
// pending(), taken once, and the handlers go back as they were; a crash or an exit() writes the
// restore bytes on its way out.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hosts/common/signals.h"

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(SignalPipe, ASignalIsSeenTakenOnceAndTheHandlersGoBack) {
  struct sigaction before {};
  ::sigaction(SIGUSR1, nullptr, &before);
  {
    hostcore::SignalPipe pipe;
    std::string error;
    ASSERT_TRUE(pipe.install({SIGUSR1, SIGUSR2}, &error)) << error;
    EXPECT_FALSE(pipe.pending());
    EXPECT_FALSE(readable(pipe.fd()));
    ::raise(SIGUSR1);
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    EXPECT_TRUE(pipe.pending());
    EXPECT_TRUE(readable(pipe.fd())) << "a poll() on the pipe wakes";
    const std::uint64_t bits = pipe.take();
    EXPECT_TRUE(hostcore::has_signal(bits, SIGUSR1));
    EXPECT_TRUE(hostcore::has_signal(bits, SIGUSR2));
    EXPECT_FALSE(hostcore::has_signal(bits, SIGINT));
    EXPECT_FALSE(pipe.pending());
    EXPECT_FALSE(readable(pipe.fd())) << "taken means the pipe is empty: a wait on it sleeps again";
    EXPECT_EQ(pipe.take(), 0u);
  }
  struct sigaction after {};
  ::sigaction(SIGUSR1, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SignalPipe, OnlyTermHupAndQuitEndTheRun) {
  const auto bits = [](std::initializer_list<int> signals) {
    std::uint64_t b = 0;
    for (const int s : signals) b |= std::uint64_t{1} << s;
    return b;
  };
  EXPECT_EQ(hostcore::ending_signal(bits({SIGINT, SIGWINCH, SIGTSTP, SIGCONT})), 0);
  EXPECT_EQ(hostcore::ending_signal(bits({SIGINT, SIGHUP})), SIGHUP);
  EXPECT_EQ(hostcore::ending_signal(bits({SIGQUIT})), SIGQUIT);
  EXPECT_EQ(hostcore::ending_signal(bits({SIGQUIT, SIGTERM})), SIGTERM);
  EXPECT_EQ(hostcore::ended_by(SIGTERM), "ended by SIGTERM");
}

// In a child: the restore armed on a pipe, then `die`. What came through the pipe, and how the
// child ended.
std::string restore_in_child(void (*die)(), int* wait_status) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    hostcore::SignalPipe signals;
    std::string error;
    if (!signals.install({SIGINT}, &error)) ::_exit(120);
    hostcore::arm_deadly_restore(fds[1], "given back", nullptr);
    die();
    ::_exit(121);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, wait_status, 0);
  return got;
}

TEST(DeadlyRestore, ACrashAndAnExitFromAnywhereGiveBackWhatWasTaken) {
  int status = 0;
  EXPECT_EQ(restore_in_child([] { std::abort(); }, &status), "given back");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "the crash goes on to kill";

  EXPECT_EQ(restore_in_child([] { std::exit(4); }, &status), "given back");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);

  EXPECT_EQ(restore_in_child([] {
              hostcore::disarm_deadly_restore();
              std::exit(5);
            },
                             &status),
            "")
      << "disarmed, as after the terminal was given back";
}

}  // namespace
