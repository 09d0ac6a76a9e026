#include "hosts/serve/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace serve {

EventLoop::EventLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
  if (epoll_ >= 0) ::close(epoll_);
}

void EventLoop::watch(int fd, Handler handler) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0) handlers_[fd] = std::move(handler);
}

void EventLoop::unwatch(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

void EventLoop::run() {
  running_ = true;
  while (running_) {
    epoll_event events[8];
    const int n = ::epoll_wait(epoll_, events, 8, -1);
    if (n < 0 && errno != EINTR) break;
    ++wakeups_;
    for (int i = 0; i < n && running_; ++i) {
      // A descriptor that an earlier handler of the same wake-up stopped watching is let be;
      // the handler is held here, since it may stop watching its own descriptor.
      const auto it = handlers_.find(events[i].data.fd);
      if (it == handlers_.end()) continue;
      const Handler handler = it->second;
      handler();
    }
  }
}

}  // namespace serve
