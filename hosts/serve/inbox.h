// The inbox: the folder where every caller's completed application is kept, each under a name
// of its own. A caller's show writes its TALVEN.APP, by the run time's safe write, into a
// private folder inside the inbox; once it is complete it is renamed into the inbox under a
// name no other file has, made of the time, the caller's number and the handle reduced to safe
// characters. Nothing a caller types can name a path, and a run that ends early leaves nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

// The handle written in an application file, as it is there (trailing blanks dropped); empty
// when the file has no handle line.
std::string handle_of(std::string_view application);
// `handle` reduced to letters, digits, '-' and '_' (others become '_'), at most 24 of them;
// "anonymous" when nothing is left.
std::string safe_handle(std::string_view handle);
// The time now, in seconds since 1970 UTC, of 64 bits also where time_t has 32.
std::int64_t unix_time();
// "20261224-130512-c17-Vortex.app": UTC time (seconds since 1970), caller number, safe handle.
std::string inbox_name(std::int64_t when, std::uint64_t caller, std::string_view handle);

class Inbox {
 public:
  // Opens (making it when it is missing) the inbox folder, and removes the private folders
  // that an earlier server left when it was killed. False, with `error`, when it cannot.
  bool open(const std::string& path, std::string* error);
  ~Inbox();
  int fd() const { return fd_; }

  // A private folder for caller `caller`, and its descriptor; -1 when it cannot be made.
  int make_private(std::uint64_t caller);
  // Moves the application the caller's show wrote in its private folder into the inbox, and
  // returns its name there; empty when there is none (or it cannot be moved). Then removes the
  // private folder and everything left in it, and closes `private_fd`.
  std::string collect(std::uint64_t caller, int private_fd, std::int64_t when);

 private:
  int fd_ = -1;
};

}  // namespace serve
