/*
 * Runs the program and turns each way it can end into an exit status and a message, which end()
 * tells on the session's descriptor after the show. Failed writes to standard output are kept
 * apart, as one errno for the whole process, so that end() can report them without changing the
 * status.
 */
#include "hosts/common/session.h"

#include <errno.h>
#include <poll.h>
#include <string.h>

#include <exception>

#include "platform/machine.h"

namespace hostcore {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Sleeps until there is room, a second at a time. A timeout or an interrupted poll leaves
      // revents at 0 and the write is tried again; the wait as a whole has no limit.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // The poll succeeded, so errno still holds the write's EAGAIN; callers get EIO instead.
        errno = EIO;
        return false;
      }
      continue;
    }
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

namespace {
int g_stdout_error = 0;  // the first failed write to standard output
}  // namespace

void write_stdout(std::string_view bytes) {
  // Later failures leave the first errno in place: ENOSPC followed by EPIPE is reported as ENOSPC.
  if (!write_all(STDOUT_FILENO, bytes) && g_stdout_error == 0) g_stdout_error = errno != 0 ? errno : EIO;
}

int stdout_error() { return g_stdout_error; }
void clear_stdout_error() { g_stdout_error = 0; }

int Session::run(pc::Machine& machine, void (*program)()) {
  internal_error_ = false;
  try {
    status_ = pc::run_program(machine, program, &message_);
    // Ended early (a signal, the terminal or the display gone) after the application was
    // written: it stays written, and that is said.
    if (status_ != 0) {
      for (const std::string& name : machine.files_written()) {
        message_ += (message_.empty() ? "" : "; ") + name + " was written before the program was ended";
      }
    }
  } catch (const pc::ProgramExit& exit) {
    status_ = exit.status;
    message_ = exit.message;
  } catch (const std::exception& e) {
    fail(kInternalErrorStatus, std::string("internal error: ") + e.what());
    internal_error_ = true;
  } catch (...) {
    fail(kInternalErrorStatus, "internal error");
    internal_error_ = true;
  }
  return status_;
}

void Session::fail(int status, std::string message) {
  status_ = status;
  message_ = std::move(message);
}

int Session::end() {
  if (!message_.empty()) {
    std::string line = name_ + ": " + message_;
    if (line.back() != '\n') line.push_back('\n');
    write_all(fd_, line);
  }
  if (const int error = stdout_error(); error != 0) {
    write_all(fd_, name_ + ": the farewell lines could not be written to standard output: " +
                       ::strerror(error) + "\n");
    // Cleared once told, so that a later session in the same process does not report it again.
    clear_stdout_error();
  }
  return status_;
}

}  // namespace hostcore
