// The board's listening socket and how calls are taken from it.
//
// Every call waiting is taken at once and handed on. When accept() fails for want of
// descriptors or memory, the call stays in the backlog and the socket would wake the loop again
// at once: the socket rests instead, out of the loop, until a timer puts it back a moment later.
// When that has not helped, the waiting calls are taken on a descriptor kept spare for that and
// told the board cannot take them, rather than left to hang without a word.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

#include "hosts/serve/event_loop.h"
#include "hosts/serve/log.h"

namespace serve {

// "127.0.0.1:2323", "[::1]:2323".
std::string address_of(const sockaddr_storage& address);

// What a caller is told when the board cannot take the call for want of descriptors, memory or
// a thread, before the line is closed.
inline constexpr char kNoRoom[] = "\r\nThe TALVEN board cannot take a call right now. Call again later.\r\n";

class Listener {
 public:
  // Gets every call taken: its connected socket (non-blocking) and where it comes from.
  using Take = std::function<void(int socket, const std::string& address)>;
  // How long the socket rests: a caller waits that long in the backlog for a descriptor to free
  // up, then is told.
  static constexpr long kBackOffNs = 250'000'000;

  // The calls refused are logged, each paid from its address's budget in `budgets`.
  Listener(EventLoop& loop, Take take, LogBudgets& budgets);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on `host`:`port` (port 0: any free one) and logs where. False, with `error`, when
  // it cannot.
  bool listen(const std::string& host, int port, std::string* error);
  // Takes no more calls; the socket closes.
  void close();

 private:
  // The socket is readable: calls are waiting.
  void ready();
  // The timer has run out: the socket is watched again.
  void rested();
  // Takes every call waiting; with `refuse`, those that cannot be taken are told so.
  void take_calls(bool refuse);
  // Tells one waiting call there is no room, on the spare descriptor. False when the loop
  // should stop taking calls (none was waiting, or it rests again).
  bool refuse_one();
  void rest(int error);
  void keep_spare();

  EventLoop& loop_;
  Take take_;
  LogBudgets& budgets_;
  int fd_ = -1;
  int timer_ = -1;
  int spare_ = -1;  // /dev/null, kept to be given up when every other descriptor is taken
  bool resting_ = false;
  std::string short_of_;  // what the last failure was short of, while it lasts
};

}  // namespace serve
