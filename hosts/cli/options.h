// The command line of every program: --help, --version, the options of its own, and what is
// wrong with anything else, said the same way by each.
//
// A wrong command line is told on standard error as "NAME: what is wrong", then the usage line
// and "Try 'NAME --help' for more information.", and ends the program with status 2. --help
// prints the usage line, an empty line and the help; --version "NAME VERSION"; both on
// standard output, ending the program with status 0 (1 when standard output cannot be written).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A program as its command line shows it.
struct Command {
  const char* name;   // "talven-serve"
  const char* usage;  // what follows the name on the usage line (it may run onto more lines)
  const char* help;   // what --help prints after the usage line
};

// An option of the program's own, taken by its long name alone ("--listen ADDR:PORT", or
// "--listen=ADDR:PORT").
struct Option {
  const char* name;  // without the dashes: "listen"
  bool has_value;
  // Takes the value (nullptr for an option without one): empty when it is taken, else what
  // the option wants, which is told as "--listen wants ADDR:PORT, not '...'".
  std::function<std::string(const char* value)> take;
};

// Reads the command line with getopt_long, before anything else happens, stopping at the first
// argument that is not an option (which is then wrong). With nothing to act on but the options
// taken, nullopt: the program goes on. Otherwise the exit status to end with at once.
std::optional<int> read_options(const Command& command, const std::vector<Option>& options, int argc,
                                char** argv);

// talven and talven-window: --help and --version, and for talven --cp437 (its picture in CP437
// bytes and 16 colours, which the terminal host reads from the command line itself) and
// --inbox DIR (a door's inbox, given to `inbox` when it is not null).
enum class Program { terminal, window };
std::optional<int> handle_options(Program program, int argc, char** argv, std::string* inbox = nullptr);

}  // namespace cli
