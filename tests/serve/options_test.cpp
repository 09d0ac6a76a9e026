// talven-serve's command line as a table: what each option sets, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/serve/server.h"

namespace {

// The initializers are the values expected when an option is not given. Rows fill the members by
// position, so a row that changes a late one must spell out all before it, as the --no-prompt row
// does to reach prompt; a new member belongs at the end, or the existing rows shift.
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

// A value may follow its option as the next word or after an equals sign. The brackets around an
// IPv6 address are not part of the host: "[::1]:0" gives host "::1" and port 0.
const Case kCases[] = {
    {{}, -1},
    {{"--listen", "0.0.0.0:23"}, -1, "0.0.0.0", 23},
    {{"--listen", "[::1]:0"}, -1, "::1", 0},
    {{"--listen=[::1]:0"}, -1, "::1", 0},
    {{"--inbox", "/srv/apps", "--max-callers", "200", "--idle-timeout", "0.5"}, -1, "127.0.0.1", 2323, "/srv/apps", 200, 0.5},
    {{"--no-prompt"}, -1, "127.0.0.1", 2323, "./inbox", 64, 300, false},
    {{"--help"}, 0},
    {{"--version"}, 0},
};

// A wrong command line, and the line that says what is wrong with it.
struct Refused {
  // The text expected between "talven-serve: " and the end of that line, to the letter.
  std::vector<std::string> args;
  std::string said;
};

// The numeric limits are tried just outside: 0 and 10001 for a range of 1 to 10000. In the last
// row the stray word wins over the --help after it, so the status is 2 and no help is printed.
const Refused kRefused[] = {
    {{"--no-prompt=yes"}, "option '--no-prompt' takes no argument"},
    {{"--notify="}, "--notify wants a program, not ''"},
    {{"--listen", "127.0.0.1"}, "--listen wants ADDR:PORT, not '127.0.0.1'"},
    {{"--listen", ":2323"}, "--listen wants ADDR:PORT, not ':2323'"},
    {{"--listen", "127.0.0.1:70000"}, "--listen wants ADDR:PORT, not '127.0.0.1:70000'"},
    {{"--listen", "127.0.0.1:23x"}, "--listen wants ADDR:PORT, not '127.0.0.1:23x'"},
    {{"--listen"}, "option '--listen' requires an argument"},
    {{"--max-callers", "0"}, "--max-callers wants 1 to 10000, not '0'"},
    {{"--max-callers", "10001"}, "--max-callers wants 1 to 10000, not '10001'"},
    {{"--max-callers", "many"}, "--max-callers wants 1 to 10000, not 'many'"},
    {{"--workers", "0"}, "--workers wants 1 to 1024, not '0'"},
    {{"--workers", "1025"}, "--workers wants 1 to 1024, not '1025'"},
    {{"--idle-timeout", "0"}, "--idle-timeout wants a number of seconds, not '0'"},
    {{"--idle-timeout", "-3"}, "--idle-timeout wants a number of seconds, not '-3'"},
    {{"--inbox", ""}, "--inbox wants a folder, not ''"},
    {{"--http", "8080"}, "--http wants ADDR:PORT, not '8080'"},
    {{"--site", ""}, "--site wants a folder, not ''"},
    {{"--trusted-proxy", "proxy.example"}, "--trusted-proxy wants a numeric address, not 'proxy.example'"},
    {{"--frobnicate"}, "unknown option '--frobnicate'"},
    {{"-x"}, "unknown option '-x'"},
    {{"extra"}, "unexpected argument 'extra'"},
    {{"--no-prompt", "extra", "--help"}, "unexpected argument 'extra'"},
};

struct Outcome {
  int status;
  std::string out, err;
};

// Takes the arguments without the program's name, which it puts in front, and leaves the parsed
// values in the caller's options.
Outcome parse(const std::vector<std::string>& args, serve::ServerOptions& options) {
  std::vector<std::string> words = {"talven-serve"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // By reference, so that each pointer leads into the string held in words and not into a copy
  // gone after the step. From here on words must not change, or the pointers would dangle.
  for (std::string& w : words) argv.push_back(w.data());
  // As in main, a null pointer ends argv and is not counted: argc comes from words.size().
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome r;
  r.status = serve::parse_options(static_cast<int>(words.size()), argv.data(), options);
  // Both captures are ended before returning, since GoogleTest allows one capture of a stream at a
  // time and the next row starts new ones.
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// Joined with spaces and not quoted, so an empty argument shows only as an extra space.
std::string shown(const std::vector<std::string>& args) {
  std::string line = "talven-serve";
  for (const std::string& a : args) line += " " + a;
  return line;
}

TEST(ServeOptions, EachSetsOrRefuses) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(shown(c.args));
    // Fresh for every row, so that nothing set by an earlier row can pass for a default.
    serve::ServerOptions options;
    const Outcome r = parse(c.args, options);
    EXPECT_EQ(r.status, c.status);
    if (r.status == 0) {
      EXPECT_NE(r.out.find("talven-serve"), std::string::npos) << r.out;
    }
    // After --help or --version only the status and the output count; the row's option values are
    // not compared.
    if (r.status != -1) continue;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.inbox, c.inbox);
    EXPECT_EQ(options.max_callers, c.max_callers);
    EXPECT_DOUBLE_EQ(options.idle_timeout_s, c.idle);
    EXPECT_EQ(options.prompt, c.prompt);
  }
}

