// The application file's stream: text mode, written safely, every failure told and nothing lost.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(Files, PermissionsAreHonouredForOrdinaryUsers) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  dir.put("TALVEN.APP", "read only");
  chmod(dir.file("TALVEN.APP").c_str(), 0444);
  EXPECT_EQ(run(write_three_lines), 1);
  EXPECT_EQ(dir.get("TALVEN.APP"), "read only");
  unlink(dir.file("TALVEN.APP").c_str());
  chmod(dir.path.c_str(), 0555);
  EXPECT_EQ(run(write_three_lines), 1);
  EXPECT_EQ(machine.file_failure()->error, EACCES);
  chmod(dir.path.c_str(), 0755);
  EXPECT_TRUE(dir.names().empty());
}

// A file system on which one call fails.
struct FailingFs : pc::FileSystem {
  std::string failing;
  int error = 0;
  bool fail(const char* call) {
    if (failing != call) return false;
    errno = error;
    return true;
  }
  int openat(int d, const char* p, int f, unsigned m) override {
    return (f & O_CREAT) != 0 && fail("openat") ? -1 : pc::FileSystem::openat(d, p, f, m);
  }
  long write(int fd, const void* b, std::size_t n) override {
    return fail("write") ? -1 : pc::FileSystem::write(fd, b, n);
  }
  int fsync(int fd) override { return fail("fsync") ? -1 : pc::FileSystem::fsync(fd); }
  int close(int fd) override {
    const int r = pc::FileSystem::close(fd);
    return fail("close") ? -1 : r;
  }
  int renameat(int a, const char* b, int c, const char* d) override {
    return fail("renameat") ? -1 : pc::FileSystem::renameat(a, b, c, d);
  }
  int faccessat(int d, const char* p, int m, int f) override {
    return fail("faccessat") ? -1 : pc::FileSystem::faccessat(d, p, m, f);
  }
};

TEST_F(Files, EveryFailingCallLeavesTheEarlierFileAndNoTemporaryFile) {
  const std::vector<std::pair<std::string, int>> faults = {
      {"openat", EROFS},  {"openat", EACCES}, {"write", ENOSPC},    {"write", EIO},
      {"fsync", EIO},     {"close", EDQUOT},  {"renameat", EBUSY}, {"faccessat", EACCES},
  };
  for (const auto& [call, error] : faults) {
    SCOPED_TRACE(call + " " + std::strerror(error));
    dir.put("TALVEN.APP", "earlier");
    pc::HeadlessHost h;
    pc::Machine m(h);
    FailingFs fs;
    fs.failing = call;
    fs.error = error;
    m.set_directory(dir.fd);
    m.set_file_system(fs);
    std::string told;
    EXPECT_EQ(pc::run_program(m, write_three_lines, &told), 1);
    EXPECT_EQ(told, "TALVEN.APP was not written: " + std::string(std::strerror(error)));
    EXPECT_EQ(dir.get("TALVEN.APP"), "earlier");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
  }
}

TEST_F(Files, AProgramThatEndsWhileWritingLeavesNothing) {
  dir.put("TALVEN.APP", "earlier");
  const int status = run([] {
    FileStream* f = open_file("TALVEN.APP", "wt");
    file_print(f, "half\n");
    throw pc::ProgramExit{143, ""};
  });
  EXPECT_EQ(status, 143);
  EXPECT_EQ(dir.get("TALVEN.APP"), "earlier");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"TALVEN.APP"});
}

}  // namespace
