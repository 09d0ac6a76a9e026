// A run as a host's main program makes it: the exit status whichever way the program ends, and
// what is told afterwards and how.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <ostream>
#include <string>

#include "hosts/common/session.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "tests/support/scratch.h"

namespace {

struct Ending {
  const char* name;
  void (*program)();
  int status;
  const char* told;  // on standard error, after the show
  bool internal_error;
};
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

const Ending kEndings[] = {
    {"RunsToItsEnd", [] {}, 0, "", false},
    {"EndedByTheHost", [] { throw pc::ProgramExit{143, "the window was closed"}; }, 143,
     "talven: the window was closed\n", false},
    {"EndedQuietly", [] { throw pc::ProgramExit{130, ""}; }, 130, "", false},
    {"InternalError", [] { throw std::runtime_error("the font is missing"); }, 70,
     "talven: internal error: the font is missing\n", true},
    {"SomethingElseThrown", [] { throw 42; }, 70, "talven: internal error\n", true},
};

class Session : public testing::TestWithParam<Ending> {};

TEST_P(Session, TellsTheEndingAndGivesItsStatus) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
  pc::HeadlessHost host;
  pc::Machine machine(host);
  hostcore::Session session("talven", pipe_fds[1]);
  EXPECT_EQ(session.run(machine, GetParam().program), GetParam().status);
  EXPECT_EQ(session.internal_error(), GetParam().internal_error);
  EXPECT_EQ(session.end(), GetParam().status);
  char buffer[256];
  const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), GetParam().told);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Endings, Session, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// What a run tells on `fd` (a pipe read afterwards), with `setup` applied to the machine first.
std::string told_by(void (*program)(), int& status, int dirfd = AT_FDCWD) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_NONBLOCK) != 0) return "no pipe";
  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.set_directory(dirfd);
  machine.redirect_stdout(hostcore::write_stdout);
  hostcore::Session session("talven", pipe_fds[1]);
  session.run(machine, program);
  status = session.end();
  char buffer[512];
  const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Ended after the file was complete: the status is the ending's, and the file is said to stand.
// Ended while it was still open: it was not written, and nothing more is said.
TEST(Session, AnEndAfterTheFileWasWrittenSaysItWasWritten) {
  const support::Scratch scratch("talven-session");
  const int dir = scratch.fd;
  int status = 0;
  EXPECT_EQ(told_by(
                [] {
                  file_print(open_file("TALVEN.APP", "wt"), "Handle : x\n");
                  close_all_files();
                  throw pc::ProgramExit{143, "ended by SIGTERM"};
                },
                status, dir),
            "talven: ended by SIGTERM; TALVEN.APP was written before the program was ended\n");
  EXPECT_EQ(status, 143);
  EXPECT_EQ(told_by(
                [] {
                  file_print(open_file("OTHER.APP", "wt"), "Handle : x\n");
                  throw pc::ProgramExit{143, "ended by SIGTERM"};
                },
                status, dir),
            "talven: ended by SIGTERM\n");
  EXPECT_EQ(::faccessat(dir, "OTHER.APP", F_OK, 0), -1);
}

// Standard output that cannot take the farewell lines: said on standard error, the status kept.
TEST(Session, AFailedWriteToStandardOutputIsTold) {
  struct Case {
    const char* name;
    int error;
  };
  const auto sigpipe = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : {Case{"/dev/full", ENOSPC}, Case{"a pipe nobody reads", EPIPE}}) {
    int out = -1;
    int reader_gone[2] = {-1, -1};
    if (c.error == ENOSPC) {
      out = ::open("/dev/full", O_WRONLY);
    } else {
      ASSERT_EQ(::pipe(reader_gone), 0);
      ::close(reader_gone[0]);
      out = reader_gone[1];
    }
    ASSERT_GE(out, 0) << c.name;
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(out, STDOUT_FILENO);
    int status = -1;
    const std::string told = told_by([] { print_stdout("oh yeah\r\n"); }, status);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(out);
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(told, std::string("talven: the farewell lines could not be written to standard output: ") +
                        std::strerror(c.error) + "\n")
        << c.name;
    EXPECT_EQ(hostcore::stdout_error(), 0) << "told once";
  }
  std::signal(SIGPIPE, sigpipe);
}

}  // namespace
