// The stream run time's files, written safely.
//
// A file opened for writing replaces the file of that name only when every byte has been
// written and flushed to disk, so an earlier file of the name is never truncated or lost:
//
// - The new file is made in the same directory with no name at all (O_TMPFILE) where the file
//   system allows it, else under a temporary name of ours. It is written with mode 0600 and,
//   just before it is flushed, given the earlier file's owner and group where we may set them,
//   its extended attributes (ACLs among them) and its mode; or, replacing none, the mode that
//   creating it gave.
// - When complete, an unnamed file is linked to a temporary name (a link never replaces a name)
//   and that name renamed over the file's own; a named one is renamed straight away.
// - While a temporary name of ours exists, the file under it is locked (flock), held by a second
//   open of the file. A program that ends at any moment, killed or not, leaves at most that one
//   name behind, and the start-up of the next program in the directory removes temporary files
//   of ours that nobody holds locked: those of programs that are no longer running.
//
// Where a new file would not do what opening the existing one does, the file is written in
// place: when it has other hard links (they would keep the old text), when the directory does
// not let us make a file but the file is ours to write, and when the directory is sticky and the
// file someone else's (we could not rename over it). Everything is then kept in memory until the
// streams are closed, and then:
//
// 1. the old text is read, and where the directory lets us, a copy of it is made beside the
//    file, complete and flushed before it takes its name ".NAME.talven-xxxxxxxx.INODE.old" (the
//    inode number of the file it is a copy of), and locked like a temporary file;
// 2. the space of the new text is reserved (fallocate), so that no write runs out of it;
// 3. the new text is written over the file from its start, the rest cut off, and flushed;
// 4. the copy is removed.
// A write that fails half way puts back the old text from what was read, and the failure says
// what the file holds: the old text as it was, the old text put back, part of the new text, or
// (when only the flush failed, and so did putting the old text back) the new text unflushed.
// A program killed between 1 and 4 cannot put anything back itself: the next start-up in the
// directory finds the copy unlocked and writes it back over the file, if that is still the file
// it was made of (then removes it). Where no copy can be made (a read-only directory), a kill
// in the moment of the write and the cut leaves the file mixed.
//
// Every failure on the way is noted, and a new file is removed again: no partial file and no
// temporary file is left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/directory.h"

