// A program started by a test or a benchmark, as a shell would start it, with its standard
// error going where the caller reads it.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace termtest {

// Forks a process whose standard error is `err_fd`, which runs `before` (limits, a umask) and
// then `instead` (its result the exit status), or without one executes `args` (args[0] the
// program's path, never empty). The process's id; -1 when there is none.
inline pid_t spawn(std::vector<std::string> args, int err_fd, const std::function<void()>& before = {},
                   const std::function<int()>& instead = {}) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::dup2(err_fd, STDERR_FILENO);
  if (before) before();
  if (instead) ::_exit(instead());
  // Through the emulator where the tests run under one.
  testprog::exec_program(args.front(), args.front(), {args.begin() + 1, args.end()});
}

}  // namespace termtest
