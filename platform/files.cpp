// The stream run time: text-mode output files, written safely.
//
// A file opened for writing replaces the file of that name only when every byte has been
// written and flushed to disk, so an earlier file of the name is never truncated or lost:
//
// - The new file is made in the same directory with no name at all (O_TMPFILE) where the file
//   system allows it, else under a temporary name of ours. It is written with mode 0600 and
//   given its final mode, and the earlier file's owner and group where we may set them, just
//   before it is flushed.
// - When complete, an unnamed file is linked to a temporary name (a link never replaces a name)
//   and that name renamed over the file's own; a named one is renamed straight away.
// - While a temporary name of ours exists, the file under it is locked (flock), held by a second
//   open of the file. A program that ends at any moment, killed or not, leaves at most that one
//   name behind, and the start-up of the next program in the directory removes temporary files
//   of ours that nobody holds locked: those of programs that are no longer running.
//
// Where a new file would not do what opening the existing one would (it has other hard links,
// which would keep the old text, or the directory does not let us make a file but the file is
// ours to write), the file is written in place instead: everything is kept in memory until the
// streams are closed, then written over the file from its start and the rest cut off.
//
// Every failure on the way is noted, and a new file is removed again: no partial file and no
// temporary file is left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/machine.h"

namespace pc {

int FileSystem::openat(int dirfd, const char* path, int flags, unsigned mode) {
  return ::openat(dirfd, path, flags, static_cast<mode_t>(mode));
}
long FileSystem::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileSystem::ftruncate(int fd, long long length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::fchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int FileSystem::fchown(int fd, unsigned owner, unsigned group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
int FileSystem::flock(int fd, int operation) { return ::flock(fd, operation); }
int FileSystem::linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}
int FileSystem::renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return ::renameat(olddirfd, oldpath, newdirfd, newpath);
}
int FileSystem::unlinkat(int dirfd, const char* path, int flags) { return ::unlinkat(dirfd, path, flags); }
int FileSystem::fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int FileSystem::faccessat(int dirfd, const char* path, int mode, int flags) {
  return ::faccessat(dirfd, path, mode, flags);
}

FileSystem& real_file_system() {
  static FileSystem fs;
  return fs;
}

struct Machine::Stream {
  std::string name;       // the name the file takes when it is complete
  std::string temp_name;  // the temporary name the new file has, while it has one
  int fd = -1;            // where the bytes are written
  int lock_fd = -1;       // a second open of the new file, holding its lock
  bool unnamed = false;   // made with O_TMPFILE, not yet linked
  bool in_place = false;  // the existing file is written over
  unsigned mode = 0600;   // the mode the new file takes
  bool keep_owner = false;
  unsigned owner = 0, group = 0;
  std::string pending;  // bytes not yet handed to the file
  int error = 0;        // the first error met, 0 while all is well
};

namespace {

constexpr std::size_t kFlushAt = 4096;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kTempMark[] = ".talven-";  // ".NAME.talven-xxxxxxxx.tmp"
constexpr std::size_t kTempMarkLength = sizeof kTempMark - 1;
constexpr std::size_t kTempRandom = 8;
constexpr char kTempEnd[] = ".tmp";
constexpr std::size_t kTempEndLength = sizeof kTempEnd - 1;

std::string temp_name_for(const std::string& name) {
  static std::mt19937_64 rng{std::random_device{}()};
  std::string out = "." + name + kTempMark;
  for (std::size_t i = 0; i < kTempRandom; ++i) out += kDigits[rng() % 36];
  out += kTempEnd;
  return out;
}

// Whether `name` is one that temp_name_for gives, for any file name.
bool is_temp_name(std::string_view name) {
  const std::size_t tail = kTempMarkLength + kTempRandom + kTempEndLength;
  if (name.size() < 2 + tail || name[0] != '.') return false;
  const std::string_view end = name.substr(name.size() - tail);
  if (end.substr(0, kTempMarkLength) != kTempMark || end.substr(kTempMarkLength + kTempRandom) != kTempEnd) {
    return false;
  }
  for (const char c : end.substr(kTempMarkLength, kTempRandom)) {
    if (std::string_view(kDigits).find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Hands all of `bytes` to the file; the error number on failure, else 0.
int write_all(FileSystem& fs, int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = fs.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void Machine::fail_file(int error, const std::string& name) {
  // The first failure is the one the user is told of.
  if (!file_failure_) file_failure_ = FileFailure{name, error, std::strerror(error)};
}

int Machine::remove_stale_files() {
  const int dir_fd = fs_->openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) return 0;
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    fs_->close(dir_fd);
    return 0;
  }
  std::vector<std::string> names;
  const int error = read_directory(dir, names);
  closedir(dir);
  for (const std::string& name : names) {
    if (!is_temp_name(name)) continue;
    // A file that another program holds locked is being written; the lock is taken on the file
    // that still has the name, so a name that moved on in the meantime is left alone too.
    int fd = fs_->openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0 && errno == EACCES) {
      fd = fs_->openat(dir_fd_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    }
    if (fd < 0) continue;
    struct stat held {}, named {};
    if (fs_->fstatat(fd, "", &held, AT_EMPTY_PATH) == 0 && S_ISREG(held.st_mode) &&
        fs_->flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fs_->fstatat(dir_fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
      fs_->unlinkat(dir_fd_, name.c_str(), 0);
    }
    fs_->close(fd);
  }
  return error;
}

// Opens the new file's lock: a second open of it, locked for as long as the stream lives. 0 when
// the file is held; EAGAIN when a temporary name was taken from under us (try another); else the
// error number.
int Machine::lock_new_file(Stream& s) {
  s.lock_fd = s.unnamed ? fs_->openat(AT_FDCWD, fd_path(s.fd).c_str(), O_RDONLY | O_CLOEXEC, 0)
                        : fs_->openat(dir_fd_, s.temp_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (s.lock_fd < 0) return errno;
  if (fs_->flock(s.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Another start-up is removing a file it thought stale. Where locks are not to be had at
    // all, the file goes on without one.
    if (errno == EWOULDBLOCK) return EAGAIN;
    return 0;
  }
  if (s.unnamed) return 0;
  struct stat ours {}, named {};
  if (fs_->fstatat(s.fd, "", &ours, AT_EMPTY_PATH) != 0) return errno;
  if (fs_->fstatat(dir_fd_, s.temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(ours, named)) {
    return EAGAIN;
  }
  return 0;
}

// Makes the new file, unnamed where the file system allows it; 0 or the error number.
// `refused` tells that the directory did not let us make a file.
int Machine::create_new_file(Stream& s, const struct stat* old, bool& refused) {
  const auto failed_to_make = [&] {
    refused = errno == EACCES || errno == EPERM;
    return errno;
  };
  bool try_unnamed = true;
  for (int attempt = 0; attempt < 16; ++attempt) {
    s.unnamed = false;
    s.temp_name.clear();
    if (try_unnamed) {
      s.fd = fs_->openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      s.unnamed = s.fd >= 0;
      // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel does not know them.
      if (!s.unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed_to_make();
    }
    if (!s.unnamed) {
      s.temp_name = temp_name_for(s.name);
      s.fd = fs_->openat(dir_fd_, s.temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (s.fd < 0) {
        if (errno == EEXIST) continue;
        return failed_to_make();
      }
    }
    // A new file takes the mode that creating it gave (0666 less the umask) unless it replaces
    // one; while it is written only we may read it.
    struct stat made {};
    int error = fs_->fstatat(s.fd, "", &made, AT_EMPTY_PATH) == 0 ? 0 : errno;
    s.mode = (old != nullptr ? old->st_mode : made.st_mode) & 0777;
    if (error == 0 && fs_->fchmod(s.fd, 0600) != 0) error = errno;
    if (error == 0) error = lock_new_file(s);
    if (error == 0) {
      if (old != nullptr) {
        s.keep_owner = true;
        s.owner = old->st_uid;
        s.group = old->st_gid;
      }
      return 0;
    }
    if (s.lock_fd >= 0) fs_->close(s.lock_fd);
    fs_->close(s.fd);
    s.fd = s.lock_fd = -1;
    if (s.unnamed) {
      // An unnamed file that could not be reopened (no /proc) could not be given a name either.
      try_unnamed = false;
      continue;
    }
    // A name that another start-up took for stale is that start-up's to remove.
    if (error != EAGAIN) {
      fs_->unlinkat(dir_fd_, s.temp_name.c_str(), 0);
      s.temp_name.clear();
      return error;
    }
  }
  s.unnamed = false;
  s.temp_name.clear();
  return EEXIST;
}

// Opens the existing file to be written over; 0 or the error number.
int Machine::open_in_place(Stream& s) {
  s.in_place = true;
  s.fd = fs_->openat(dir_fd_, s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  return s.fd >= 0 ? 0 : errno;
}

int Machine::open_file(const char* name, const char* mode) {
  service();
  if (name == nullptr || mode == nullptr || mode[0] != 'w') return -1;
  int slot = -1;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i] == nullptr) {
      slot = static_cast<int>(i);
      break;
    }
  }
  const auto refuse = [&](int error) {
    fail_file(error, name);
    return -1;
  };
  if (slot < 0) return refuse(EMFILE);

  // A file of that name that the user may not write is left alone, as a failed open leaves it;
  // so is a directory. A symbolic link is replaced by the new file, never written through.
  struct stat st {};
  bool exists = false;
  if (fs_->fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
    exists = !S_ISLNK(st.st_mode);
    if (exists && fs_->faccessat(dir_fd_, name, W_OK, AT_EACCESS) != 0) return refuse(errno);
  } else if (errno != ENOENT) {
    return refuse(errno);
  }
  const bool regular = exists && S_ISREG(st.st_mode);

  auto stream = std::make_unique<Stream>();
  stream->name = name;
  int error = 0;
  bool refused = false;
  if (regular && st.st_nlink > 1) {
    error = open_in_place(*stream);
  } else {
    error = create_new_file(*stream, exists ? &st : nullptr, refused);
    if (regular && refused) error = open_in_place(*stream);
  }
  if (error != 0) return refuse(error);
  streams_[static_cast<std::size_t>(slot)] = stream.release();
  return slot;
}

void Machine::file_write(int stream, std::string_view bytes) {
  service();
  if (stream < 0 || static_cast<std::size_t>(stream) >= streams_.size()) return;
  Stream* s = streams_[static_cast<std::size_t>(stream)];
  if (s == nullptr || s->error != 0) return;
  // Text mode: every line feed reaches the file as carriage return, line feed.
  for (const char ch : bytes) {
    if (ch == '\n') s->pending += '\r';
    s->pending += ch;
  }
  // A file written in place is touched only when the streams are closed, so that a program that
  // ends early leaves it as it was.
  if (!s->in_place && s->pending.size() >= kFlushAt) {
    s->error = write_all(*fs_, s->fd, s->pending);
    s->pending.clear();
  }
}

// Writes what is left, flushes and closes the file and gives it its name; 0 or the error number.
int Machine::finish_stream(Stream& s) {
  int error = s.error;
  if (error == 0) error = write_all(*fs_, s.fd, s.pending);
  if (error == 0 && s.in_place && fs_->ftruncate(s.fd, static_cast<long long>(s.pending.size())) != 0) {
    error = errno;
  }
  if (error == 0 && s.keep_owner && fs_->fchown(s.fd, s.owner, s.group) != 0) {
    fs_->fchown(s.fd, static_cast<unsigned>(-1), s.group);  // a member of the group may keep that
  }
  if (error == 0 && !s.in_place && fs_->fchmod(s.fd, s.mode) != 0) error = errno;
  if (error == 0 && fs_->fsync(s.fd) != 0) error = errno;
  const int fd = s.fd;
  s.fd = -1;
  if (fs_->close(fd) != 0 && error == 0) error = errno;
  if (error != 0 || s.in_place) return error;

  if (s.unnamed) {
    // Linking through /proc names the file itself; the link is made under a name nobody has.
    const std::string self = fd_path(s.lock_fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string temp = temp_name_for(s.name);
      if (fs_->linkat(AT_FDCWD, self.c_str(), dir_fd_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        s.temp_name = temp;
        break;
      }
      if (errno != EEXIST) return errno;
    }
    if (s.temp_name.empty()) return EEXIST;
    s.unnamed = false;
  }
  if (fs_->renameat(dir_fd_, s.temp_name.c_str(), dir_fd_, s.name.c_str()) != 0) return errno;
  s.temp_name.clear();
  // Make the new name itself durable; a directory that cannot be synced changes nothing.
  const int dir = fs_->openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    fs_->fsync(dir);
    fs_->close(dir);
  }
  return 0;
}

void Machine::drop_stream(int stream) {
  Stream* s = streams_[static_cast<std::size_t>(stream)];
  if (s == nullptr) return;
  if (s->fd >= 0) fs_->close(s->fd);
  // The name goes before the lock, so that no start-up elsewhere finds it unlocked.
  if (!s->temp_name.empty()) fs_->unlinkat(dir_fd_, s->temp_name.c_str(), 0);
  if (s->lock_fd >= 0) fs_->close(s->lock_fd);
  delete s;
  streams_[static_cast<std::size_t>(stream)] = nullptr;
}

void Machine::close_all_files() {
  service();
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    Stream* s = streams_[i];
    if (s == nullptr) continue;
    const int error = finish_stream(*s);
    if (error != 0) fail_file(error, s->name);
    drop_stream(static_cast<int>(i));
  }
}

void Machine::abandon_files() {
  for (std::size_t i = 0; i < streams_.size(); ++i) drop_stream(static_cast<int>(i));
}

Machine::~Machine() { abandon_files(); }

}  // namespace pc
