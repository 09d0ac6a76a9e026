// The stream run time: text-mode output files, written safely.
//
// A file opened for writing is made as a new file beside the one it replaces and takes that
// name only when every byte has been written and flushed to disk, so an earlier file of the
// name is never truncated or lost. Every failure on the way is noted, and the new file is
// removed again: no partial file and no temporary file is ever left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "platform/machine.h"

namespace pc {

int FileSystem::openat(int dirfd, const char* path, int flags, unsigned mode) {
  return ::openat(dirfd, path, flags, static_cast<mode_t>(mode));
}
long FileSystem::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::close(int fd) { return ::close(fd); }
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
  std::string temp_name;  // the new file's name until then
  int fd = -1;
  std::string pending;    // bytes not yet handed to the file
  int error = 0;          // the first error met, 0 while all is well
};

namespace {

constexpr std::size_t kFlushAt = 4096;

std::string temp_name_for(const std::string& name) {
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out = "." + name + ".";
  for (int i = 0; i < 8; ++i) out += kDigits[rng() % 36];
  out += ".tmp";
  return out;
}

}  // namespace

void Machine::fail_file(int error, const std::string& name) {
  // The first failure is the one the user is told of.
  if (!file_failure_) file_failure_ = FileFailure{name, error, std::strerror(error)};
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
  if (fs_->fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
    if (!S_ISLNK(st.st_mode) && fs_->faccessat(dir_fd_, name, W_OK, AT_EACCESS) != 0) return refuse(errno);
  } else if (errno != ENOENT) {
    return refuse(errno);
  }

  auto* stream = new Stream;
  stream->name = name;
  for (int attempt = 0; attempt < 16; ++attempt) {
    stream->temp_name = temp_name_for(stream->name);
    stream->fd = fs_->openat(dir_fd_, stream->temp_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (stream->fd >= 0 || errno != EEXIST) break;
  }
  if (stream->fd < 0) {
    const int error = errno;
    delete stream;
    return refuse(error);
  }
  streams_[static_cast<std::size_t>(slot)] = stream;
  return slot;
}

namespace {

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
  if (s->pending.size() >= kFlushAt) {
    s->error = write_all(*fs_, s->fd, s->pending);
    s->pending.clear();
  }
}

void Machine::drop_stream(int stream) {
  Stream* s = streams_[static_cast<std::size_t>(stream)];
  if (s == nullptr) return;
  if (s->fd >= 0) fs_->close(s->fd);
  fs_->unlinkat(dir_fd_, s->temp_name.c_str(), 0);
  delete s;
  streams_[static_cast<std::size_t>(stream)] = nullptr;
}

void Machine::close_all_files() {
  service();
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    Stream* s = streams_[i];
    if (s == nullptr) continue;
    int error = s->error;
    if (error == 0) error = write_all(*fs_, s->fd, s->pending);
    if (error == 0 && fs_->fsync(s->fd) != 0) error = errno;
    const int fd = s->fd;
    s->fd = -1;
    if (fs_->close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && fs_->renameat(dir_fd_, s->temp_name.c_str(), dir_fd_, s->name.c_str()) != 0) {
      error = errno;
    }
    if (error == 0) {
      // Make the new name itself durable; a directory that cannot be synced changes nothing.
      const int dir = fs_->openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
      if (dir >= 0) {
        fs_->fsync(dir);
        fs_->close(dir);
      }
      delete s;
      streams_[i] = nullptr;
      continue;
    }
    fail_file(error, s->name);
    drop_stream(static_cast<int>(i));
  }
}

void Machine::abandon_files() {
  for (std::size_t i = 0; i < streams_.size(); ++i) drop_stream(static_cast<int>(i));
}

Machine::~Machine() { abandon_files(); }

}  // namespace pc
