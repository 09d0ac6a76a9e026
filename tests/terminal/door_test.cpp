// The door's line for the group: `talven --inbox DIR` run as a board or OpenSSH runs it, the
// whole show on piped keys in a process of its own, with the line that would go to syslog
// taken by the test instead. One line per caller, with the caller's address as the environment
// gives it (and never a second line, whatever the address holds); the address never in the
// application, nor the line on the caller's standard error.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/terminal/app.h"
#include "show/show.h"
#include "tests/support/rig.h"
#include "tests/support/scratch.h"
#include "tests/support/spawn.h"

namespace {

namespace fs = std::filesystem;

// The banner's key, handle, acronym, e-mail, three affiliations, three references, N at the
// BBS question, five essay lines.
constexpr char kKeys[] = " Vortex\nVTX\nvortex@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n";

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What the headless host's show writes for the same keys.
std::string headless_application() {
  show_test::Rig rig;
  rig.host.type_when_asked(kKeys);
  EXPECT_EQ(rig.run(run_show), 0) << rig.message;
  return rig.application_file().value_or("(none)");
}

struct DoorRun {
  int status = -1;
  std::vector<std::string> lines;  // what the door logged, a line each
  std::string err;                 // the caller's standard error
};

// The door in a process of its own: the environment given (a null value: unset), `keys` on
// standard input, standard output to /dev/null.
DoorRun run_door(const fs::path& inbox, const char* ssh_connection, const char* remote_host, const std::string& keys) {
  int in[2], log[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(log, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const auto before = [&] {
    const auto set = [](const char* name, const char* value) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("SSH_CONNECTION", ssh_connection);
    set("REMOTE_HOST", remote_host);
    // The parent's ends: the keys end when the parent closes its own.
    ::close(in[1]);
    ::close(log[0]);
    ::close(err[0]);
    ::dup2(in[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
  };
  const int log_fd = log[1];
  const std::string dir = inbox.string();
  const pid_t pid = termtest::spawn({"talven"}, err[1], before, [&] {
    char name[] = "talven";
    char* argv[] = {name, nullptr};
    return term::run_talven(1, argv, run_show, dir, [log_fd](const std::string& line) {
      const std::string text = line + "\n";
      (void)!::write(log_fd, text.data(), text.size());
    });
  });
  ::close(in[0]);
  ::close(log[1]);
  ::close(err[1]);
  EXPECT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ::close(in[1]);
  DoorRun run;
  std::istringstream logged(read_all(log[0]));
  for (std::string line; std::getline(logged, line);) run.lines.push_back(line);
  run.err = read_all(err[0]);
  ::close(log[0]);
  ::close(err[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> applications_in(const fs::path& inbox) {
  std::vector<std::string> names;
  if (!fs::is_directory(inbox)) return names;
  for (const auto& entry : fs::directory_iterator(inbox)) names.push_back(entry.path().filename().string());
  return names;
}

struct Case {
  const char* what;
  const char* ssh_connection;
  const char* remote_host;
  std::string keys;
  bool inbox_is_a_file;
  // The line, up to the name of the file written (which follows when `written`).
  std::string line;
  bool written;
};

TEST(DoorLog, OneLinePerCallerWithTheAddressTheEnvironmentGivesAndNeverInTheFile) {
  const std::string application = headless_application();
  const std::string ssh = "203.0.113.7 50022 192.0.2.1 22";
  const std::vector<Case> cases = {
      {"over SSH: SSH_CONNECTION's first word, before REMOTE_HOST", ssh.c_str(), "bbs.example.org", kKeys, false,
       "door caller 203.0.113.7 ended with status 0: file written ", true},
      {"a board's door: REMOTE_HOST", nullptr, "bbs.example.org", kKeys, false,
       "door caller bbs.example.org ended with status 0: file written ", true},
      {"no address given", nullptr, nullptr, kKeys, false, "door caller ? ended with status 0: file written ", true},
      {"an address that would start a line of its own", "203.0.113.7\n<14>forged: line 22", nullptr, kKeys, false,
       "door caller 203.0.113.7??14?forged: ended with status 0: file written ", true},
      {"a caller who breaks off", ssh.c_str(), nullptr, " Vortex\nVTX\n", false,
       "door caller 203.0.113.7 ended with status ", false},
      {"an inbox that cannot be opened", ssh.c_str(), nullptr, kKeys, true,
       "door caller 203.0.113.7 not taken: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::Scratch scratch("talven-door-log");
    const fs::path inbox = scratch.path / "inbox";
    if (c.inbox_is_a_file) std::ofstream(inbox) << "not a folder";
    const DoorRun run = run_door(inbox, c.ssh_connection, c.remote_host, c.keys);
    ASSERT_EQ(run.lines.size(), 1u) << testing::PrintToString(run.lines);
    const std::string& line = run.lines[0];
    EXPECT_TRUE(line.starts_with(c.line)) << line;
    EXPECT_EQ(run.err.find("door caller"), std::string::npos) << run.err;
    const std::vector<std::string> names = applications_in(inbox);
    if (c.written) {
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
      EXPECT_EQ(line, c.line + names[0]);
      const std::string bytes = read_file(inbox / names[0]);
      EXPECT_EQ(bytes, application);
      for (const char* address : {"203.0.113.7", "bbs.example.org"}) {
        EXPECT_EQ(bytes.find(address), std::string::npos) << address;
      }
    } else if (c.inbox_is_a_file) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(read_file(inbox), "not a folder");
    } else {
      EXPECT_NE(run.status, 0);
      EXPECT_TRUE(line.ends_with(": nothing written")) << line;
      EXPECT_TRUE(names.empty()) << testing::PrintToString(names);
    }
  }
}

}  // namespace
