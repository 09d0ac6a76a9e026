// The screen the show starts on: the prompt line the shell showed, and where the cursor waits.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hosts/terminal/app.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Runs with the working directory in a fresh "café/games" below a temporary home.
struct InGames : testing::Test {
  // Captured while the fixture is constructed, before SetUp moves the process. The order of the
  // fields matters too: home and games are built from scratch.path, so scratch must be declared
  // above them.
  fs::path before = fs::current_path();
  support::Scratch scratch{"talven-home"};
  fs::path home = scratch.path, games = home / "caf\xc3\xa9" / "games";
  void SetUp() override {
    fs::create_directories(games);
    fs::current_path(games);
  }
  // Runs before the fields are destroyed, so the process has already left the scratch folder when
  // scratch goes.
  void TearDown() override { fs::current_path(before); }
};

TEST_F(InGames, PromptShowsTheDirectoryAsTheShellDoes) {
  char talven[] = "talven", arg[] = "--ignored", path[] = "build/hosts/terminal/talven";
  char* plain[] = {talven};
  char* with_arg[] = {talven, arg};
  char* by_path[] = {path};
  const std::string pwd = games.string(), h = home.string(), h_slash = h + "/";
  const std::string cafe = "caf\x82";  // é in CP437
  // The directory is UTF-8 on disk, yet each expected line holds é as one CP437 byte. A home of
  // "/" is not shortened to "~", and a PWD that is not the working directory gives way to the real
  // one.
  const struct {
    const char* name;
    const char* pwd;
    const char* home;
    int argc;
    char** argv;
    std::string line;
  } cases[] = {
      {"below home", pwd.c_str(), h.c_str(), 1, plain, "~/" + cafe + "/games$ talven"},
      {"home with a slash", pwd.c_str(), h_slash.c_str(), 1, plain, "~/" + cafe + "/games$ talven"},
      {"no home", pwd.c_str(), nullptr, 1, plain, h + "/" + cafe + "/games$ talven"},
      {"root home", pwd.c_str(), "/", 1, plain, h + "/" + cafe + "/games$ talven"},
      {"stale PWD", "/", h.c_str(), 1, plain, "~/" + cafe + "/games$ talven"},
      {"arguments", pwd.c_str(), h.c_str(), 2, with_arg, "~/" + cafe + "/games$ talven --ignored"},
      {"by path", pwd.c_str(), h.c_str(), 1, by_path, "~/" + cafe + "/games$ build/hosts/terminal/talven"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::prompt_line(c.pwd, c.home, c.argc, c.argv), c.line) << c.name;
  }
  // The working directory has to move along with the PWD argument, or this would be another stale
  // PWD. Home itself is a bare "~" with no slash after it.
  fs::current_path(home);
  EXPECT_EQ(term::prompt_line(home.c_str(), h.c_str(), 1, plain), "~$ talven");
}

TEST(StartScreen, LineOnABlankScreenCursorOnTheNextRow) {
  const struct {
    // The cursor goes to the row after the last one used, and an empty line still takes row 0. 80
    // characters exactly fill row 0, so the cursor is on row 1; 81 spill over, giving row 2; 200
    // take three rows, giving row 3.
    std::size_t length;
    int cursor_row;
  } cases[] = {{0, 1}, {15, 1}, {80, 1}, {81, 2}, {200, 3}};
  for (const auto& c : cases) {
    pc::HeadlessHost host;
    pc::Machine machine(host);
    std::string line(c.length, 'x');
    term::set_start_screen(machine, line);
    const std::uint8_t* m = machine.text_memory();
    // 80x25 cells of two bytes each, the character and then its attribute; blanks must carry 0x07
    // as well.
    for (std::size_t i = 0; i < 2000; ++i) {
      ASSERT_EQ(m[i * 2], i < c.length ? 'x' : ' ') << c.length << " cell " << i;
      ASSERT_EQ(m[i * 2 + 1], 0x07) << c.length << " cell " << i;
    }
    EXPECT_EQ(machine.cursor_column(), 0);
    EXPECT_EQ(machine.cursor_row(), c.cursor_row) << c.length;
  }
}

}  // namespace
