// talven-serve: a telnet server where many callers play the show at once, each on an emulated
// PC of their own, and every completed application goes to the inbox.
//
// One process, made of parts: on the main thread an event loop (event_loop.h) with one handler
// per descriptor: the listening socket with its back-off (listener.h), the signal pipe, the
// callers' end notices (callers.h), whose table gives each caller a thread of their own (at
// most max_callers of them) that runs the show on the caller's own Machine with a CallerHost
// whose waits sleep on that caller's socket, and the timer that collects again what a caller
// could not move into the inbox (hosts/common/inbox.h). SIGTERM, SIGINT or SIGHUP end the
// server: every caller is told and disconnected, their shows end without writing, and the
// server exits once every thread has ended.
#pragma once

#include "hosts/serve/callers.h"
#include "hosts/serve/options.h"

namespace serve {

// Runs the server until a signal ends it. The exit status: 0 after a clean end, 1 when it
// could not start. `start_thread` starts each caller's thread (empty: a std::thread).
int run_server(const ServerOptions& options, ThreadStarter start_thread = {});

}  // namespace serve
