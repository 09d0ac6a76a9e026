// The board's callers: who is on the line, each on a thread of their own that runs their show,
// and the notices that a call has ended.
//
// The main thread takes each call (take()), refuses it when every line is taken or no thread
// can be had for it, and starts the caller's thread, which plays the show on the caller's own
// Machine with a CallerHost in a private folder of the inbox and then collects the application
// into the inbox. A thread about to end says so on an eventfd, which the loop watches: the
// table then joins it. end_all() tells every caller the board is going down (the shutdown
// pipe's write end closes, which every caller's wait sees) and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "hosts/common/inbox.h"
#include "hosts/serve/event_loop.h"
#include "hosts/serve/log.h"

namespace serve {

// Starts a thread that runs `body`; throws std::system_error when no thread can be had.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

struct CallerSettings {
  int max_callers = 64;
  std::uint64_t idle_ns = 0;
  bool prompt = true;
  // How a caller's thread is started (empty: as a std::thread); a test's may fail.
  ThreadStarter start_thread;
  // Told the name of each application stored in the inbox, from the caller's thread (may be empty).
  std::function<void(const std::string& name)> stored;
};

class CallerTable {
 public:
  // `left_behind` is called, on the main thread, after a caller's application could not be
  // moved into the inbox (it waits in its private folder to be collected).
  CallerTable(hostcore::Inbox& inbox, const CallerSettings& settings, std::function<void()> left_behind);
  ~CallerTable();
  CallerTable(const CallerTable&) = delete;
  CallerTable& operator=(const CallerTable&) = delete;

  // Makes the end notices and the shutdown pipe, and has the loop watch the notices. False,
  // with `error`, when it cannot.
  bool open(EventLoop& loop, std::string* error);
  // A call taken: its socket (the table's from now on) and where it comes from.
  void take(int socket, const std::string& address);
  std::size_t connected() const { return callers_.size(); }
  // A writer number no caller has: the board's other doors number their applications from it too.
  std::uint64_t take_number() { return next_number_++; }
  // Tells every caller the board is going down and waits for their threads to end.
  void end_all();
  // The log's budgets, which the listener's refusals pay from too.
  LogBudgets& budgets() { return budgets_; }

 private:
  struct Caller;

  // The end notices: some threads have ended.
  void ready();
  // Joins the threads of the callers who have gone.
  void reap();
  // The call, on the caller's thread, whatever it throws.
  void run_call(Caller& caller);
  void serve(Caller& caller);
  // Marks the call done, says so to the loop and hangs up, once.
  void free_line(Caller& caller);
  // A line about `caller`, paid from their address's budget.
  void log(const Caller& caller, const std::string& what);
  void refuse(int socket, const std::string& address, const char* told, const std::string& why);

  hostcore::Inbox& inbox_;
  CallerSettings settings_;
  std::function<void()> left_behind_;
  std::atomic<bool> any_left_behind_{false};
  LogBudgets budgets_;
  int ended_fd_ = -1;  // eventfd: a caller's thread is ending
  int shutdown_read_ = -1, shutdown_write_ = -1;
  std::list<std::unique_ptr<Caller>> callers_;
  std::atomic<std::uint64_t> next_number_{1};
};

}  // namespace serve
