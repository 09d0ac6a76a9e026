// talven: the show, in the terminal it is started from.
#include <csignal>
#include <string>

#include "hosts/cli/options.h"
#include "hosts/terminal/app.h"
#include "show/show.h"

int main(int argc, char** argv) {
  std::string inbox;
  if (const auto status = cli::handle_options(cli::Program::terminal, argc, argv, &inbox)) return *status;
  // A file-size limit must show as a failed write of the application, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // Nor must standard output sent to a pipe that nobody reads: the lost lines are told.
  std::signal(SIGPIPE, SIG_IGN);
  return term::run_talven(argc, argv, run_show, inbox);
}
