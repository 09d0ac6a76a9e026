#include "hosts/serve/connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include "hosts/common/real_clock.h"

namespace serve {

Connection::Ready SocketConnection::wait(bool read, bool write, std::uint64_t timeout_ns) {
  // A line not read shows a hang-up only as the end of what the caller sends (RDHUP): POLLHUP
  // comes only once both ways are shut.
  short events = read ? POLLIN : POLLRDHUP;
  if (write) events |= POLLOUT;
  pollfd fds[2] = {{fd_, events, 0}, {shutdown_fd_, POLLIN, 0}};
  timespec ts{};
  const bool forever = timeout_ns == hostcore::RealClock::kUntilWoken;
  if (!forever) {
    ts.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000u);
  }
  Ready ready;
  const int n = ::ppoll(fds, 2, forever ? nullptr : &ts, nullptr);
  if (n < 0 && errno != EINTR) ready.gone = true;
  if (n <= 0) return ready;
  ready = ready_from(static_cast<unsigned short>(fds[0].revents), read);
  ready.shutdown = (fds[1].revents & (POLLIN | POLLHUP)) != 0;
  return ready;
}

Connection::Ready SocketConnection::ready_from(unsigned revents, bool read) {
  Ready ready;
  ready.writable = (revents & POLLOUT) != 0;
  ready.readable = read && (revents & POLLIN) != 0;
  ready.gone = !ready.readable && (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
  return ready;
}

long SocketConnection::receive(char* buffer, std::size_t size) {
  const ssize_t n = ::recv(fd_, buffer, size, 0);
  if (n > 0) return static_cast<long>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;  // the end of what the caller sends, or a failed line
}

long SocketConnection::transmit(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

}  // namespace serve
