// What --max-callers callers on --workers workers need of the process, against what it may
// have: a board that could not start a worker or open a caller's socket at a busy hour should
// say so when it starts instead.
//
// Each caller is at most kDescriptorsPerCaller descriptors at once (the socket, the private
// folder, the application file being written with its lock and its folder's sync, or the file
// and the listing of the folder while it is collected), and a fiber's stack of memory; each
// worker (no more of them than callers) is two threads (its own and its helper's) and
// kDescriptorsPerWorker descriptors (its epoll, its timer, its notices); the board itself has a
// thread and kBoardDescriptors. Threads
// count against RLIMIT_NPROC (for every process of the user) and against pids.max of the
// control groups the process is in (systemd's TasksMax=); descriptors against RLIMIT_NOFILE,
// whose soft limit is raised up to its hard limit when that is what it takes.
#pragma once

#include <string>

namespace serve {

inline constexpr int kDescriptorsPerCaller = 6;
inline constexpr int kDescriptorsPerWorker = 3;
inline constexpr int kBoardDescriptors = 32;

// False, with `error` saying what is short and how much is needed, when `max_callers` callers
// on at most `workers` workers cannot be had; `note` says what was raised, if anything.
bool check_capacity(int max_callers, int workers, std::string* error, std::string* note);

}  // namespace serve
