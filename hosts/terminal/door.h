// A door: the show run by another program for one caller (a board's door on standard input and
// output, or OpenSSH's ForceCommand), with the application kept in an inbox as the telnet board
// keeps its callers' (hosts/common/inbox.h) rather than in ./TALVEN.APP.
//
// The show writes into a private folder of the inbox, locked for as long as the show runs;
// once it is over the application is moved into the inbox under a name of its own, and a caller
// who broke off leaves nothing. A door never takes the board lock: it writes beside a running
// board, whose start-up leaves its live folder alone.
//
// Standard error is the caller's: what a door has to say for the group goes to syslog, one line
// per caller, with the caller's address where the environment gives one. The address never goes
// into the application.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "hosts/common/inbox.h"

namespace term {

// The caller's address as the environment gives it: the first word of SSH_CONNECTION
// ("client-address client-port server-address server-port"), else REMOTE_HOST, with anything
// but the characters of a host name or an address replaced and cut to a sane length; empty
// when neither is set.
std::string caller_address(const char* ssh_connection, const char* remote_host);

// Where a door's lines go: one call a line, without its line end.
using DoorLog = std::function<void(const std::string&)>;

class Door {
 public:
  // The lines go to syslog(3), as the program "talven" with its process id, as LOG_USER at
  // LOG_INFO; given a `log` (a test's), there instead, and syslog is never opened.
  explicit Door(DoorLog log = {});
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  // Opens the inbox (making it when it is missing) and this caller's private folder; false,
  // with what to tell the caller, when it cannot.
  bool open(const std::string& inbox, std::string* error);
  // Where the show writes its TALVEN.APP.
  int directory() const { return folder_ ? folder_->fd() : -1; }
  // After the show that ended with `status`: the application into the inbox, and the caller's
  // line in the log.
  void finish(int status);

 private:
  void log(const std::string& line) const { log_(line); }

  DoorLog log_;
  hostcore::Inbox inbox_;
  std::optional<hostcore::Inbox::Private> folder_;
  std::string address_;
};

}  // namespace term
