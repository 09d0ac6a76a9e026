#include "hosts/serve/inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace serve {
namespace {

constexpr char kPrivatePrefix[] = ".caller-";
constexpr char kApplication[] = "TALVEN.APP";
constexpr char kHandleLabel[] = "Handle        : ";
constexpr std::size_t kMostApplication = 64 * 1024;

std::string private_name(std::uint64_t caller) {
  return kPrivatePrefix + std::to_string(::getpid()) + "-" + std::to_string(caller);
}

// Removes the files in folder `name` of `parent`, then the folder.
void remove_private(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          names.emplace_back(entry->d_name);
        }
      }
      for (const std::string& n : names) ::unlinkat(::dirfd(dir), n.c_str(), 0);
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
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

std::string inbox_name(std::time_t when, std::uint64_t caller, std::string_view handle) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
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
  if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, kPrivatePrefix, std::strlen(kPrivatePrefix)) == 0) {
        stale.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
    for (const std::string& name : stale) remove_private(fd_, name);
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

std::string Inbox::collect(std::uint64_t caller, int private_fd, std::time_t when) {
  std::string taken;
  struct stat st {};
  if (::fstatat(private_fd, kApplication, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    const std::string name = inbox_name(when, caller, handle_of(read_bounded(private_fd, kApplication)));
    // Never over another file: a name that is taken gets a number.
    for (int n = 1; n < 100 && taken.empty(); ++n) {
      // The number goes before the ".app".
      const std::string candidate =
          n == 1 ? name : name.substr(0, name.size() - 4) + "-" + std::to_string(n) + name.substr(name.size() - 4);
      if (::renameat2(private_fd, kApplication, fd_, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        taken = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!taken.empty()) ::fsync(fd_);
  }
  ::close(private_fd);
  remove_private(fd_, private_name(caller));
  return taken;
}

}  // namespace serve
