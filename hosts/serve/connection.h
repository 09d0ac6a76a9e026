// What a caller's host does with the caller's line: waits on it, reads it, writes it. The
// board's line is the caller's socket, watched beside the server's shutdown pipe
// (SocketConnection); a test or a fuzzer gives one of its own, with a clock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serve {

class Connection {
 public:
  struct Ready {
    bool readable = false;  // bytes to read, or the end of them
    bool writable = false;  // room to write
    bool gone = false;      // the line failed or was hung up
    bool shutdown = false;  // the server is going down
  };

  virtual ~Connection() = default;

  // Waits up to `timeout_ns` of real time (RealClock::kUntilWoken: no limit; 0: only looks) for
  // bytes to read (when `read`), room to write (when `write`), the line going, or the shutdown.
  // A line not read is still watched for the caller hanging up.
  virtual Ready wait(bool read, bool write, std::uint64_t timeout_ns) = 0;
  // Reads at most `size` bytes: how many came; 0 when none are there now; -1 when the line is
  // gone (the caller hung up, or it failed).
  virtual long receive(char* buffer, std::size_t size) = 0;
  // Writes at most `size` bytes without waiting: how many went; -1 when the line is gone.
  virtual long transmit(const char* data, std::size_t size) = 0;
};

// A caller's connected, non-blocking socket, and the read end of a pipe that becomes readable
// (or hangs up) once the server is going down. Neither is closed here.
class SocketConnection : public Connection {
 public:
  SocketConnection(int fd, int shutdown_fd) : fd_(fd), shutdown_fd_(shutdown_fd) {}
  Ready wait(bool read, bool write, std::uint64_t timeout_ns) override;
  long receive(char* buffer, std::size_t size) override;
  long transmit(const char* data, std::size_t size) override;

 protected:
  // What the socket's poll bits (`revents`) tell a wait that `read` or only watches.
  static Ready ready_from(unsigned revents, bool read);

  int fd_;
  int shutdown_fd_;
};

}  // namespace serve
