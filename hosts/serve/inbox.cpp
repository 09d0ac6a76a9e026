/*
 * Turns what a caller's show wrote into a stored application file and keeps unfinished work apart
 * from it. Inbox::open takes hold of the folder and clears out old private folders; then, for each
 * caller, make_private comes first and collect last. collect reads the handle out of the
 * application, builds a name from time, caller number and handle, and moves the file by a single
 * rename. Private folders are made, emptied and removed relative to fd_, so open has to succeed
 * before the other two are called.
 */
#include "hosts/serve/inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/directory.h"

namespace serve {
namespace {

constexpr char kPrivatePrefix[] = ".caller-";
constexpr char kApplication[] = "TALVEN.APP";
constexpr char kHandleLabel[] = "Handle        : ";
// The limit is looked at before each read, so the text returned may pass it by up to 4095 bytes.
constexpr std::size_t kMostApplication = 64 * 1024;

// Caller 17 of process 4242 gets ".caller-4242-17". collect builds the name again from the
// caller's number, so it has to come out the same both times.
std::string private_name(std::uint64_t caller) {
  return kPrivatePrefix + std::to_string(::getpid()) + "-" + std::to_string(caller);
}

// Removes the files in folder `name` of `parent`, then the folder; 0, or the error number when
// the folder could not be read to its end (it is then left).
int remove_private(int parent, const std::string& name) {
  // A link or a plain file under this name is not opened, so nothing outside the private folder is
  // unlinked.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      std::vector<std::string> names;
      const int error = pc::read_directory(dir, names);
      for (const std::string& n : names) ::unlinkat(::dirfd(dir), n.c_str(), 0);
      ::closedir(dir);
      if (error != 0) return error;
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  return 0;
}

std::string read_bounded(int dirfd, const char* name) {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char chunk[4096];
  while (bytes.size() < kMostApplication) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// The first line that starts with the label wins, and the label must match to the last blank:
// "Handle        : Vortex  " gives "Vortex".
std::string handle_of(std::string_view application) {
  std::size_t at = 0;
  while (at < application.size()) {
    std::size_t end = application.find("\r\n", at);
    if (end == std::string_view::npos) end = application.size();
    const std::string_view line = application.substr(at, end - at);
    if (line.starts_with(kHandleLabel)) {
      std::string_view value = line.substr(std::strlen(kHandleLabel));
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    at = end + 2;
  }
  return {};
}

std::string safe_handle(std::string_view handle) {
  std::string out;
  for (const char c : handle) {
    // The limit counts bytes, one out for one in: "../etc" becomes "___etc", and a letter of two
    // UTF-8 bytes becomes "__".
    if (out.size() == 24) break;
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    out.push_back(safe ? c : '_');
  }
  // A name of nothing but replacements says nothing.
  if (out.find_first_not_of('_') == std::string::npos) return "anonymous";
  return out;
}

std::int64_t unix_time() {
#if defined(SYS_clock_gettime64)
  // A 32-bit time_t ends in 2038; the kernel's 64-bit call goes on.
  if constexpr (sizeof(std::time_t) < 8) {
    struct {
      std::int64_t seconds, nanoseconds;
    } now{};
    // A kernel without this call fails it, and time() below answers instead.
    if (::syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now) == 0) return now.seconds;
  }
#endif
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string inbox_name(std::int64_t when, std::uint64_t caller, std::string_view handle) {
  // UTC by the calendar's own arithmetic: gmtime takes a time_t, which may be of 32 bits.
  using namespace std::chrono;
  const sys_seconds at{seconds{when}};
  // 1798117512 is day 20811 and 47112 seconds, so 2026-12-24 and 13:05:12. floor rounds down
  // before 1970 too, which keeps the time of day from going negative.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(stamp) + "-c" + std::to_string(caller) + "-" + safe_handle(handle) + ".app";
}

bool Inbox::open(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = "cannot make the inbox " + path + ": " + std::strerror(errno);
    return false;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open the inbox " + path + ": " + std::strerror(errno);
    return false;
  }
  // Private folders of a server that was killed hold nothing complete.
  const int listing = ::dup(fd_);
  // closedir closes the descriptor it was given, so a copy is listed and fd_ stays open.
  if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
    std::vector<std::string> names;
    int failed = pc::read_directory(dir, names);
    ::closedir(dir);
    std::string where = path;
    for (const std::string& name : names) {
      if (failed != 0) break;
      // The process number in the name is not compared, so no other server may be using the inbox
      // at this point.
      if (name.starts_with(kPrivatePrefix)) {
        failed = remove_private(fd_, name);
        where = path + "/" + name;
      }
    }
    if (failed != 0) {
      *error = "cannot read " + where + ": " + std::strerror(failed);
      return false;
    }
  } else if (listing >= 0) {
    ::close(listing);
  }
  return true;
}

Inbox::~Inbox() {
  if (fd_ >= 0) ::close(fd_);
}

int Inbox::make_private(std::uint64_t caller) {
  const std::string name = private_name(caller);
  if (::mkdirat(fd_, name.c_str(), 0700) != 0) return -1;
  return ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string Inbox::collect(std::uint64_t caller, int private_fd, std::int64_t when) {
  std::string taken;
  struct stat st {};
  // Only a regular file is taken; a link or a folder of that name is not.
  if (::fstatat(private_fd, kApplication, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    const std::string name = inbox_name(when, caller, handle_of(read_bounded(private_fd, kApplication)));
    // Never over another file: a name that is taken gets a number.
    for (int n = 1; n < 100 && taken.empty(); ++n) {
      // The number goes before the ".app".
      const std::string candidate =
          n == 1 ? name : name.substr(0, name.size() - 4) + "-" + std::to_string(n) + name.substr(name.size() - 4);
      // The check for a taken name and the move are one step, so no other file can slip in
      // between. The second of two equal names becomes "...-Vortex-2.app", and the numbers go up
      // to 99.
      if (::renameat2(private_fd, kApplication, fd_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        taken = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
    // The new name is an entry of the inbox folder, so it is the folder that is synced.
    if (!taken.empty()) ::fsync(fd_);
  }
  ::close(private_fd);
  // A folder that cannot be read is left; the next server to open the inbox says so.
  remove_private(fd_, private_name(caller));
  return taken;
}

}  // namespace serve
