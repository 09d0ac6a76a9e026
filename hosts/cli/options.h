// The command line of talven and talven-window: --help and --version, and for talven --cp437
// (its picture in CP437 bytes and 16 colours); the show itself is all they do.
#pragma once

#include <optional>

namespace cli {

enum class Program { terminal, window };

// Reads the command line of `program` with getopt_long, before anything else happens. With
// nothing to act on (no arguments, or only "--") it is nullopt and the show goes on. Otherwise
// the exit status to end with at once: 0 after --help or --version, printed to standard output;
// 2 after an unknown option or an argument, said on standard error with the usage line.
std::optional<int> handle_options(Program program, int argc, char** argv);

}  // namespace cli
