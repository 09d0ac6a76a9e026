// talven-serve's command line.
#pragma once

#include <string>
#include <vector>

namespace serve {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 2323;  // 0: any free port (the log's first line says which)
  std::string inbox = "./inbox";
  int max_callers = 64;
  int workers = 0;  // the most threads for the callers' shows (0: as many as processors online)
  double idle_timeout_s = 300;
  // Whether each caller is first asked how the show is drawn (off for a board that fronts the
  // server with a menu of its own: the terminal type decides alone).
  bool prompt = true;
  // The web door (hosts/serve/http_door.h): off while `http_host` is empty.
  std::string http_host;
  int http_port = 0;
  std::string site;  // empty: the installed page, or the build's when run from a build
  std::vector<std::string> trusted_proxies;
  // Run for each stored application, with its path (empty: nothing is run).
  std::string notify;
};

// The most callers a board may be told to take at once.
inline constexpr int kMostCallers = 10000;
inline constexpr int kMostWorkers = 1024;

// Reads talven-serve's command line into `options` (hosts/cli/options.h): -1 to go on, else the
// exit status to end with at once (0 after --help or --version, 2 after a wrong option, a wrong
// value or an argument).
int parse_options(int argc, char** argv, ServerOptions& options);

}  // namespace serve
