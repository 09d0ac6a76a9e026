// The application file's stream: text mode, written safely, every failure told and nothing lost.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/scratch.h"

namespace {

constexpr uid_t kNobody = 65534;

struct TempDir : support::Scratch {
  TempDir() : Scratch("talven-files") {}
  std::vector<std::string> sorted_names() const {
    std::vector<std::string> out = names();
    std::sort(out.begin(), out.end());
    return out;
  }
  struct stat stat(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(file(name).c_str(), &st), 0) << name;
    return st;
  }
  // Makes the directory and everything in it nobody's, when the tests run as root.
  void give_to_nobody() const {
    if (geteuid() != 0) return;
    for (const std::string& name : names()) EXPECT_EQ(lchown(file(name).c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
  }
  void put(const std::string& name, const std::string& bytes) const { std::ofstream(file(name)) << bytes; }
  std::string get(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// TALVEN.APP, hard-linked to OTHER.APP, so that it is written in place.
void put_hard_linked(const TempDir& dir, const std::string& text) {
  for (const std::string& name : dir.names()) unlink(dir.file(name).c_str());
  dir.put("TALVEN.APP", text);
  ASSERT_EQ(link(dir.file("TALVEN.APP").c_str(), dir.file("OTHER.APP").c_str()), 0);
}

// Writes three lines the way the application writer does.
void write_three_lines() {
  FileStream* f = open_file("TALVEN.APP", "wt");
  file_print(f, "first\n");
  file_print(f, "%-6.6s|\n", {"ab"});
  file_print(f, "50%% \xB0\xFD\n");
  close_all_files();
}
const std::string kThreeLines = "first\r\nab    |\r\n50% \xB0\xFD\r\n";

struct Files : fixture::Pc {
  TempDir dir;
  Files() { machine.set_directory(dir.fd); }
};

TEST_F(Files, WritesTextModeLinesUnderTheNameWithTheUsualModeAndNoTrace) {
  const mode_t old_mask = umask(027);
  const int status = run(write_three_lines);
  umask(old_mask);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
  struct stat st {};
  ASSERT_EQ(stat(dir.file("TALVEN.APP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(machine.files().failure().has_value());
}

TEST_F(Files, ReplacesAnEarlierFileWhateverItHeld) {
  dir.put("TALVEN.APP", std::string(10000, 'x'));
  EXPECT_EQ(run(write_three_lines), 0);
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
}

TEST_F(Files, ASymbolicLinkIsReplacedAndItsTargetNeverWritten) {
  dir.put("target", "keep me");
  ASSERT_EQ(symlink("target", dir.file("TALVEN.APP").c_str()), 0);
  EXPECT_EQ(run(write_three_lines), 0);
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("TALVEN.APP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
  EXPECT_EQ(dir.get("target"), "keep me");
}

TEST_F(Files, ADirectoryOfThatNameIsAFailureToldAfterTheShow) {
  ASSERT_EQ(mkdir(dir.file("TALVEN.APP").c_str(), 0755), 0);
  bool went_on = false;
  const int status = run([&] {
    write_three_lines();
    went_on = true;
  });
  EXPECT_TRUE(went_on);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message, "TALVEN.APP was not written: " + std::string(std::strerror(EISDIR)));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
}

// A limit on the file size stops the write: a new file goes, and a file written in place (for
// its other hard link) is stopped half way and given its old text back.
TEST_F(Files, AFileSizeLimitIsAFailureAndDoesNotKillTheProgram) {
  // Every host's program ignores SIGXFSZ, so that the limit shows as a failed write.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "written in place" : "replaced");
    const std::string earlier = in_place ? std::string(10000, 'x') : "earlier";
    std::vector<std::string> names = {"TALVEN.APP"};
    if (in_place) {
      put_hard_linked(dir, earlier);
      names.insert(names.begin(), "OTHER.APP");
    } else {
      dir.put("TALVEN.APP", earlier);
    }
    pc::HeadlessHost h;
    pc::Machine m(h);
    m.set_directory(dir.fd);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string told;
    const int status = pc::run_program(m, write_three_lines, &told);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(m.files().failure().has_value());
    EXPECT_EQ(m.files().failure()->error, EFBIG);
    EXPECT_EQ(told, std::string(in_place ? "TALVEN.APP was partly overwritten and then restored: "
                                         : "TALVEN.APP was not written: ") +
                        std::strerror(EFBIG));
    EXPECT_EQ(dir.get("TALVEN.APP"), earlier);
    EXPECT_EQ(dir.sorted_names(), names);
  }
  std::signal(SIGXFSZ, previous);
}

TEST_F(Files, TheOwnerAndGroupOfTheEarlierFileAreKeptWhereTheUserMaySetThem) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  dir.put("TALVEN.APP", "earlier");
  ASSERT_EQ(chown(dir.file("TALVEN.APP").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dir.file("TALVEN.APP").c_str(), 0640), 0);
  EXPECT_EQ(run(write_three_lines), 0);
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
  const struct stat st = dir.stat("TALVEN.APP");
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Runs write_three_lines in `dir` in a child process as an ordinary user (nobody, when the tests
// run as root) and returns its exit status.
int run_as_ordinary_user(const TempDir& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(99);
    pc::HeadlessHost h;
    pc::Machine m(h);
    m.set_directory(dir.fd);
    _exit(pc::run_program(m, write_three_lines));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FilesAsAnOrdinaryUser, WhatIsWrittenAndWhatIsLeftAlone) {
  enum class Old { none, file, hard_link, symbolic_link };
  struct Case {
    const char* what;
    Old old;
    mode_t file_mode;
    mode_t dir_mode;
    bool written;
  };
  const Case cases[] = {
      {"a private file keeps its mode", Old::file, 0600, 0700, true},
      {"a file with another hard link is written in place", Old::hard_link, 0644, 0700, true},
      {"a writable file in a read-only directory is written in place", Old::file, 0640, 0500, true},
      {"a read-only file is left alone", Old::file, 0444, 0700, false},
      {"a read-only file in a read-only directory is left alone", Old::file, 0444, 0500, false},
      {"nothing is made in a read-only directory", Old::none, 0, 0500, false},
      {"a symbolic link in a read-only directory is not written through", Old::symbolic_link, 0644, 0500, false},
  };
  const std::string earlier(10000, 'x');  // longer than the new file, which must not keep its tail
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> names;
    if (c.old == Old::file || c.old == Old::hard_link) {
      dir.put("TALVEN.APP", earlier);
      ASSERT_EQ(chmod(dir.file("TALVEN.APP").c_str(), c.file_mode), 0);
      names.emplace_back("TALVEN.APP");
    }
    if (c.old == Old::hard_link) {
      ASSERT_EQ(link(dir.file("TALVEN.APP").c_str(), dir.file("OTHER.APP").c_str()), 0);
      names.emplace_back("OTHER.APP");
    }
    if (c.old == Old::symbolic_link) {
      dir.put("target", earlier);
      ASSERT_EQ(chmod(dir.file("target").c_str(), c.file_mode), 0);
      ASSERT_EQ(symlink("target", dir.file("TALVEN.APP").c_str()), 0);
      names = {"TALVEN.APP", "target"};
    }
    std::sort(names.begin(), names.end());
    dir.give_to_nobody();
    ASSERT_EQ(chmod(dir.path.c_str(), c.dir_mode), 0);
    EXPECT_EQ(run_as_ordinary_user(dir), c.written ? 0 : 1);
    chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(dir.sorted_names(), names);
    if (c.old == Old::symbolic_link) {
      EXPECT_EQ(dir.get("target"), earlier);
      continue;
    }
    if (c.old == Old::none) continue;
    EXPECT_EQ(dir.get("TALVEN.APP"), c.written ? kThreeLines : earlier);
    const struct stat st = dir.stat("TALVEN.APP");
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    EXPECT_EQ(st.st_uid, geteuid() == 0 ? kNobody : geteuid());
    if (c.old == Old::hard_link) {
      EXPECT_EQ(dir.get("OTHER.APP"), dir.get("TALVEN.APP"));
      EXPECT_EQ(st.st_nlink, 2u);
    }
  }
}

// A file system on which one call fails (by name, or the Nth call: once, or from then on), or at
// whose Nth call the program is killed; which may lack unnamed files (O_TMPFILE), refuse to make
// files at all (as a read-only directory does), and hand each write only a few bytes.
struct TestFs : pc::FileSystem {
  std::string failing;
  int error = EIO;
  int fail_at = 0;       // the call (from 1) that fails; 0: none
  bool fail_on = false;  // and every call after it
  bool unnamed_files = true;
  bool new_files = true;
  std::size_t most_written = SIZE_MAX;  // bytes a write takes at most
  int kill_at = 0;  // the call (from 1) before which the process gets SIGKILL; 0: never
  int calls = 0;
  bool fail(const char* call) {
    ++calls;
    if (calls == kill_at) raise(SIGKILL);
    if (failing != call && !(fail_at > 0 && (calls == fail_at || (fail_on && calls > fail_at)))) return false;
    errno = error;
    return true;
  }
  int openat(int d, const char* p, int f, unsigned m) override {
    if (fail(std::strncmp(p, "/proc/", 6) == 0 ? "openat /proc" : "openat")) return -1;
    if (!unnamed_files && (f & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    if (!new_files && ((f & O_TMPFILE) == O_TMPFILE || (f & O_CREAT) != 0)) {
      errno = EACCES;
      return -1;
    }
    return pc::FileSystem::openat(d, p, f, m);
  }
  long pread(int fd, void* b, std::size_t n, long long at) override {
    return fail("read") ? -1 : pc::FileSystem::pread(fd, b, n, at);
  }
  long pwrite(int fd, const void* b, std::size_t n, long long at) override {
    return fail("write") ? -1 : pc::FileSystem::pwrite(fd, b, std::min(n, most_written), at);
  }
  int fallocate(int fd, int mode, long long at, long long n) override {
    return fail("fallocate") ? -1 : pc::FileSystem::fallocate(fd, mode, at, n);
  }
  int ftruncate(int fd, long long n) override { return fail("ftruncate") ? -1 : pc::FileSystem::ftruncate(fd, n); }
  int fsync(int fd) override { return fail("fsync") ? -1 : pc::FileSystem::fsync(fd); }
  int close(int fd) override {
    const bool failed = fail("close");
    const int r = pc::FileSystem::close(fd);
    return failed ? -1 : r;
  }
  int fchmod(int fd, unsigned m) override { return fail("fchmod") ? -1 : pc::FileSystem::fchmod(fd, m); }
  int fchown(int fd, unsigned o, unsigned g) override {
    return fail("fchown") ? -1 : pc::FileSystem::fchown(fd, o, g);
  }
  int flock(int fd, int op) override { return fail("flock") ? -1 : pc::FileSystem::flock(fd, op); }
  int linkat(int a, const char* b, int c, const char* d, int f) override {
    return fail("linkat") ? -1 : pc::FileSystem::linkat(a, b, c, d, f);
  }
  int renameat(int a, const char* b, int c, const char* d) override {
    return fail("renameat") ? -1 : pc::FileSystem::renameat(a, b, c, d);
  }
  int unlinkat(int d, const char* p, int f) override {
    return fail("unlinkat") ? -1 : pc::FileSystem::unlinkat(d, p, f);
  }
  int fstatat(int d, const char* p, struct stat* st, int f) override {
    return fail("fstatat") ? -1 : pc::FileSystem::fstatat(d, p, st, f);
  }
  int faccessat(int d, const char* p, int m, int f) override {
    return fail("faccessat") ? -1 : pc::FileSystem::faccessat(d, p, m, f);
  }
  long flistxattr(int fd, char* names, std::size_t n) override {
    return fail("flistxattr") ? -1 : pc::FileSystem::flistxattr(fd, names, n);
  }
  long fgetxattr(int fd, const char* name, void* v, std::size_t n) override {
    return fail("fgetxattr") ? -1 : pc::FileSystem::fgetxattr(fd, name, v, n);
  }
  int fsetxattr(int fd, const char* name, const void* v, std::size_t n, int f) override {
    return fail("fsetxattr") ? -1 : pc::FileSystem::fsetxattr(fd, name, v, n, f);
  }
};

// Runs write_three_lines in `dir` through `fs` in a child process, which `fs` may kill; whether
// it ran to its end (with status 0) rather than being killed.
bool run_in_child(const TempDir& dir, const TestFs& fs) {
  const pid_t pid = fork();
  if (pid == 0) {
    pc::HeadlessHost h;
    pc::Machine m(h);
    TestFs child = fs;
    m.set_directory(dir.fd);
    m.files().set_file_system(child);
    _exit(pc::run_program(m, write_three_lines));
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return true;
  }
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  return false;
}

// The start-up of the next program in `dir`, with nothing failing; its status.
int start_next(const TempDir& dir) {
  pc::HeadlessHost h;
  pc::Machine next(h);
  next.set_directory(dir.fd);
  return pc::run_program(next, [] {});
}

TEST_F(Files, EveryFailingCallLeavesTheEarlierFileAndNoTemporaryFile) {
  struct Fault {
    const char* call;
    int error;
    bool written;  // a failure the file is written despite
  };
  const Fault faults[] = {
      {"openat", EROFS, false},    {"openat", EACCES, false}, {"write", ENOSPC, false},
      {"write", EIO, false},       {"fsync", EIO, false},     {"close", EDQUOT, false},
      {"fchmod", EPERM, false},    {"linkat", ENOSPC, false}, {"renameat", EBUSY, false},
      {"faccessat", EACCES, false}, {"fchown", EPERM, true},  {"flock", ENOLCK, true},
      {"openat /proc", ENOENT, true}, {"flistxattr", EIO, true},
  };
  for (const bool unnamed_files : {true, false}) {
    for (const Fault& fault : faults) {
      if (!unnamed_files && std::strcmp(fault.call, "linkat") == 0) continue;  // no link is made
      SCOPED_TRACE(std::string(fault.call) + " " + std::strerror(fault.error) +
                   (unnamed_files ? "" : ", no unnamed files"));
      for (const std::string& name : dir.names()) unlink(dir.file(name).c_str());
      dir.put("TALVEN.APP", "earlier");
      pc::HeadlessHost h;
      pc::Machine m(h);
      TestFs fs;
      fs.failing = fault.call;
      fs.error = fault.error;
      fs.unnamed_files = unnamed_files;
      m.set_directory(dir.fd);
      m.files().set_file_system(fs);
      std::string told;
      const int status = pc::run_program(m, write_three_lines, &told);
      EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
      if (fault.written) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
        continue;
      }
      EXPECT_EQ(status, 1);
      EXPECT_EQ(told, "TALVEN.APP was not written: " + std::string(std::strerror(fault.error)));
      EXPECT_EQ(dir.get("TALVEN.APP"), "earlier");
    }
  }
}

// The program is killed before each call it makes to the file system in turn, and after the
// last: whenever it dies, TALVEN.APP is the earlier file or the new one, never a part of it, and
// once the next program has started nothing else is left in the directory.
TEST_F(Files, AProgramKilledAtAnyMomentLeavesTheOldFileOrTheNewAndNothingElse) {
  for (const bool unnamed_files : {true, false}) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(unnamed_files ? "" : "no unnamed files, ") + (earlier ? "an earlier file" : "no file"));
      int leftovers = 0;
      bool finished = false;
      for (int kill_at = 1; !finished && kill_at < 200; ++kill_at) {
        SCOPED_TRACE("killed before call " + std::to_string(kill_at));
        for (const std::string& name : dir.names()) unlink(dir.file(name).c_str());
        if (earlier) dir.put("TALVEN.APP", "earlier");
        TestFs fs;
        fs.unnamed_files = unnamed_files;
        fs.kill_at = kill_at;
        finished = run_in_child(dir, fs);
        const bool present = access(dir.file("TALVEN.APP").c_str(), F_OK) == 0;
        if (finished || !earlier) {
          if (finished || present) {
            EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
          }
        } else {
          const std::string now = dir.get("TALVEN.APP");
          EXPECT_TRUE(now == "earlier" || now == kThreeLines) << now;
        }
        const std::vector<std::string> expected =
            present ? std::vector<std::string>{"TALVEN.APP"} : std::vector<std::string>{};
        if (dir.sorted_names() != expected) ++leftovers;
        EXPECT_EQ(run([] {}), 0);  // the next program's start-up
        EXPECT_EQ(dir.sorted_names(), expected);
      }
      EXPECT_TRUE(finished);
      // An unnamed file has a name of its own only between its link and its rename.
      if (unnamed_files) {
        EXPECT_LE(leftovers, 1);
      }
    }
  }
}

TEST_F(Files, TheStartUpRemovesOnlyTemporaryFilesOfOursThatNobodyHolds) {
  dir.put(".TALVEN.APP.talven-0a1b2c3d.tmp", "stale");
  dir.put(".ELSE.TXT.talven-zz00zz00.tmp", "stale");
  dir.put(".TALVEN.APP.talven-held0000.tmp", "being written");
  dir.put(".TALVEN.APP.talven-short.tmp", "not ours");
  dir.put("TALVEN.APP.talven-0a1b2c3d.tmp", "not ours");
  dir.put(".TALVEN.APP.0a1b2c3d.tmp", "not ours");
  ASSERT_EQ(mkdir(dir.file(".DIR.talven-0a1b2c3d.tmp").c_str(), 0700), 0);
  const int held = open(dir.file(".TALVEN.APP.talven-held0000.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(run([] {}), 0);
  close(held);
  EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{".DIR.talven-0a1b2c3d.tmp", ".TALVEN.APP.0a1b2c3d.tmp",
                                                          ".TALVEN.APP.talven-held0000.tmp",
                                                          ".TALVEN.APP.talven-short.tmp",
                                                          "TALVEN.APP.talven-0a1b2c3d.tmp"}));
}

// A directory that cannot be read to its end is not taken for one without stale files: the
// user is told, and the application is written all the same. (readdir fails here on a
// descriptor that only names the directory.)
TEST_F(Files, ADirectoryThatCannotBeReadForStaleFilesIsToldAndTheFileIsStillWritten) {
  struct UnreadableListing : pc::FileSystem {
    int openat(int d, const char* p, int f, unsigned m) override {
      if (std::strcmp(p, ".") == 0 && (f & O_DIRECTORY) != 0) return ::openat(d, p, O_PATH | O_DIRECTORY | O_CLOEXEC);
      return pc::FileSystem::openat(d, p, f, m);
    }
  } fs;
  dir.put(".TALVEN.APP.talven-0a1b2c3d.tmp", "stale");
  machine.files().set_file_system(fs);
  EXPECT_EQ(run(write_three_lines), 0);
  EXPECT_EQ(message, std::string("the directory could not be read for the temporary files an earlier run left: ") +
                         std::strerror(EBADF));
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
  EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{".TALVEN.APP.talven-0a1b2c3d.tmp", "TALVEN.APP"}));
}

TEST_F(Files, AProgramThatEndsWhileWritingLeavesNothing) {
  // More than the stream keeps before it writes, so that the bytes have reached a file.
  for (const bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "written in place" : "replaced");
    for (const std::string& name : dir.names()) unlink(dir.file(name).c_str());
    dir.put("TALVEN.APP", "earlier");
    if (hard_linked) {
      ASSERT_EQ(link(dir.file("TALVEN.APP").c_str(), dir.file("OTHER.APP").c_str()), 0);
    }
    const int status = run([] {
      FileStream* f = open_file("TALVEN.APP", "wt");
      for (int i = 0; i < 1000; ++i) file_print(f, "half\n");
      throw pc::ProgramExit{143, ""};
    });
    EXPECT_EQ(status, 143);
    EXPECT_EQ(dir.get("TALVEN.APP"), "earlier");
    EXPECT_EQ(dir.names().size(), hard_linked ? 2u : 1u);
  }
}

// What a file written in place may hold after a failure, and whether the message says it.
enum class Held { new_text, not_written, restored, partly_new, unflushed };

Held what_was_told(int status, const std::string& told) {
  if (status == 0) return Held::new_text;
  const auto starts = [&](const std::string& head) { return told.rfind("TALVEN.APP " + head, 0) == 0; };
  if (starts("was not written: ")) return Held::not_written;
  if (starts("was partly overwritten and then restored: ")) return Held::restored;
  if (starts("holds part of the new text: ")) return Held::partly_new;
  if (starts("holds the new text, but it may not have reached the disk: ")) return Held::unflushed;
  ADD_FAILURE() << "told: " << told;
  return Held::not_written;
}

// Each call to the file system fails in turn, once or from then on, with every write taking a
// few bytes only (so that a write can fail half way): whatever fails, the file holds what the
// message says, and the next start leaves the old text or the new one and nothing else.
TEST_F(Files, EveryFailureInPlaceLeavesWhatTheMessageSays) {
  const std::vector<std::string> both = {"OTHER.APP", "TALVEN.APP"};
  for (const bool copy_allowed : {true, false}) {
    for (const std::string& old : {std::string("earlier"), std::string(100, 'x')}) {
      for (const bool fail_on : {false, true}) {
        SCOPED_TRACE(std::string(copy_allowed ? "" : "no file may be made, ") + std::to_string(old.size()) +
                     " bytes of old text, " + (fail_on ? "every call failing from the Nth" : "the Nth call failing"));
        std::set<Held> seen;
        bool finished = false;
        for (int at = 1; !finished && at < 400; ++at) {
          SCOPED_TRACE("call " + std::to_string(at));
          put_hard_linked(dir, old);
          pc::HeadlessHost h;
          pc::Machine m(h);
          TestFs fs;
          fs.fail_at = at;
          fs.fail_on = fail_on;
          fs.new_files = copy_allowed;
          fs.most_written = 7;
          m.set_directory(dir.fd);
          m.files().set_file_system(fs);
          std::string told;
          const int status = pc::run_program(m, write_three_lines, &told);
          finished = fs.calls < at;
          const Held held = what_was_told(status, told);
          seen.insert(held);
          const std::string now = dir.get("TALVEN.APP");
          EXPECT_EQ(dir.get("OTHER.APP"), now);
          switch (held) {
            case Held::new_text:
            case Held::unflushed: EXPECT_EQ(now, kThreeLines); break;
            case Held::not_written:
            case Held::restored: EXPECT_EQ(now, old); break;
            case Held::partly_new: EXPECT_TRUE(now != old && now != kThreeLines) << now; break;
          }
          // Where the old text is to come back at the next start, the message says so.
          const bool put_back = told.find("its old text is kept beside it") != std::string::npos ||
                                told.find("the next start puts the old text back") != std::string::npos;
          if (!copy_allowed) {
            EXPECT_FALSE(put_back);
          }
          EXPECT_EQ(start_next(dir), 0);
          EXPECT_EQ(dir.sorted_names(), both);
          if (put_back) {
            EXPECT_EQ(dir.get("TALVEN.APP"), old);
          } else {
            EXPECT_EQ(dir.get("TALVEN.APP"), now);
          }
          EXPECT_EQ(dir.get("OTHER.APP"), dir.get("TALVEN.APP"));
        }
        EXPECT_TRUE(finished);
        EXPECT_EQ(seen.count(Held::new_text), 1u);
        EXPECT_EQ(seen.count(Held::not_written), 1u);
        EXPECT_EQ(seen.count(Held::restored), fail_on ? 0u : 1u);
        EXPECT_EQ(seen.count(Held::partly_new), fail_on ? 1u : 0u);
        EXPECT_EQ(seen.count(Held::unflushed), fail_on ? 1u : 0u);
      }
    }
  }
}

// Killed before each call in turn while it writes a hard-linked file in a writable directory:
// the next start finds the old text or the new one, with its other name, and nothing else.
TEST_F(Files, AProgramKilledWhileWritingInPlaceLeavesTheOldTextOrTheNewForTheNextStart) {
  const std::string old(100, 'x');
  int mixed = 0;  // kills after which the file held part of each until the next start
  bool finished = false;
  for (int kill_at = 1; !finished && kill_at < 400; ++kill_at) {
    SCOPED_TRACE("killed before call " + std::to_string(kill_at));
    put_hard_linked(dir, old);
    TestFs fs;
    fs.kill_at = kill_at;
    fs.most_written = 7;
    finished = run_in_child(dir, fs);
    const std::string before = dir.get("TALVEN.APP");
    if (before != old && before != kThreeLines) ++mixed;
    EXPECT_EQ(start_next(dir), 0);
    const std::string now = dir.get("TALVEN.APP");
    EXPECT_TRUE(now == old || now == kThreeLines) << now;
    if (finished) {
      EXPECT_EQ(now, kThreeLines);
    }
    EXPECT_EQ(dir.get("OTHER.APP"), now);
    EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"OTHER.APP", "TALVEN.APP"}));
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(mixed, 0);
}