namespace pc {

int FileSystem::openat(int dirfd, const char* path, int flags, unsigned mode) {
  return ::openat(dirfd, path, flags, static_cast<mode_t>(mode));
}
long FileSystem::pread(int fd, void* data, std::size_t size, long long offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}
long FileSystem::pwrite(int fd, const void* data, std::size_t size, long long offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}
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
#ifndef __EMSCRIPTEN__
int FileSystem::fallocate(int fd, int mode, long long offset, long long length) {
  return ::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(length));
}
long FileSystem::flistxattr(int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size); }
long FileSystem::fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int FileSystem::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
#else
// The web page's file system (emscripten's, in memory) reserves no space and has no extended
// attributes.
int FileSystem::fallocate(int, int, long long, long long) {
  errno = EOPNOTSUPP;
  return -1;
}
long FileSystem::flistxattr(int, char*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
long FileSystem::fgetxattr(int, const char*, void*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
int FileSystem::fsetxattr(int, const char*, const void*, std::size_t, int) {
  errno = ENOTSUP;
  return -1;
}
#endif

FileSystem& real_file_system() {
  static FileSystem fs;
  return fs;
}

std::string FileFailure::message() const {
  switch (state) {
    case State::untouched: return name + " was not written: " + reason;
    case State::restored: return name + " was partly overwritten and then restored: " + reason;
    case State::unflushed:
    case State::partly_new: {
      const char* holds = state == State::unflushed ? " holds the new text, but it may not have reached the disk: "
                                                    : " holds part of the new text: ";
      return name + holds + reason +
             (copy_kept ? "; its old text is kept beside it, and put back when the program next starts" : "");
    }
  }
  return {};
}

struct DosFiles::Stream {
  std::string name;       // the name the file takes when it is complete
  std::string temp_name;  // the temporary name the new file has, while it has one
  int fd = -1;            // where the bytes are written
  int lock_fd = -1;       // a second open of the new file, holding its lock
  bool unnamed = false;   // made with O_TMPFILE, not yet linked
  bool in_place = false;  // the existing file is written over
  bool readable = false;  // in place: the file is open for reading too, so its text can be kept
  unsigned mode = 0600;   // the mode the new file takes
  bool keep_owner = false;
  unsigned owner = 0, group = 0;
  bool keep_attributes = false;  // the new file replaces a regular file, whose attributes it takes
  std::string pending;   // bytes not yet handed to the file
  long long offset = 0;  // where the next bytes go
  int error = 0;         // the first error met, 0 while all is well
  FileFailure::State state = FileFailure::State::untouched;  // in place, after a failure
  std::unique_ptr<Stream> copy;  // in place: the copy of the old text, while it exists
  bool copy_kept = false;        // in place: the copy is left for the next start-up
  std::string note;              // what is to be said once the file is written
};

namespace {

constexpr std::size_t kFlushAt = 4096;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kTempMark = ".talven-";  // ".NAME.talven-xxxxxxxx.tmp"
constexpr std::size_t kTempRandom = 8;
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::string_view kCopyEnd = ".old";       // ".NAME.talven-xxxxxxxx.INODE.old"

std::string random_part() {
  static std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (std::size_t i = 0; i < kTempRandom; ++i) out += kDigits[rng() % 36];
  return out;
}

std::string temp_name_for(const std::string& name) {
  return "." + name + std::string(kTempMark) + random_part() + std::string(kTempEnd);
}

std::string copy_name_for(const std::string& name, std::uint64_t inode) {
  return "." + name + std::string(kTempMark) + random_part() + "." + std::to_string(inode) + std::string(kCopyEnd);
}

// What a name of ours stands for: a temporary file, or a copy of the old text of file `of`.
struct OurName {
  bool copy = false;
  std::string of;
  std::uint64_t inode = 0;
};

// Whether `name` is one that temp_name_for or copy_name_for gives, for any file name.
std::optional<OurName> our_name(std::string_view name) {
  OurName ours;
  if (name.size() > kCopyEnd.size() && name.substr(name.size() - kCopyEnd.size()) == kCopyEnd) {
    name.remove_suffix(kCopyEnd.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ours.inode);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    name = name.substr(0, dot);
    ours.copy = true;
  } else if (name.size() > kTempEnd.size() && name.substr(name.size() - kTempEnd.size()) == kTempEnd) {
    name.remove_suffix(kTempEnd.size());
  } else {
    return std::nullopt;
  }
  const std::size_t tail = kTempMark.size() + kTempRandom;
  if (name.size() < 2 + tail || name[0] != '.' || name.substr(name.size() - tail, kTempMark.size()) != kTempMark) {
    return std::nullopt;
  }
  for (const char c : name.substr(name.size() - kTempRandom)) {
    if (std::string_view(kDigits).find(c) == std::string_view::npos) return std::nullopt;
  }
  ours.of = std::string(name.substr(1, name.size() - 1 - tail));
  return ours;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Hands all of `bytes` to the file at `offset`, counting in `done` what reached it; the error
// number on failure, else 0.
int write_all(FileSystem& fs, int fd, std::string_view bytes, long long offset, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const long n = fs.pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<long long>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all(FileSystem& fs, int fd, std::string_view bytes, long long offset) {
  std::size_t done = 0;
  return write_all(fs, fd, bytes, offset, done);
}

// The whole text of the file open as `fd`; 0 or the error number.
int read_all(FileSystem& fs, int fd, std::string& out) {
  out.clear();
  char buffer[16384];
  for (;;) {
    const long n = fs.pread(fd, buffer, sizeof buffer, static_cast<long long>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Flushes the directory, so that a name given in it lasts; one that cannot be flushed changes
// nothing.
void sync_directory(FileSystem& fs, int dir_fd) {
  const int dir = fs.openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    fs.fsync(dir);
    fs.close(dir);
  }
}

}  // namespace

void DosFiles::fail(int error, const std::string& name, FileFailure::State state, bool copy_kept) {
  // The first failure is the one the user is told of.
  if (!failure_) failure_ = FileFailure{name, error, std::strerror(error), state, copy_kept};
}

void DosFiles::recover_stale_files() {
  const int dir_fd = fs_->openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) return;
  // A listing that cannot be opened, or is cut short, is not taken for one without anything
  // left behind. (Which of the two fails on a descriptor that cannot be listed depends on the C
  // library: a newer glibc's fdopendir refuses it, an older one leaves it to readdir.)
  const auto unread = [this](int error) {
    notes_.push_back(std::string("the directory could not be read for the temporary files an earlier run left: ") +
                     std::strerror(error));
  };
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    unread(errno);
    fs_->close(dir_fd);
    return;
  }
  std::vector<std::string> names;
  if (const int error = read_directory(dir, names); error != 0) unread(error);
  closedir(dir);
  for (const std::string& name : names) {
    if (!our_name(name)) continue;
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
      const OurName ours = *our_name(name);
      if (!ours.copy || put_back(fd, held, name, ours.of, ours.inode)) fs_->unlinkat(dir_fd_, name.c_str(), 0);
    }
    fs_->close(fd);
  }
}

// A copy of the old text of file `of`, left by a program killed while it wrote that file in
// place: the text goes back over the file, if the file under that name is still the one the copy
// was made of, and back under the name if no file has it. Only the user who made the copy (or
// root) puts it back, who may also remove it: so that a copy is put back once, never over a
// later text. True when the copy is to be removed.
bool DosFiles::put_back(int copy_fd, const struct stat& copy, const std::string& copy_name, const std::string& of,
                        std::uint64_t inode) {
  if (copy.st_uid != geteuid() && geteuid() != 0) return false;
  struct stat st {};
  if (fs_->fstatat(dir_fd_, of.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return false;
    fs_->renameat(dir_fd_, copy_name.c_str(), dir_fd_, of.c_str());
    return false;  // it has its name back
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != copy.st_dev || st.st_ino != inode) return true;  // a later file
  std::string old;
  if (read_all(*fs_, copy_fd, old) != 0) return false;
  const int fd = fs_->openat(dir_fd_, of.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool done = write_all(*fs_, fd, old, 0) == 0 && fs_->ftruncate(fd, static_cast<long long>(old.size())) == 0 &&
                    fs_->fsync(fd) == 0;
  fs_->close(fd);
  return done;
}

// Opens the new file's lock: a second open of it, locked for as long as the stream lives. 0 when
// the file is held; EAGAIN when a temporary name was taken from under us (try another); else the
// error number.
int DosFiles::lock_new_file(Stream& s) {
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
int DosFiles::create_new_file(Stream& s, const struct stat* old, bool& refused) {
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
    // one, whose mode it keeps (set-group-ID included, where we may set it); while it is written
    // only we may read it.
    struct stat made {};
    int error = fs_->fstatat(s.fd, "", &made, AT_EMPTY_PATH) == 0 ? 0 : errno;
    s.mode = old != nullptr ? old->st_mode & 07777 : made.st_mode & 0777;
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


// Opens the existing file to be written over, for reading too where we may, so that its text can
// be kept; 0 or the error number.
int DosFiles::open_in_place(Stream& s) {
  s.in_place = true;
  s.readable = true;
  s.fd = fs_->openat(dir_fd_, s.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (s.fd < 0 && errno == EACCES) {
    s.readable = false;
    s.fd = fs_->openat(dir_fd_, s.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  }
  return s.fd >= 0 ? 0 : errno;
}

// Whether a rename in this directory could not replace `st`: the directory is sticky and neither
// it nor the file is ours (root may replace any).
bool DosFiles::sticky_and_not_ours(const struct stat& st) {
  struct stat dir {};
  if (fs_->fstatat(dir_fd_, ".", &dir, 0) != 0) return false;
  const uid_t me = geteuid();
  return (dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me;
}

int DosFiles::open(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr || mode[0] != 'w') return -1;
  int slot = -1;
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i] == nullptr) {
      slot = static_cast<int>(i);
      break;
    }
  }
  const auto refuse = [&](int error) {
    fail(error, name);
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
  if (regular && (st.st_nlink > 1 || sticky_and_not_ours(st))) {
    error = open_in_place(*stream);
  } else {
    error = create_new_file(*stream, exists ? &st : nullptr, refused);
    stream->keep_attributes = regular;
    if (regular && refused) error = open_in_place(*stream);
  }
  if (error != 0) return refuse(error);
  streams_[static_cast<std::size_t>(slot)] = stream.release();
  return slot;
}

void DosFiles::write(int stream, std::string_view bytes) {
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
  if (!s->in_place && s->pending.size() >= kFlushAt) flush(*s);
}

void DosFiles::flush(Stream& s) {
  s.error = write_all(*fs_, s.fd, s.pending, s.offset);
  s.offset += static_cast<long long>(s.pending.size());
  s.pending.clear();
}

// Gives a complete new file the name `name`, replacing whatever has it; 0 or the error number.
int DosFiles::give_name(Stream& s, const std::string& name) {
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
  if (fs_->renameat(dir_fd_, s.temp_name.c_str(), dir_fd_, name.c_str()) != 0) return errno;
  s.temp_name.clear();
  // Make the new name itself durable.
  sync_directory(*fs_, dir_fd_);
  return 0;
}

// Gives the new file the extended attributes of the file it replaces (its ACLs among them). One
// that cannot be copied is said once the file is written; the file is written all the same.
void DosFiles::copy_attributes(Stream& s) {
  const auto none_copied = [&] {
    s.note = s.name + " was written without the old file's extended attributes: " + std::strerror(errno);
  };
  const int old = fs_->openat(dir_fd_, s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (old < 0) {
    if (errno != ENOENT) none_copied();  // gone: there is nothing to keep
    return;
  }
  std::string names;
  long size = fs_->flistxattr(old, nullptr, 0);
  if (size > 0) {
    names.resize(static_cast<std::size_t>(size));
    size = fs_->flistxattr(old, names.data(), names.size());
  }
  if (size < 0) {
    if (errno != ENOTSUP) none_copied();  // a file system without them: there are none
    fs_->close(old);
    return;
  }
  names.resize(static_cast<std::size_t>(size));
  std::string lost;
  std::size_t lost_count = 0;
  int error = 0;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    long n = fs_->fgetxattr(old, name.c_str(), nullptr, 0);
    if (n > 0) {
      value.resize(static_cast<std::size_t>(n));
      n = fs_->fgetxattr(old, name.c_str(), value.data(), value.size());
    }
    if (n < 0 || fs_->fsetxattr(s.fd, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) {
      if (error == 0) error = errno;
      lost += (lost.empty() ? "" : ", ") + name;
      ++lost_count;
    }
  }
  fs_->close(old);
  if (lost_count == 0) return;
  s.note = s.name + " was written without its extended attribute" + (lost_count > 1 ? "s " : " ") + lost + ": " +
           std::strerror(error);
}

// Writes what is left, flushes and closes the file and gives it its name; 0 or the error number.
int DosFiles::finish(Stream& s) {
  if (s.in_place) return finish_in_place(s);
  int error = s.error;
  if (error == 0) flush(s);
  error = s.error;
  if (error == 0 && s.keep_owner) {
    if (fs_->fchown(s.fd, s.owner, s.group) != 0) {
      fs_->fchown(s.fd, static_cast<unsigned>(-1), s.group);  // a member of the group may keep that
    }
  }
  if (error == 0 && s.keep_attributes) copy_attributes(s);
  // The mode last: a change of owner clears the set-ID bits, and an ACL sets the group's.
  if (error == 0 && fs_->fchmod(s.fd, s.mode) != 0) error = errno;
  if (error == 0 && fs_->fsync(s.fd) != 0) error = errno;
  const int fd = s.fd;
  s.fd = -1;
  if (fs_->close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = give_name(s, s.name);
  if (error == 0 && !s.note.empty()) notes_.push_back(s.note);
  return error;
}

// Makes the copy of the old text `old` of the file written in place, complete and flushed before
// it has its name. No copy where the directory does not let us make one, or it fails half way:
// the file is then written without one.
void DosFiles::make_copy(Stream& s, const std::string& old) {
  struct stat st {};
  if (fs_->fstatat(s.fd, "", &st, AT_EMPTY_PATH) != 0) return;
  auto copy = std::make_unique<Stream>();
  copy->name = s.name;
  bool refused = false;
  int error = create_new_file(*copy, nullptr, refused);
  if (error == 0) {
    copy->pending = old;
    flush(*copy);
    error = copy->error;
  }
  if (error == 0 && fs_->fsync(copy->fd) != 0) error = errno;
  const std::string name = copy_name_for(s.name, st.st_ino);
  if (error == 0) error = give_name(*copy, name);
  if (error != 0) {
    drop(*copy);
    return;
  }
  copy->name = name;
  s.copy = std::move(copy);
}

// Drops the copy of the old text: removed when `remove`, else kept for the next start-up to put
// back (its lock goes with it). 0, or why it could not be removed.
int DosFiles::end_copy(Stream& s, bool remove) {
  if (!s.copy) return 0;
  const int error = remove && fs_->unlinkat(dir_fd_, s.copy->name.c_str(), 0) != 0 ? errno : 0;
  drop(*s.copy);
  s.copy.reset();
  return error;
}

// The in-place write (steps 1-4 above); 0 or the error number, with s.state telling what the
// file holds after a failure.
int DosFiles::finish_in_place(Stream& s) {
  const auto close_file = [&] {
    // After the flush, a failing close changes nothing of what the file holds.
    fs_->close(s.fd);
    s.fd = -1;
  };
  if (s.error != 0) {
    close_file();
    return s.error;
  }
  std::string old;
  struct stat st {};
  int error = fs_->fstatat(s.fd, "", &st, AT_EMPTY_PATH) == 0 ? 0 : errno;
  if (error == 0 && s.readable) error = read_all(*fs_, s.fd, old);
  if (error == 0 && s.readable) make_copy(s, old);
  const auto old_size = static_cast<long long>(st.st_size);
  const auto size = static_cast<long long>(s.pending.size());
  // The space first, where the file system can reserve it: then the write cannot run out of it.
  if (error == 0 && size > 0 && fs_->fallocate(s.fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    error = errno;
  }
  std::size_t written = 0;  // bytes of the new text that reached the file
  bool cut = false;         // the file was given the new text's length
  if (error == 0) error = write_all(*fs_, s.fd, s.pending, 0, written);
  if (error == 0) {
    // Only a shorter text leaves a tail of the old one to cut off.
    if (size >= old_size || fs_->ftruncate(s.fd, size) == 0) {
      cut = true;
    } else {
      error = errno;
    }
  }
  if (error == 0 && fs_->fsync(s.fd) != 0) error = errno;
  if (error == 0) {
    const std::string copy = s.copy ? s.copy->name : std::string();
    if (const int left = end_copy(s, true); left != 0) {
      notes_.push_back(s.name + " was written, but the copy of its old text could not be removed (" +
                       std::strerror(left) + "): the next start puts the old text back unless " + copy +
                       " is removed first");
    }
    close_file();
    return 0;
  }

  // What changed goes back: the bytes written over (all of them once the file was cut to the new
  // length), and the length.
  const bool resized = (cut && size != old_size) || static_cast<long long>(written) > old_size;
  const std::size_t back = cut ? old.size() : std::min(written, old.size());
  if (written == 0 && !resized) {
    s.state = FileFailure::State::untouched;
  } else if (s.readable && write_all(*fs_, s.fd, std::string_view(old).substr(0, back), 0) == 0 &&
             (!resized || fs_->ftruncate(s.fd, old_size) == 0)) {
    fs_->fsync(s.fd);  // as far as the file system lets it be flushed: the file holds the old text
    s.state = FileFailure::State::restored;
  } else if (written == s.pending.size() && cut) {
    s.state = FileFailure::State::unflushed;  // only the flush failed
  } else {
    s.state = FileFailure::State::partly_new;
  }
  // A copy is kept only while the file holds part of the new text (or stays, not to be removed).
  const bool keep = s.copy != nullptr && s.state == FileFailure::State::partly_new;
  const bool stays = end_copy(s, !keep) != 0;
  s.copy_kept = keep || (stays && s.state == FileFailure::State::unflushed);
  close_file();
  return error;
}

void DosFiles::drop(Stream& s) {
  if (s.copy) drop(*s.copy);
  if (s.fd >= 0) fs_->close(s.fd);
  s.fd = -1;
  // The name goes before the lock, so that no start-up elsewhere finds it unlocked.
  if (!s.temp_name.empty()) fs_->unlinkat(dir_fd_, s.temp_name.c_str(), 0);
  s.temp_name.clear();
  if (s.lock_fd >= 0) fs_->close(s.lock_fd);
  s.lock_fd = -1;
}

void DosFiles::close_all() {
  for (Stream*& s : streams_) {
    if (s == nullptr) continue;
    const int error = finish(*s);
    if (error != 0) fail(error, s->name, s->state, s->copy_kept);
    drop(*s);
    delete s;
    s = nullptr;
  }
}

void DosFiles::abandon() {
  for (Stream*& s : streams_) {
    if (s == nullptr) continue;
    drop(*s);
    delete s;
    s = nullptr;
  }
}

DosFiles::DosFiles() : dir_fd_(AT_FDCWD), fs_(&real_file_system()) {}

DosFiles::~DosFiles() { abandon(); }

}  // namespace pc
