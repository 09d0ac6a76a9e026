// The board's main loop: one epoll over the descriptors it watches, each with a handler of its
// own that is called when its descriptor is readable. Everything the loop does happens in those
// calls, on the main thread; a handler may watch or stop watching any descriptor (its own
// included) and may end the loop.
//
// Handlers are plain functions rather than virtual ones: the loop goes on calling them when the
// process is short of descriptors, where a sanitizer's check of a virtual call could not.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace serve {

class EventLoop {
 public:
  // The descriptor is readable (or has hung up or failed: reading it says which).
  using Handler = std::function<void()>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // False when the kernel gave no epoll descriptor.
  bool ok() const { return epoll_ >= 0; }
  // Calls `handler` whenever `fd` is readable, until unwatch(fd).
  void watch(int fd, Handler handler);
  void unwatch(int fd);

  // Waits and hands out what comes until end() is called (from a handler).
  void run();
  void end() { running_ = false; }
  // How often the loop woke, for the last log line.
  std::uint64_t wakeups() const { return wakeups_; }

 private:
  int epoll_;
  std::map<int, Handler> handlers_;
  bool running_ = false;
  std::uint64_t wakeups_ = 0;
};

}  // namespace serve
