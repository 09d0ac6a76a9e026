/*
 * Accepts calls on one non-blocking socket driven by the event loop, and gets through a shortage
 * of descriptors without spinning. listen() sets up the socket, the timer and the spare descriptor
 * before the loop watches the first two. From then on ready() takes calls until none waits; a
 * shortage leads to rest(), the timer to rested(), and that to a round which may refuse calls
 * through refuse_one(). fd_, resting_ and short_of_ carry the state between these steps.
 */
#include "hosts/serve/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "hosts/common/real_clock.h"
#include "hosts/serve/log.h"

namespace serve {
namespace {

int accept_call(int listener, sockaddr_storage& from) {
  socklen_t length = sizeof from;
  return ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

// Only these two are helped by giving up the spare descriptor; a want of memory is not.
bool short_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

std::string address_of(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    port = ntohs(a.sin6_port);
  }
  // The brackets keep the last colon the port's, which host_of relies on. A family that is neither
  // of the two gives "[?]:0".
  return std::string("[") + host + "]:" + std::to_string(port);
}

Listener::Listener(EventLoop& loop, Take take, LogBudgets& budgets)
    : loop_(loop), take_(std::move(take)), budgets_(budgets) {}

Listener::~Listener() {
  close();
  if (timer_ >= 0) ::close(timer_);
  if (spare_ >= 0) ::close(spare_);
}

bool Listener::listen(const std::string& host, int port, std::string* error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    *error = "not an address: " + host;
    return false;
  }
  fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  // The chain stops at the first failure, so errno in the message is that step's. close() comes
  // after the message because it may change errno.
  if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 128) != 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close();
    return false;
  }
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_ < 0) {
    *error = std::string("cannot make a timer: ") + std::strerror(errno);
    close();
    return false;
  }
  keep_spare();
  // With port 0 the kernel picks the port, and only the bound address tells which.
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  log_line("listening on " + address_of(bound));
  loop_.watch(fd_, [this] { ready(); });
  loop_.watch(timer_, [this] { rested(); });
  return true;
}

void Listener::close() {
  if (fd_ < 0) return;
  // While it rests, the socket is already out of the loop.
  if (!resting_) loop_.unwatch(fd_);
  ::close(fd_);
  fd_ = -1;
}

void Listener::keep_spare() {
  if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Listener::ready() {
  if (!resting_) take_calls(false);
}

void Listener::rested() {
  // Reading the count makes the timer unreadable again; left unread, it would go on waking the
  // loop.
  std::uint64_t count = 0;
  (void)!::read(timer_, &count, sizeof count);
  // The socket may have been closed while it rested; the timer runs out all the same.
  if (fd_ < 0) return;
  keep_spare();
  resting_ = false;
  loop_.watch(fd_, [this] { ready(); });
  take_calls(true);
}

void Listener::take_calls(bool refuse) {
  for (;;) {
    sockaddr_storage from{};
    const int socket = accept_call(fd_, from);
    if (socket >= 0) {
      if (!short_of_.empty()) log_line("taking calls again");
      short_of_.clear();
      take_(socket, address_of(from));
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
      // EINTR, or the call went away (ECONNABORTED) or met a network error: the next.
      continue;
    }
    // The first shortage, met from ready(), rests for 0.25 s. If the round after that is short of
    // descriptors too, waiting calls are refused one by one; without a spare, or short of memory,
    // the socket rests again.
    if (!refuse || spare_ < 0 || !short_of_descriptors(error)) return rest(error);
    if (!refuse_one()) return;
  }
}

bool Listener::refuse_one() {
  ::close(spare_);
  sockaddr_storage from{};
  const int refused = accept_call(fd_, from);
  const int error = errno;
  if (refused >= 0) {
    (void)!::send(refused, kNoRoom, sizeof kNoRoom - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(refused);
    const std::string address = address_of(from);
    budgets_.log(address, "refused " + address + ": " + short_of_, hostcore::monotonic_ns());
  }
  spare_ = -1;
  // The descriptor freed by closing the refused call is taken back as the spare before the next
  // call is tried.
  keep_spare();
  if (refused >= 0 || error == EINTR || error == ECONNABORTED) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) rest(error);
  return false;
}

void Listener::rest(int error) {
  // Logged once per shortage: short_of_ stays set until a call is taken.
  if (short_of_.empty()) log_line(std::string("cannot take calls for now: ") + std::strerror(error));
  short_of_ = std::strerror(error);
  loop_.unwatch(fd_);
  resting_ = true;
  const itimerspec once{{0, 0}, {0, kBackOffNs}};
  ::timerfd_settime(timer_, 0, &once, nullptr);
}

}  // namespace serve
