// Both programs' command lines, run as a shell would run them: the exit status, and what goes
// to standard output and what to standard error.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test in a scratch directory of its own, where a show that got started would write.
struct Options : testing::Test {
  support::Scratch scratch{"talven-options"};
  const fs::path work = scratch.path;

  // Runs `binary` as `name` with `args`, standard input from /dev/null and no display. `out_to`
  // names standard output's file when not the capture file (/dev/full: a write that fails).
  Outcome run(const char* binary, const char* name, const std::vector<const char*>& args, const char* out_to = nullptr) {
    const fs::path out_path = work / "stdout", err_path = work / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = out_to != nullptr ? ::open(out_to, O_WRONLY)
                                        : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::alarm(60);  // a run that hangs fails instead of holding up the tests after it
      testprog::exec_program(binary, name, std::vector<std::string>(args.begin(), args.end()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    if (out_to == nullptr) r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }
};

struct Case {
  const char* what;
  std::vector<const char*> args;
  int status;
  std::string out;  // the start of standard output; empty: nothing may be written there
  std::string err;  // a line standard error must hold; empty: nothing may be written there
};

// What every wrong command line ends with on standard error.
std::string usage(const std::string& name) {
  return "Usage: " + name + (name == "talven" ? " [--cp437] [--inbox DIR] | --help | --version\n" : " [--help | --version]\n");
}

void check_cases(Options& t, const char* binary, const std::string& name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(name + ": " + c.what);
    const Outcome r = t.run(binary, name.c_str(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    if (c.status == 2) {
      EXPECT_NE(r.err.find(usage(name)), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(t.work / "TALVEN.APP"));
  }
}

// The cases both programs share: help and version on standard output, every wrong option on
// standard error with the usage line.
std::vector<Case> common_cases(const std::string& name) {
  const std::string version = name + " " + TALVEN_VERSION + "\n";
  return {
      {"--help", {"--help"}, 0, usage(name) + "\n", ""},
      {"-h", {"-h"}, 0, usage(name) + "\n", ""},
      {"--version", {"--version"}, 0, version, ""},
      {"-V", {"-V"}, 0, version, ""},
      {"help wins over version", {"--version", "--help"}, 0, usage(name), ""},
      {"unknown long option", {"--bogus"}, 2, "", name + ": unknown option '--bogus'\n"},
      {"unknown short option", {"-x"}, 2, "", name + ": unknown option '-x'\n"},
      {"unknown option after a good one", {"-hx"}, 2, "", name + ": unknown option '-x'\n"},
      {"argument to a flag", {"--version=2"}, 2, "", name + ": option '--version' takes no argument\n"},
      {"the wrong option first", {"--bogus", "--help"}, 2, "", name + ": unknown option '--bogus'\n"},
  };
}

TEST_F(Options, Talven) {
  std::vector<Case> cases = common_cases("talven");
  cases.push_back({"an argument", {"extra"}, 2, "", "talven: unexpected argument 'extra'\n"});
  cases.push_back({"an argument after --help", {"--help", "extra"}, 2, "", "talven: unexpected argument 'extra'\n"});
  cases.push_back({"an option after an argument", {"extra", "--help"}, 2, "", "talven: unexpected argument 'extra'\n"});
  // Only "--": no option at all, so the show runs, here on the empty input, which ends before
  // the application is complete.
  cases.push_back({"--", {"--"}, 1, "", "talven: the input ended before the application was complete"});
  cases.push_back({"--cp437 with --version", {"--cp437", "--version"}, 0, std::string("talven ") + TALVEN_VERSION + "\n", ""});
  cases.push_back({"--inbox without a folder", {"--inbox"}, 2, "", "talven: option '--inbox' requires an argument\n"});
  cases.push_back({"--inbox of nothing", {"--inbox="}, 2, "", "talven: --inbox wants a folder, not ''\n"});
  // A door whose inbox cannot be made says so to the caller before the show, and plays nothing.
  cases.push_back({"--inbox that cannot be made", {"--inbox", "/proc/talven-inbox"}, 1, "",
                   "talven: cannot make the inbox /proc/talven-inbox: "});
  check_cases(*this, TALVEN_BINARY, "talven", cases);
}

TEST_F(Options, TalvenWindow) {
#ifndef TALVEN_WINDOW_BINARY
  GTEST_SKIP() << "talven-window is not built here";
#else
  std::vector<Case> cases = common_cases("talven-window");
  cases.push_back({"an argument", {"extra"}, 2, "", "talven-window: unexpected argument 'extra'\n"});
  cases.push_back({"--cp437 is the terminal's", {"--cp437"}, 2, "", "talven-window: unknown option '--cp437'\n"});
  check_cases(*this, TALVEN_WINDOW_BINARY, "talven-window", cases);
#endif
}

TEST_F(Options, HelpSaysWhereTheFileGoesTheKeysTheStatusesAndTheEnvironment) {
  std::vector<std::pair<const char*, const char*>> programs = {{TALVEN_BINARY, "talven"}};
#ifdef TALVEN_WINDOW_BINARY
  programs.push_back({TALVEN_WINDOW_BINARY, "talven-window"});
#endif
  for (const auto& [binary, name] : programs) {
    const Outcome r = run(binary, name, {"--help"});
    for (const char* part :
         {"TALVEN.APP in the current directory", "\nKeys:\n", "\nExit status:\n", "  130 ", "\nEnvironment:\n"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << name << " --help lacks " << part;
    }
  }
}

// Help that cannot be written is a failure, said on standard error.
TEST_F(Options, HelpToAFullDeviceFails) {
  const Outcome r = run(TALVEN_BINARY, "talven", {"--help"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("talven: cannot write to standard output"), std::string::npos) << r.err;
}

}  // namespace
