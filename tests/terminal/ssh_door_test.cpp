// The SSH door as an administrator opens it: OpenSSH's own sshd, on a loopback port with a
// host key of the test's own, given the drop-in the package ships (its Match block for the
// test's user, its ForceCommand this build's talven with a scratch inbox), and OpenSSH's ssh
// client on a pseudo terminal as the caller. A whole application played over it lands in the
// inbox byte for byte; a caller who breaks off leaves nothing.
//
// Real processes in real time: every wait is for something seen, with generous limits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/rig.h"
#include "tests/support/scratch.h"
#include "tests/support/vterm_screen.h"

namespace {

namespace fs = std::filesystem;
using termtest::VtermScreen;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPatience{90};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command to its end; its exit status.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port nobody listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// sshd with the shipped drop-in, for the test's own user and this build's talven.
class Sshd {
 public:
  explicit Sshd(const support::Scratch& dir) : inbox(dir.path / "inbox"), dir_(dir.path) {
    const fs::path host_key = dir_ / "host_key";
    client_key = (dir_ / "client_key").string();
    EXPECT_EQ(run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key.string()}), 0);
    EXPECT_EQ(run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", client_key}), 0);
    fs::copy_file(client_key + ".pub", dir_ / "authorized_keys");
    user = ::getpwuid(::getuid())->pw_name;

    // The drop-in as the package ships it, for this user and this build's talven.
    std::string drop_in = read_file(TALVEN_SSH_DROP_IN);
    const std::string shipped_user = "Match User talven", shipped_command = "ForceCommand talven --inbox /var/lib/talven-serve";
    EXPECT_NE(drop_in.find(shipped_user), std::string::npos) << drop_in;
    EXPECT_NE(drop_in.find(shipped_command), std::string::npos) << drop_in;
    drop_in.replace(drop_in.find(shipped_user), shipped_user.size(), "Match User " + user);
    drop_in.replace(drop_in.find(shipped_command), shipped_command.size(),
                    "ForceCommand " + testprog::shell_command(TALVEN_BINARY, {"--inbox", inbox.string()}));

    port = free_port();
    std::ofstream(dir_ / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << host_key.string()
                                         << "\nPidFile " << (dir_ / "sshd.pid").string() << "\nAuthorizedKeysFile "
                                         << (dir_ / "authorized_keys").string()
                                         << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                            "LogLevel ERROR\n"
                                         << drop_in;
    // sshd run by root keeps its unprivileged part in this folder, which its service makes.
    if (::getuid() == 0) ::mkdir("/run/sshd", 0755);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open((dir_ / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").c_str(), nullptr);
      ::_exit(127);
    }
    const auto until = Clock::now() + kPatience;
    while (!accepts(port) && Clock::now() < until && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Sshd() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string log() const { return read_file(dir_ / "sshd.log"); }

  fs::path inbox;
  std::string client_key, user;
  int port = 0;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// OpenSSH's client on a pseudo terminal of 80x25: the caller.
class Caller {
 public:
  explicit Caller(const Sshd& sshd) : screen_(25, 80) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      const std::string port = std::to_string(sshd.port);
      ::execlp("ssh", "ssh", "-F", "/dev/null", "-tt", "-p", port.c_str(), "-i", sshd.client_key.c_str(), "-o",
               "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
               "LogLevel=ERROR", "-l", sshd.user.c_str(), "127.0.0.1", nullptr);
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Caller() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  bool wait_for(const std::function<bool(const VtermScreen&)>& seen) {
    const auto until = Clock::now() + kPatience;
    while (!seen(screen_)) {
      if (Clock::now() > until || !pump()) return false;
    }
    return true;
  }
  void type(std::string_view keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The client's exit status once the session is over, or -1.
  int wait_exit() {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      pump();
    }
    return -1;
  }
  const VtermScreen& screen() const { return screen_; }
  pid_t pid() const { return pid_; }

 private:
  bool pump() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 50) < 0) return false;
    char buffer[65536];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
      screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return true;
  }

  VtermScreen screen_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

bool row_has(const VtermScreen& s, int row, std::string_view text) { return s.text(row).find(text) != std::string::npos; }
bool banner_shown(const VtermScreen& s) { return row_has(s, 24, "-x- sLiRP tHiS tALvEN -x-"); }
bool form_shown(const VtermScreen& s) { return row_has(s, 2, "Handle:"); }

// From the login through the banner to the form's first field.
testing::AssertionResult to_the_form(Caller& caller, const Sshd& sshd) {
  if (!caller.wait_for(banner_shown)) {
    return testing::AssertionFailure() << "no banner\n" << caller.screen().all_text() << sshd.log();
  }
  caller.type("x");
  if (!caller.wait_for(form_shown)) return testing::AssertionFailure() << "no form\n" << caller.screen().all_text();
  return testing::AssertionSuccess();
}

TEST(SshDoor, AWholeApplicationOverSshLandsInTheInboxByteForByte) {
  support::Scratch dir("talven-ssh");
  Sshd sshd(dir);
  ASSERT_TRUE(accepts(sshd.port)) << sshd.log();
  {
    Caller caller(sshd);
    ASSERT_TRUE(to_the_form(caller, sshd));
    caller.type("drell\rDV\rdrell@example.org\r\r\r\r\r\r\rnbecause\r\r\r\r\r");
    EXPECT_EQ(caller.wait_exit(), 0) << caller.screen().all_text() << sshd.log();
  }
  const std::vector<std::string> names = names_in(sshd.inbox);
  ASSERT_EQ(names.size(), 1u) << sshd.log();
  EXPECT_TRUE(names[0].ends_with("-drell.app")) << names[0];
  std::array<std::string, 16> answers{};
  answers[0] = "drell";
  answers[1] = "DV";
  answers[2] = "drell@example.org";
  answers[11] = "because";
  EXPECT_EQ(read_file(sshd.inbox / names[0]), show_test::expected_application(answers));
  EXPECT_EQ(fs::status(sshd.inbox / names[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(sshd.inbox).permissions(), fs::perms::owner_all);
}

TEST(SshDoor, ACallerWhoHangsUpLeavesNothing) {
  support::Scratch dir("talven-ssh");
  Sshd sshd(dir);
  ASSERT_TRUE(accepts(sshd.port)) << sshd.log();
  {
    Caller caller(sshd);
    ASSERT_TRUE(to_the_form(caller, sshd));
    caller.type("drell\rDV\r");
    ASSERT_TRUE(caller.wait_for([](const VtermScreen& s) { return row_has(s, 3, "drell"); }));
    ::kill(caller.pid(), SIGKILL);  // the line drops
  }
  // The door's show ends on the hang-up and removes its private folder.
  const auto until = Clock::now() + kPatience;
  while (!names_in(sshd.inbox).empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(names_in(sshd.inbox).empty()) << testing::PrintToString(names_in(sshd.inbox)) << sshd.log();
}

}  // namespace
