// talven-serve's command line as a table: what each option sets, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/serve/server.h"

namespace {

struct Case {
  std::vector<std::string> args;
  int status;  // -1: the server goes on
  std::string host = "127.0.0.1";
  int port = 2323;
  std::string inbox = "./inbox";
  int max_callers = 64;
  double idle = 300;
  bool prompt = true;
};

const Case kCases[] = {
    {{}, -1},
    {{"--listen", "0.0.0.0:23"}, -1, "0.0.0.0", 23},
    {{"--listen", "[::1]:0"}, -1, "::1", 0},
    {{"--inbox", "/srv/apps", "--max-callers", "200", "--idle-timeout", "0.5"}, -1, "127.0.0.1", 2323, "/srv/apps", 200, 0.5},
    {{"--no-prompt"}, -1, "127.0.0.1", 2323, "./inbox", 64, 300, false},
    {{"--no-prompt=yes"}, 2},
    {{"--listen", "127.0.0.1"}, 2},
    {{"--listen", ":2323"}, 2},
    {{"--listen", "127.0.0.1:70000"}, 2},
    {{"--listen", "127.0.0.1:23x"}, 2},
    {{"--max-callers", "0"}, 2},
    {{"--max-callers", "many"}, 2},
    {{"--idle-timeout", "0"}, 2},
    {{"--idle-timeout", "-3"}, 2},
    {{"--inbox", ""}, 2},
    {{"--frobnicate"}, 2},
    {{"extra"}, 2},
    {{"--help"}, 0},
    {{"--version"}, 0},
};

TEST(ServeOptions, EachSetsOrRefuses) {
  for (const Case& c : kCases) {
    std::string shown = "talven-serve";
    std::vector<std::string> words = {"talven-serve"};
    for (const std::string& a : c.args) {
      words.push_back(a);
      shown += " " + a;
    }
    SCOPED_TRACE(shown);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    serve::ServerOptions options;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = serve::parse_options(static_cast<int>(words.size()), argv.data(), options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    if (status == 2) {
      EXPECT_NE(err.find("usage: talven-serve"), std::string::npos) << err;
    }
    if (status == 0) {
      EXPECT_NE(out.find("talven-serve"), std::string::npos) << out;
    }
    if (status != -1) continue;
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.inbox, c.inbox);
    EXPECT_EQ(options.max_callers, c.max_callers);
    EXPECT_DOUBLE_EQ(options.idle_timeout_s, c.idle);
    EXPECT_EQ(options.prompt, c.prompt);
  }
}

}  // namespace
