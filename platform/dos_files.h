// The DOS stream run time's files: text-mode output streams that the program opens, writes and
// closes, written to the host's file system safely (how, in dos_files.cpp).
//
// Services (the board, machine.h, lets itself catch up before each):
//   open         mode "w..." only: a stream handle (0-7) or -1. A failure is noted and the
//                stream is not opened, as DOS's failed open; nothing else is opened
//   write        text mode: every 0Ah reaches the file as 0Dh 0Ah
//   close_all    every open stream finished and closed: the file has its name once complete
//   abandon      every open stream dropped without a trace (the program ended early)
//   remove_stale_files   at the program's start: temporary files of ours that no running
//                program holds, left by one that was killed
//
// Every failure is noted (failure: the first, with its error number), never told to the
// program: its calls go on as after a successful one, and the board says afterwards that the
// file was not written.
//
// Not emulated: reading, appending, binary mode, seeking, DOS handles and their limits (eight
// streams at once), file names beyond what the host's file system takes as they are.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;

namespace pc {

// Why the application file was not written, when it was not.
struct FileFailure {
  std::string name;    // "TALVEN.APP"
  int error;           // errno value
  std::string reason;  // strerror(error)
};

// The file-system calls the stream run time makes, so that tests can make any one of them fail
// (or stop the program at any one of them).
struct FileSystem {
  virtual ~FileSystem() = default;
  // Each returns what the POSIX call of the same name returns, errno set on failure.
  virtual int openat(int dirfd, const char* path, int flags, unsigned mode);
  virtual long write(int fd, const void* data, std::size_t size);
  virtual int ftruncate(int fd, long long length);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int fchmod(int fd, unsigned mode);
  virtual int fchown(int fd, unsigned owner, unsigned group);  // static_cast<unsigned>(-1): kept
  virtual int flock(int fd, int operation);
  virtual int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
  virtual int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath);
  virtual int unlinkat(int dirfd, const char* path, int flags);
  virtual int fstatat(int dirfd, const char* path, struct stat* st, int flags);
  virtual int faccessat(int dirfd, const char* path, int mode, int flags);
};
FileSystem& real_file_system();

class DosFiles {
 public:
  DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;
  ~DosFiles();

  // Where files are made (a directory descriptor, AT_FDCWD by default) and through what.
  void set_directory(int dirfd) { dir_fd_ = dirfd; }
  void set_file_system(FileSystem& fs) { fs_ = &fs; }

  int open(const char* name, const char* mode);
  void write(int stream, std::string_view bytes);
  void close_all();
  void abandon();
  void remove_stale_files();

  const std::optional<FileFailure>& failure() const { return failure_; }
  // The files the program has written and closed in full so far ("TALVEN.APP"): the stream
  // services tell of each file opened, and of the close that completes them.
  const std::vector<std::string>& written() const { return written_; }
  void note_opened(std::string name) { opened_.push_back(std::move(name)); }
  void note_closed() {
    if (!failure_) written_.insert(written_.end(), opened_.begin(), opened_.end());
    opened_.clear();
  }

 private:
  struct Stream;

  void fail(int error, const std::string& name);
  int create_new_file(Stream& s, const struct stat* old, bool& refused);
  int lock_new_file(Stream& s);
  int open_in_place(Stream& s);
  int finish(Stream& s);
  void drop(int stream);

  int dir_fd_;
  FileSystem* fs_;
  std::array<Stream*, 8> streams_{};
  std::optional<FileFailure> failure_;
  std::vector<std::string> opened_;
  std::vector<std::string> written_;
};

}  // namespace pc
