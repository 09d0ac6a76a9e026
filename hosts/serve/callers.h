// The board's callers: who is on the line, each on a thread of their own that runs their show,
// and the notices that a call has ended.
//
// The main thread takes each call (take()), refuses it when every line is taken, and starts
// the caller's thread, which plays the show on the caller's own Machine with a CallerHost and
// collects the application into the inbox. A thread that has ended says so on an eventfd, which
// the loop watches: the table then joins it. end_all() tells every caller the board is going
// down (the shutdown pipe's write end closes, which every caller's wait sees) and joins them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "hosts/serve/event_loop.h"
#include "hosts/serve/inbox.h"

namespace serve {

struct CallerSettings {
  int max_callers = 64;
  std::uint64_t idle_ns = 0;
  bool prompt = true;
};

class CallerTable {
 public:
  CallerTable(Inbox& inbox, const CallerSettings& settings);
  ~CallerTable();
  CallerTable(const CallerTable&) = delete;
  CallerTable& operator=(const CallerTable&) = delete;

  // Makes the end notices and the shutdown pipe, and has the loop watch the notices. False,
  // with `error`, when it cannot.
  bool open(EventLoop& loop, std::string* error);
  // A call taken: its socket (the table's from now on) and where it comes from.
  void take(int socket, const std::string& address);
  std::size_t connected() const { return callers_.size(); }
  // Tells every caller the board is going down and waits for their threads to end.
  void end_all();

 private:
  struct Caller;

  // The end notices: some thread has ended.
  void ready();
  // Joins the threads of the callers who have gone.
  void reap();
  // The call, on the caller's thread.
  void serve(Caller& caller);

  Inbox& inbox_;
  CallerSettings settings_;
  int ended_fd_ = -1;  // eventfd: a caller's thread has ended
  int shutdown_read_ = -1, shutdown_write_ = -1;
  std::list<std::unique_ptr<Caller>> callers_;
  std::uint64_t next_number_ = 1;
};

}  // namespace serve
