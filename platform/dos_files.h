// The DOS stream run time's files: text-mode output streams that the program opens, writes and
// closes, written to the host's file system safely (how, in dos_files.cpp).
//
// Services (the board, machine.h, lets itself catch up before each):
//   open         mode "w..." only: a stream handle (0-7) or -1. A failure is noted and the
//                stream is not opened, as DOS's failed open; nothing else is opened
//   write        text mode: every 0Ah reaches the file as 0Dh 0Ah
//   close_all    every open stream finished and closed: the file has its name once complete
//   abandon      every open stream dropped without a trace (the program ended early)
//   recover_stale_files  at the program's start: what a program killed while it wrote left
//                behind: its temporary files go, and the copy of a file's old text that it made
//                before writing the file in place is put back over it
//
// Every failure is noted (failure: the first, with its error number and what the file holds),
// never told to the program: its calls go on as after a successful one, and the board says
// afterwards that the file was not written.
//
// Not emulated: reading, appending, binary mode, seeking, DOS handles and their limits (eight
// streams at once), file names beyond what the host's file system takes as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;

namespace pc {

// Why the application file was not written, when it was not, and what it holds.
struct FileFailure {
  enum class State : std::uint8_t {
    untouched,   // the file is as it was (or there is none)
    restored,    // written over in place in part, then given its old text back
    partly_new,  // written over in place in part, and the old text could not be put back
    unflushed,   // written over in place in full, but neither flushed nor given its old text back
  };
  std::string name;    // "TALVEN.APP"
  int error;           // errno value
  std::string reason;  // strerror(error)
  State state = State::untouched;
  bool copy_kept = false;  // partly_new: a copy of the old text is left for the next start-up
  // What the user is told: "TALVEN.APP was not written: No space left on device", ...
  std::string message() const;
};

// The file-system calls the stream run time makes, so that tests can make any one of them fail
// (or stop the program at any one of them).
struct FileSystem {
  virtual ~FileSystem() = default;
  // Each returns what the POSIX call of the same name returns, errno set on failure.
  virtual int openat(int dirfd, const char* path, int flags, unsigned mode);
  virtual long pread(int fd, void* data, std::size_t size, long long offset);
  virtual long pwrite(int fd, const void* data, std::size_t size, long long offset);
  virtual int fallocate(int fd, int mode, long long offset, long long length);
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
  virtual long flistxattr(int fd, char* names, std::size_t size);
  virtual long fgetxattr(int fd, const char* name, void* value, std::size_t size);
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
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
  void recover_stale_files();

  const std::optional<FileFailure>& failure() const { return failure_; }
  // What is to be said of files that were written all the same (an extended attribute that
  // could not be copied).
  const std::vector<std::string>& notes() const { return notes_; }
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

  void fail(int error, const std::string& name, FileFailure::State state = FileFailure::State::untouched,
            bool copy_kept = false);
  bool put_back(int copy_fd, const struct stat& copy, const std::string& copy_name, const std::string& of,
                std::uint64_t inode);
  bool sticky_and_not_ours(const struct stat& st);
  int create_new_file(Stream& s, const struct stat* old, bool& refused);
  int lock_new_file(Stream& s);
  int open_in_place(Stream& s);
  void flush(Stream& s);
  int give_name(Stream& s, const std::string& name);
  void copy_attributes(Stream& s);
  int finish(Stream& s);
  void make_copy(Stream& s, const std::string& old);
  int end_copy(Stream& s, bool remove);
  int finish_in_place(Stream& s);
  void drop(Stream& s);

  int dir_fd_;
  FileSystem* fs_;
  std::array<Stream*, 8> streams_{};
  std::optional<FileFailure> failure_;
  std::vector<std::string> notes_;
  std::vector<std::string> opened_;
  std::vector<std::string> written_;
};

}  // namespace pc