TEST(ServeOptions, TheWebDoorIsOffUntilAskedForAndTakesEveryTrustedProxy) {
  serve::ServerOptions options;
  // An empty command line leaves http_host empty, which is how the web door being off shows. The
  // same object then goes through the second parse.
  EXPECT_EQ(parse({}, options).status, -1);
  EXPECT_EQ(options.http_host, "");
  const Outcome r = parse({"--http", "[::]:8080", "--site", "/srv/site", "--trusted-proxy", "127.0.0.1",
                           "--trusted-proxy", "::1"},
                          options);
  EXPECT_EQ(r.status, -1) << r.err;
  EXPECT_EQ(options.http_host, "::");
  EXPECT_EQ(options.http_port, 8080);
  EXPECT_EQ(options.site, "/srv/site");
  // A repeated --trusted-proxy adds to the list, in the order given, and does not replace the one
  // before.
  EXPECT_EQ(options.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

// As talven says it: the program's name and what is wrong, the usage line, where to look.
TEST(ServeOptions, AWrongCommandLineIsToldAsTalvenTellsIt) {
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(shown(c.args));
    serve::ServerOptions options;
    const Outcome r = parse(c.args, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The newline and usage text straight after the message prove that it ends there, which a
    // search for the message alone would not.
    EXPECT_TRUE(r.err.starts_with("talven-serve: " + c.said + "\nUsage: talven-serve [--listen ADDR:PORT]")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'talven-serve --help' for more information.\n")) << r.err;
  }
}

TEST(ServeOptions, HelpSaysTheOptionsTheSignalsAndTheStatuses) {
  serve::ServerOptions options;
  const Outcome r = parse({"--help"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: talven-serve [--listen ADDR:PORT]")) << r.out;
  // A leading newline ties a part to the start of a line: "\n  2 " matches the entry for status 2,
  // not a 2 elsewhere in the text.
  for (const char* part : {"\n\nA telnet board", "\nOptions:\n", "  --max-callers N", "  --notify CMD", "\nSignals:\n", "\nExit status:\n",
                           "\n  2 "}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // Within a terminal's 80 columns.
  std::size_t at = 0;
  // Here at is where a line starts and end is its newline, so end - at is the length without the
  // newline: 80 passes, 81 fails.
  for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 80u) << r.out.substr(at, end - at);
  }
}

}  // namespace