// What the start-up does with a copy of an old text that it finds unlocked.
TEST_F(Files, TheStartUpPutsACopyBackOnlyOverTheFileItWasMadeOf) {
  struct Case {
    const char* what;
    bool same_file;  // TALVEN.APP is the file the copy was made of
    bool gone;       // no file has the name
    bool held;       // a running program holds the copy locked
    const char* expected;
    std::vector<std::string> names;
  };
  const std::string copy_of = ".TALVEN.APP.talven-0a1b2c3d.";
  const Case cases[] = {
      {"the file it was made of", true, false, false, "old", {"OTHER.APP", "TALVEN.APP"}},
      {"a file that replaced it", false, false, false, "later", {"OTHER.APP", "TALVEN.APP"}},
      {"no file of the name", false, true, false, "old", {"OTHER.APP", "TALVEN.APP"}},
      {"a copy being made use of", true, false, true, "mixed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_hard_linked(dir, "mixed");
    struct stat st = dir.stat("TALVEN.APP");
    if (!c.same_file) {
      unlink(dir.file("TALVEN.APP").c_str());
      if (!c.gone) dir.put("TALVEN.APP", "later");
    }
    const std::string copy = copy_of + std::to_string(st.st_ino) + ".old";
    dir.put(copy, "old");
    const int held = open(dir.file(copy).c_str(), O_RDONLY);
    if (c.held) {
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    EXPECT_EQ(start_next(dir), 0);
    close(held);
    EXPECT_EQ(dir.get("TALVEN.APP"), c.expected);
    std::vector<std::string> names = c.names;
    if (names.empty()) names = {copy, "OTHER.APP", "TALVEN.APP"};
    EXPECT_EQ(dir.sorted_names(), names);
  }
}

// The old file's extended attributes, its ACL among them, and its set-group-ID bit go over to
// the file that replaces it.
TEST_F(Files, AReplacedFileKeepsItsExtendedAttributesItsAclAndItsMode) {
  dir.put("TALVEN.APP", "earlier");
  const std::string file = dir.file("TALVEN.APP");
  ASSERT_EQ(chmod(file.c_str(), 02664), 0);
  ASSERT_EQ(setxattr(file.c_str(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
  ASSERT_EQ(std::system(("setfacl -m u:65534:rw '" + file + "'").c_str()), 0);
  const auto attribute = [&](const char* name) {
    std::string value(256, '\0');
    const ssize_t n = getxattr(file.c_str(), name, value.data(), value.size());
    EXPECT_GE(n, 0) << name << ": " << std::strerror(errno);
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return value;
  };
  const std::string acl = attribute("system.posix_acl_access");
  const struct stat old = dir.stat("TALVEN.APP");
  EXPECT_EQ(run(write_three_lines), 0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
  const struct stat now = dir.stat("TALVEN.APP");
  EXPECT_NE(now.st_ino, old.st_ino);  // a new file, not the old one written over
  EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777);
  EXPECT_EQ(attribute("user.note"), "kept");
  EXPECT_EQ(attribute("system.posix_acl_access"), acl);
}

TEST_F(Files, AnAttributeThatCannotBeCopiedIsSaidAndTheFileWrittenAllTheSame) {
  dir.put("TALVEN.APP", "earlier");
  ASSERT_EQ(setxattr(dir.file("TALVEN.APP").c_str(), "user.note", "lost", 4, 0), 0) << std::strerror(errno);
  TestFs fs;
  fs.failing = "fsetxattr";
  fs.error = ENOTSUP;
  machine.files().set_file_system(fs);
  EXPECT_EQ(run(write_three_lines), 0);
  EXPECT_EQ(message, "TALVEN.APP was written without its extended attribute user.note: " +
                         std::string(std::strerror(ENOTSUP)));
  EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
}

// In a sticky directory (as /tmp) a writable file of someone else's cannot be renamed over, and
// is written in place; one of the user's own is replaced as anywhere else.
TEST(FilesAsAnOrdinaryUser, ASomeoneElsesFileInAStickyDirectoryIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a file another user's";
  for (const bool someone_elses : {true, false}) {
    SCOPED_TRACE(someone_elses ? "someone else's file" : "the user's own file");
    TempDir dir;
    dir.put("TALVEN.APP", std::string(10000, 'x'));
    ASSERT_EQ(chmod(dir.file("TALVEN.APP").c_str(), 0666), 0);
    if (!someone_elses) {
      ASSERT_EQ(chown(dir.file("TALVEN.APP").c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
    const struct stat old = dir.stat("TALVEN.APP");
    EXPECT_EQ(run_as_ordinary_user(dir), 0);
    EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
    const struct stat now = dir.stat("TALVEN.APP");
    EXPECT_EQ(now.st_ino == old.st_ino, someone_elses);
    EXPECT_EQ(now.st_uid, someone_elses ? 0u : kNobody);
  }
}

}  // namespace
