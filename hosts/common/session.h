// A run of the program on a machine, as a host's main program makes it: the run itself, its exit
// status whichever way it ends, and the message told after the show.
//
// Exit statuses: the program's own (0, 1 when the application file was not written, 130 after
// the Ctrl-Break farewell), a host's ProgramExit (128 + the signal, 143 for a closed window, 1
// for piped keys that ran out, 3 for scripted ones), 70 for an internal error. The message goes
// to standard error after the show, on a line of its own, as "talven: ...". A run that a host
// ends after the program wrote its file says so ("ended by SIGTERM; TALVEN.APP was written
// before the program was ended"), and a failed write to standard output is told on a line of
// its own.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace pc {
class Machine;
}

namespace hostcore {

// The status of a run that an internal error (an exception out of the program) ended.
inline constexpr int kInternalErrorStatus = 70;

// Writes all of `data` to `fd`, waiting while the descriptor is not ready. False on an error
// (errno set), such as the terminal having gone away.
bool write_all(int fd, std::string_view data);

// Standard output, for a machine whose standard output is redirected. What cannot be written
// (a full disk, nobody reading it any more) is lost, as on the PC, but the first error is kept
// and Session::end says so on standard error; the exit status stays as it is.
void write_stdout(std::string_view bytes);
// The errno of the first failed write_stdout since the last clear, else 0.
int stdout_error();
void clear_stdout_error();

class Session {
 public:
  // `name` begins what is told ("talven", "talven-window"); it is told on `fd`.
  explicit Session(std::string name, int fd = STDERR_FILENO) : name_(std::move(name)), fd_(fd) {}

  // Runs `program` on `machine` (pc::run_program): the program's exit status and message, or,
  // for an exception out of it, status 70 and "internal error: " with what it says. Returns the
  // status; never throws.
  int run(pc::Machine& machine, void (*program)());
  // The run did not start (or did not get far): `status`, and `message` to tell.
  void fail(int status, std::string message);

  int status() const { return status_; }
  const std::string& message() const { return message_; }
  bool internal_error() const { return internal_error_; }

  // Tells the message, if there is one, and returns the exit status.
  int end();

 private:
  std::string name_;
  int fd_;
  int status_ = 0;
  std::string message_;
  bool internal_error_ = false;
};

}  // namespace hostcore
