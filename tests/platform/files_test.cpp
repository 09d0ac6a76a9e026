// The application file's stream: text mode, written safely, every failure told and nothing lost.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

constexpr uid_t kNobody = 65534;

struct TempDir {
  std::string path;
  int fd = -1;
  TempDir() {
    char tmpl[] = "/tmp/talven-files-XXXXXX";
    path = mkdtemp(tmpl);
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  }
  ~TempDir() {
    close(fd);
    chmod(path.c_str(), 0700);
    std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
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
  EXPECT_FALSE(machine.file_failure().has_value());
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

TEST_F(Files, AFileSizeLimitIsAFailureAndDoesNotKillTheProgram) {
  // Every host's program ignores SIGXFSZ, so that the limit shows as a failed write.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  dir.put("TALVEN.APP", "earlier");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 10;
  setrlimit(RLIMIT_FSIZE, &small);
  const int status = run(write_three_lines);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(status, 1);
  ASSERT_TRUE(machine.file_failure().has_value());
  EXPECT_EQ(machine.file_failure()->error, EFBIG);
  EXPECT_EQ(dir.get("TALVEN.APP"), "earlier");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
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

// A file system on which one call fails, or at whose Nth call the program is killed, and which
// may lack unnamed files (O_TMPFILE).
struct TestFs : pc::FileSystem {
  std::string failing;
  int error = 0;
  bool unnamed_files = true;
  int kill_at = 0;  // the call (from 1) before which the process gets SIGKILL; 0: never
  int calls = 0;
  bool fail(const char* call) {
    if (++calls == kill_at) raise(SIGKILL);
    if (failing != call) return false;
    errno = error;
    return true;
  }
  int openat(int d, const char* p, int f, unsigned m) override {
    if (fail(std::strncmp(p, "/proc/", 6) == 0 ? "openat /proc" : "openat")) return -1;
    if (!unnamed_files && (f & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return pc::FileSystem::openat(d, p, f, m);
  }
  long write(int fd, const void* b, std::size_t n) override {
    return fail("write") ? -1 : pc::FileSystem::write(fd, b, n);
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
};

TEST_F(Files, EveryFailingCallLeavesTheEarlierFileAndNoTemporaryFile) {
  struct Fault {
    const char* call;
    int error;
    bool in_place;  // TALVEN.APP has a second name, so it is written in place
    bool written;   // a failure the file is written despite
  };
  const Fault faults[] = {
      {"openat", EROFS, false, false},    {"openat", EACCES, false, false}, {"write", ENOSPC, false, false},
      {"write", EIO, false, false},       {"fsync", EIO, false, false},     {"close", EDQUOT, false, false},
      {"fchmod", EPERM, false, false},    {"linkat", ENOSPC, false, false}, {"renameat", EBUSY, false, false},
      {"faccessat", EACCES, false, false}, {"write", ENOSPC, true, false},  {"ftruncate", EIO, true, false},
      {"fsync", EIO, true, false},        {"close", EDQUOT, true, false},   {"fchown", EPERM, false, true},
      {"flock", ENOLCK, false, true},     {"openat /proc", ENOENT, false, true},
  };
  for (const bool unnamed_files : {true, false}) {
    for (const Fault& fault : faults) {
      if (!unnamed_files && std::strcmp(fault.call, "linkat") == 0) continue;  // no link is made
      SCOPED_TRACE(std::string(fault.call) + " " + std::strerror(fault.error) + (fault.in_place ? " in place" : "") +
                   (unnamed_files ? "" : ", no unnamed files"));
      for (const std::string& name : dir.names()) unlink(dir.file(name).c_str());
      dir.put("TALVEN.APP", "earlier");
      std::vector<std::string> names = {"TALVEN.APP"};
      if (fault.in_place) {
        ASSERT_EQ(link(dir.file("TALVEN.APP").c_str(), dir.file("OTHER.APP").c_str()), 0);
        names.insert(names.begin(), "OTHER.APP");
      }
      pc::HeadlessHost h;
      pc::Machine m(h);
      TestFs fs;
      fs.failing = fault.call;
      fs.error = fault.error;
      fs.unnamed_files = unnamed_files;
      m.set_directory(dir.fd);
      m.set_file_system(fs);
      std::string told;
      const int status = pc::run_program(m, write_three_lines, &told);
      EXPECT_EQ(dir.sorted_names(), names);
      if (fault.written) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(dir.get("TALVEN.APP"), kThreeLines);
        continue;
      }
      EXPECT_EQ(status, 1);
      EXPECT_EQ(told, "TALVEN.APP was not written: " + std::string(std::strerror(fault.error)));
      if (!fault.in_place) {
        EXPECT_EQ(dir.get("TALVEN.APP"), "earlier");
      }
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
        const pid_t pid = fork();
        if (pid == 0) {
          pc::HeadlessHost h;
          pc::Machine m(h);
          TestFs fs;
          fs.unnamed_files = unnamed_files;
          fs.kill_at = kill_at;
          m.set_directory(dir.fd);
          m.set_file_system(fs);
          _exit(pc::run_program(m, write_three_lines));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        finished = WIFEXITED(status);
        if (finished) {
          EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
          EXPECT_EQ(WTERMSIG(status), SIGKILL);
        }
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
  machine.set_file_system(fs);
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

}  // namespace
