// The board's callers: who is on the line, each on a fiber of a worker that runs their show
// (hosts/serve/workers.h), and the notices that a call has ended.
//
// The main thread takes each call (take()), refuses it when every line is taken or no worker
// or stack can be had for it, and gives the caller a fiber on the worker with the fewest
// callers (a new worker while there are fewer than CallerSettings::workers), which plays the
// show on the caller's own Machine with a CallerHost in a private folder of the inbox and then
// collects the application into the inbox. A call that frees its line, and a fiber that has
// ended, say so on an eventfd, which the loop watches: the table then lets go of the callers
// whose fibers have ended. end_all() tells every caller the board is going down (the shutdown
// pipe's write end closes, which every caller's wait sees) and waits for the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "hosts/common/inbox.h"
#include "hosts/serve/event_loop.h"
#include "hosts/serve/log.h"
#include "hosts/serve/workers.h"

namespace serve {

struct CallerSettings {
  int max_callers = 64;
  // The most workers (0: default_workers()).
  int workers = 0;
  std::uint64_t idle_ns = 0;
  bool prompt = true;
  // How a worker's thread is started (empty: as a std::thread); a test's may fail.
  ThreadStarter start_thread;
  // Told the name of each application stored in the inbox, from a worker's thread (may be empty).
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
  // How many workers there are now.
  std::size_t workers() const { return pool_ ? pool_->size() : 0; }
  // A writer number no caller has: the board's other doors number their applications from it too.
  std::uint64_t take_number() { return next_number_++; }
  // Tells every caller the board is going down and waits for their shows and the workers to end.
  void end_all();
  // The log's budgets, which the listener's refusals pay from too.
  LogBudgets& budgets() { return budgets_; }

 private:
  struct Caller;

  // The end notices: some lines are free, or some fibers have ended.
  void ready();
  void notice();
  // Lets go of the callers whose fibers have ended.
  void reap();
  // The call, on the caller's fiber, whatever it throws.
  void run_call(Caller& caller);
  void serve(Caller& caller);
  // The caller's private folder in the inbox, made off the worker's loop.
  std::optional<hostcore::Inbox::Private> make_private(std::uint64_t number);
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
  int ended_fd_ = -1;  // eventfd: a call has freed its line, or its fiber has ended
  int shutdown_read_ = -1, shutdown_write_ = -1;
  std::list<std::unique_ptr<Caller>> callers_;
  std::unique_ptr<WorkerPool> pool_;
  std::atomic<std::uint64_t> next_number_{1};
};

}  // namespace serve
