// Starting one of the project's programs (talven, talven-serve, talven-inbox) from a test. A
// build for another processor runs its tests under qemu-user (CMake's
// CMAKE_CROSSCOMPILING_EMULATOR, given here as TALVEN_EMULATOR), and the kernel cannot run such
// a program by itself: a test's exec of one goes through the same emulator, with the program's
// own argv[0] (qemu's -0). Natively the program is run as it is.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace testprog {

struct Command {
  std::string file;               // what to exec
  std::vector<std::string> argv;  // its whole argument vector
};

// The command that runs `binary` as `name` (its argv[0]) with `args`.
inline Command command(const std::string& binary, const std::string& name, const std::vector<std::string>& args = {}) {
  Command c;
#ifdef TALVEN_EMULATOR
  c.argv = {TALVEN_EMULATOR};
  c.file = c.argv.front();
  c.argv.insert(c.argv.end(), {"-0", name, binary});
#else
  c.file = binary;
  c.argv = {name};
#endif
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  return c;
}

// The same as a line for the shell (popen, system) that runs `binary` with `args`, each word
// quoted; more words may be added to it. The program's argv[0] is its path.
inline std::string shell_command(const std::string& binary, const std::vector<std::string>& args = {}) {
  std::string line = "exec";
  for (const std::string& word : command(binary, binary, args).argv) {
    line += " '";
    for (const char ch : word) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += "'";
  }
  return line;
}

// Replaces this process with the program (in a forked child); exit status 127 when it cannot.
[[noreturn]] inline void exec_program(const std::string& binary, const std::string& name,
                                      const std::vector<std::string>& args = {}) {
  const Command c = command(binary, name, args);
  std::vector<char*> argv;
  for (const std::string& word : c.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execv(c.file.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace testprog
