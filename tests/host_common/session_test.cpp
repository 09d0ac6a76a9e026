// A run as a host's main program makes it: the exit status whichever way the program ends, and
// what is told afterwards and how.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <ostream>
#include <string>

#include "hosts/common/session.h"
#include "platform/headless_host.h"
#include "platform/machine.h"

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

}  // namespace
