#include "hosts/common/inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/directory.h"

namespace hostcore {
namespace {

constexpr char kPrivatePrefix[] = ".caller-";
constexpr char kApplication[] = "TALVEN.APP";
constexpr char kHandleLabel[] = "Handle        : ";
constexpr mode_t kInboxMode = 0700;
constexpr mode_t kApplicationMode = 0600;
// How many names a writer tries for its private folder, and an application in the inbox.
constexpr int kMostTries = 100;

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The names in the folder `dirfd` (its own descriptor stays open), dot entries left out. When
// the folder cannot be read to its end, `error` (where given) gets the error number.
std::vector<std::string> names_in(int dirfd, int* error = nullptr) {
  std::vector<std::string> names;
  const int listing = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (error != nullptr) *error = errno;
    if (listing >= 0) ::close(listing);
    return names;
  }
  const int failed = pc::read_directory(dir, names);
  if (error != nullptr) *error = failed;
  ::closedir(dir);
  return names;
}

// Whether the folder open as `fd` is still the one named `name` in `parent`: a folder that
// someone removed, or put another in the place of, is no longer anyone's to write in.
bool still_named(int parent, const std::string& name, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
         ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Opens and locks the private folder `name`: its descriptor, or -1 when it is not there, not a
// folder, or held by its writer.
int lock_private(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !still_named(parent, name, fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The process that holds a whole-file lock (flock) on the file open as `fd`, as /proc/locks
// says; 0 when it cannot be told.
long lock_holder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  char inode[64];
  std::snprintf(inode, sizeof inode, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long holder = 0;
  char line[256];
  // "1: FLOCK  ADVISORY  WRITE 12818 fe:00:247066 0 EOF"
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16], file[64];
    long pid = 0;
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %63s", kind, mode, access, &pid, file) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, inode) == 0) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

// The writer's number in ".caller-PID-N" (or ".caller-PID-N-K"); 0 when there is none.
std::uint64_t number_in(const std::string& name) {
  const std::size_t dash = name.find('-', std::strlen(kPrivatePrefix));
  if (dash == std::string::npos) return 0;
  std::uint64_t n = 0;
  for (std::size_t i = dash + 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && n < UINT64_MAX / 10; ++i) {
    n = n * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return n;
}

// Reads at most Inbox::kMostApplication bytes of `fd`; false when a read fails.
bool read_bounded(int fd, std::string& bytes) {
  char chunk[4096];
  while (bytes.size() < Inbox::kMostApplication) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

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
    if (::syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now) == 0) return now.seconds;
  }
#endif
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string inbox_name(std::int64_t when, std::uint64_t writer, std::string_view handle) {
  // UTC by the calendar's own arithmetic: gmtime takes a time_t, which may be of 32 bits.
  using namespace std::chrono;
  const sys_seconds at{seconds{when}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(stamp) + "-c" + std::to_string(writer) + "-" + safe_handle(handle) + ".app";
}

Inbox::Private::Private(Private&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), number_(other.number_) {}

Inbox::Private& Inbox::Private::operator=(Private&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    number_ = other.number_;
  }
  return *this;
}

Inbox::Private::~Private() { close(); }

void Inbox::Private::close() {
  // The lock goes with the descriptor.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Inbox::Inbox(Log log) : log_(std::move(log)) {}

Inbox::~Inbox() {
  if (fd_ >= 0) ::close(fd_);
}

bool Inbox::open(const std::string& path, std::string* error) {
  path_ = path;
  const bool made = ::mkdir(path.c_str(), kInboxMode) == 0;
  if (!made && errno != EEXIST) {
    *error = "cannot make the inbox " + path + ": " + std::strerror(errno);
    return false;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open the inbox " + path + ": " + std::strerror(errno);
    return false;
  }
  // Applicants' data is for the group alone: the umask, or whoever made the folder, decides
  // nothing about that.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || ((st.st_mode & 07777) != kInboxMode && ::fchmod(fd_, kInboxMode) != 0)) {
    *error = "cannot make the inbox " + path + " private (mode " + mode_text(kInboxMode) + "): " + std::strerror(errno);
    return false;
  }
  if (!made && (st.st_mode & 07777) != kInboxMode) {
    log_("the inbox " + path + " was mode " + mode_text(st.st_mode) + ", now " + mode_text(kInboxMode));
  }
  bring_to_modes();
  return true;
}

void Inbox::bring_to_modes() {
  for (const std::string& name : names_in(fd_)) {
    if (name[0] == '.') continue;
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == kApplicationMode) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    if (::fchmod(fd, kApplicationMode) == 0) {
      log_(name + " in the inbox was mode " + mode_text(st.st_mode) + ", now " + mode_text(kApplicationMode));
    } else {
      log_("cannot make " + name + " in the inbox private: " + std::strerror(errno));
    }
    ::close(fd);
  }
}

bool Inbox::lock_board(std::string* error) {
  // Held by the inbox's own descriptor, until it closes.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    *error = "cannot lock the inbox " + path_ + ": " + std::strerror(errno);
    return false;
  }
  const long pid = lock_holder(fd_);
  *error = "the inbox " + path_ + " is another board's" +
           (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
           ": one board to an inbox; give this one an inbox of its own with --inbox";
  return false;
}

std::optional<Inbox::Private> Inbox::make_private(std::uint64_t writer) {
  const std::string base = kPrivatePrefix + std::to_string(::getpid()) + "-" + std::to_string(writer);
  for (int attempt = 1; attempt <= kMostTries; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::mkdirat(fd_, name.c_str(), kInboxMode) != 0) {
      // A folder of that name was left by a writer of the same number that has gone.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchmod(fd, kInboxMode) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
      errno = error;
      return std::nullopt;
    }
    // Between its making and its lock the folder looks left behind: a collection may have
    // taken and removed it, and then another name is tried.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd_, name, fd)) return Private(fd, name, writer);
    ::close(fd);
  }
  errno = EEXIST;
  return std::nullopt;
}

Inbox::Collected Inbox::collect(Private folder, std::int64_t when) {
  Collected out;
  const int app = ::openat(folder.fd(), kApplication, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if ((app < 0 && errno != ENOENT && errno != ELOOP) || (app >= 0 && ::fstat(app, &st) != 0)) {
    // What cannot be looked at may be an application: it stays.
    out.error = std::string("cannot open it: ") + std::strerror(errno);
    if (app >= 0) ::close(app);
    return out;
  }
  if (app >= 0 && S_ISREG(st.st_mode)) {
    std::string bytes;
    if (!read_bounded(app, bytes)) {
      out.error = std::string("cannot read it: ") + std::strerror(errno);
    } else if (::fchmod(app, kApplicationMode) != 0) {
      out.error = std::string("cannot make it private: ") + std::strerror(errno);
    }
    ::close(app);
    if (!out.error.empty()) return out;
    const std::string name = inbox_name(when, folder.number(), handle_of(bytes));
    // Never over another file: a name that is taken gets a number, before the ".app".
    int error = EEXIST;
    for (int n = 1; n <= kMostTries && error == EEXIST; ++n) {
      const std::string candidate =
          n == 1 ? name : name.substr(0, name.size() - 4) + "-" + std::to_string(n) + name.substr(name.size() - 4);
      error = ::renameat2(folder.fd(), kApplication, fd_, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      if (error == 0) out.name = candidate;
    }
    if (error != 0) {
      out.error = std::string("cannot move it into the inbox: ") +
                  (error == EEXIST ? "every name for it is taken" : std::strerror(error));
      return out;
    }
    ::fsync(fd_);
  } else if (app >= 0) {
    ::close(app);
  }
  // Nothing complete is left: what the show left (temporary files of a write it did not end)
  // goes, and the folder with it, while it is still locked.
  for (const std::string& name : names_in(folder.fd())) ::unlinkat(folder.fd(), name.c_str(), 0);
  ::unlinkat(fd_, folder.name().c_str(), AT_REMOVEDIR);
  return out;
}

int Inbox::collect_left_behind(const std::function<void(const std::string&)>& moved) {
  int failed = 0;
  int unread = 0;
  const std::vector<std::string> names = names_in(fd_, &unread);
  if (unread != 0) {
    ++failed;
    log_(std::string("cannot read the inbox to its end: ") + std::strerror(unread) +
         "; what writers that have gone left in it may not all be collected");
  }
  for (const std::string& name : names) {
    if (!name.starts_with(kPrivatePrefix)) continue;
    const int fd = lock_private(fd_, name);
    if (fd < 0) continue;
    struct stat st {};
    const bool complete = ::fstatat(fd, kApplication, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    const Collected got = collect(Private(fd, name, number_in(name)), complete ? static_cast<std::int64_t>(st.st_mtime) : unix_time());
    if (!got.error.empty()) {
      ++failed;
      log_("the application left in " + name + " stays there for now: " + got.error);
    } else if (!got.name.empty()) {
      log_("collected " + got.name + ", left complete in " + name + " by a writer that has gone");
      if (moved) moved(got.name);
    } else {
      log_("removed " + name + ", left with nothing complete in it by a writer that has gone");
    }
  }
  return failed;
}

}  // namespace hostcore
