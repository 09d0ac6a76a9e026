#include "hosts/common/session.h"

#include <errno.h>
#include <poll.h>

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
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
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

void write_stdout(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }

int Session::run(pc::Machine& machine, void (*program)()) {
  internal_error_ = false;
  try {
    status_ = pc::run_program(machine, program, &message_);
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
  return status_;
}

}  // namespace hostcore
