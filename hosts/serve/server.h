// talven-serve: a telnet server where many callers play the show at once, each on an emulated
// PC of their own, and every completed application goes to the inbox.
//
// One process. The main thread runs one epoll loop over the listening socket, the signal pipe
// and the callers' end notices: it takes a call, refuses it when the board is full, and gives
// each caller a thread of their own (at most max_callers of them), which runs the show on the
// caller's own Machine with a CallerHost whose waits sleep on that caller's socket. SIGTERM,
// SIGINT or SIGHUP end the server: every caller is told and disconnected, their shows end
// without writing, and the server exits once every thread has ended.
#pragma once

#include <cstdint>
#include <string>

namespace serve {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 2323;  // 0: any free port (the log's first line says which)
  std::string inbox = "./inbox";
  int max_callers = 64;
  double idle_timeout_s = 300;
  // Whether each caller is first asked how the show is drawn (off for a board that fronts the
  // server with a menu of its own: the terminal type decides alone).
  bool prompt = true;
};

// Reads talven-serve's command line into `options`: -1 to go on, else the exit status to end
// with at once (0 after --help or --version, 2 after a wrong option or an argument).
int parse_options(int argc, char** argv, ServerOptions& options);

// Runs the server until a signal ends it. The exit status: 0 after a clean end, 1 when it
// could not start.
int run_server(const ServerOptions& options);

}  // namespace serve
