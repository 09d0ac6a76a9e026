// talven-serve where callers and the machine are against it: a thread that cannot be made, a
// --max-callers past what the process may have, a second board on the inbox, a board killed
// with callers in the closing effects, a move into the inbox that fails, the inbox's modes
// under any umask, a call that arrives as another ends, and a caller who would flood the log.
// Each with real sockets and real processes; every completed application must reach the inbox,
// byte for byte as the headless host writes it.
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <linux/capability.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hosts/serve/log.h"
#include "hosts/serve/server.h"
#include "tests/serve/board.h"

namespace {

using namespace servetest;

// A folder of the test's own, for an inbox that outlives one server.
struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "talven-board-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::permissions(dir / "inbox", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

std::string answers_of(const std::string& handle) {
  return handle + "\nVTX\n" + handle + "@example.org\nACiD\n\n\nFuture Crew\n\n\nnI draw ANSI.\n\n\n\n\n";
}

// Plays `answers` from the banner on: the line then stays up for the closing effects.
void play_through(Caller& caller, const std::string& answers) {
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(answers);
}

// The applications in the inbox (not its private folders), by name.
std::vector<std::string> applications_in(const fs::path& inbox) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(inbox)) {
    if (name[0] != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> private_folders_in(const fs::path& inbox) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(inbox)) {
    if (name.starts_with(".caller-")) names.push_back(name);
  }
  return names;
}

// What writers leave in an inbox: .caller-4242-7 with a complete application, .caller-4242-8
// with only the start of one, both by writers who have gone, and .caller-4343-1 with a complete
// one that its writer still holds locked. The holder's descriptor (-1: no lock), to close.
int leave_folders(const fs::path& inbox, const std::string& application) {
  fs::create_directories(inbox / ".caller-4242-7");
  std::ofstream(inbox / ".caller-4242-7" / "TALVEN.APP", std::ios::binary) << application;
  fs::create_directories(inbox / ".caller-4242-8");
  std::ofstream(inbox / ".caller-4242-8" / ".TALVEN.APP.talven-abcdefgh.tmp", std::ios::binary) << "-[Personal]";
  fs::create_directories(inbox / ".caller-4343-1");
  std::ofstream(inbox / ".caller-4343-1" / "TALVEN.APP", std::ios::binary) << application;
  const int held = ::open((inbox / ".caller-4343-1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held >= 0 && ::flock(held, LOCK_EX) != 0) {
    ::close(held);
    return -1;
  }
  return held;
}

// Waits until `count` private folders hold a complete TALVEN.APP: their shows are in the
// closing effects (or past them).
// The callers are read meanwhile: a board does not read a caller who does not read what it sends,
// and their last keys would wait unread.
bool wait_for_written(const fs::path& inbox, std::size_t count, const std::vector<Caller*>& callers) {
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    std::size_t written = 0;
    for (const std::string& name : private_folders_in(inbox)) written += fs::exists(inbox / name / "TALVEN.APP");
    if (written >= count) return true;
    for (Caller* caller : callers) caller->pump(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// In a server's process before it starts: as root, the capabilities that let root past a
// folder's modes go, so that a folder made read-only is read-only to the server too.
void obey_modes() {
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  }
}

TEST(Board, AThreadThatCannotBeMadeIsToldTheBoardCannotTakeTheCallAndTheBoardGoesOn) {
  Start start;
  start.run = [](const std::string& inbox) {
    serve::ServerOptions options;
    options.port = 0;
    options.inbox = inbox;
    int calls = 0;
    return serve::run_server(options, [calls](std::function<void()> body) mutable {
      if (++calls == 2) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
      return std::thread(std::move(body));
    });
  };
  Server server(start);
  Caller first(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner)) << server.log();
  Caller second(server.port(), 80, 25);
  ASSERT_TRUE(second.wait_for_close());
  EXPECT_NE(second.received().find("The TALVEN board cannot take a call right now"), std::string::npos)
      << second.received();
  const std::string refused = server.wait_log("refused 127.0.0.1:");
  EXPECT_NE(refused.find("no thread for the call: Resource temporarily unavailable"), std::string::npos) << refused;
  // The board goes on: the caller on the line and the next one.
  Caller third(server.port(), 80, 25);
  EXPECT_TRUE(third.wait_for_text(kBanner)) << server.log();
  first.type(" ");
  EXPECT_TRUE(first.wait_for_text(kForm)) << first.screen().all_text();
}

// Threads and descriptors for --max-callers callers on --workers workers, against the process's limits: a shortfall
// is told at the start; a soft limit that its hard limit allows to be raised is raised.
TEST(Board, MaxCallersIsCheckedAgainstWhatTheProcessMayHave) {
  struct Case {
    const char* what;
    int resource;
    rlimit limit;
    bool starts;
    const char* said;
  };
  const Case cases[] = {
      {"too few descriptors", RLIMIT_NOFILE, {64, 64}, false,
       "--max-callers 64 on 4 workers needs 428 descriptors, but the process may open 64 (RLIMIT_NOFILE"},
      {"too few threads", RLIMIT_NPROC, {2, 2}, false,
       "--max-callers 64 on 4 workers needs 9 threads, but the user may have 2 processes and threads in all (RLIMIT_NPROC"},
      {"a soft limit raised", RLIMIT_NOFILE, {100, 4096}, true,
       "raised the descriptor limit from 100 to 428 for --max-callers 64 on 4 workers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start start;
    start.extra = {"--max-callers", "64", "--workers", "4"};
    start.in_child = [&] { ::setrlimit(c.resource, &c.limit); };
    start.listens = c.starts;
    Server server(start);
    if (!c.starts) {
      EXPECT_EQ(server.exit_status(), 1) << server.log();
      EXPECT_NE(server.log().find(c.said), std::string::npos) << server.log();
      continue;
    }
    server.wait_log(c.said);
    Caller caller(server.port(), 80, 25);
    EXPECT_TRUE(caller.wait_for_text(kBanner)) << server.log();
  }
}

TEST(Board, ASecondBoardOnTheSameInboxRefusesToStartAndTheFirstGoesOn) {
  Server first;
  Start start;
  start.inbox = first.inbox();
  start.listens = false;
  Server second(start);
  EXPECT_EQ(second.exit_status(), 1);
  EXPECT_NE(second.log().find("the inbox " + first.inbox().string() + " is another board's (process " +
                              std::to_string(first.pid()) + "): one board to an inbox"),
            std::string::npos)
      << second.log();
  Caller caller(first.port(), 80, 25);
  play_through(caller, kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  first.wait_log("file written");
  EXPECT_EQ(applications_in(first.inbox()).size(), 1u) << first.log();
}

// A board that starts collects the complete applications that writers who have gone left in
// their private folders, removes the folders with nothing complete in them, and leaves alone
// a folder that its writer (a door beside the board) still holds.
TEST(Board, AtTheStartOnlyFoldersWhoseWritersHaveGoneAreCollected) {
  Scratch scratch;
  const fs::path inbox = scratch.dir / "inbox";
  const std::string application = headless_application(kAnswers);
  const int held = leave_folders(inbox, application);
  ASSERT_GE(held, 0);

  Start start;
  start.inbox = inbox;
  Server server(start);
  std::size_t from = 0;
  server.wait_log("collected ", &from);
  const std::vector<std::string> names = applications_in(inbox);
  ASSERT_EQ(names.size(), 1u) << server.log();
  EXPECT_TRUE(names[0].ends_with("-c7-Vortex.app")) << names[0];
  EXPECT_EQ(read_file(inbox / names[0]), application);
  EXPECT_NE(server.log().find("removed .caller-4242-8, left with nothing complete in it"), std::string::npos)
      << server.log();
  const std::vector<std::string> held_only = {".caller-4343-1"};
  EXPECT_EQ(private_folders_in(inbox), held_only);
  EXPECT_EQ(read_file(inbox / ".caller-4343-1" / "TALVEN.APP"), application);
  ::close(held);
}

TEST(Board, KilledWithCallersInTheClosingEffectsEveryApplicationReachesTheInboxAtTheNextStart) {
  Scratch scratch;
  const fs::path inbox = scratch.dir / "inbox";
  const std::vector<std::string> handles = {"Kilo", "Lima", "Mike", "Oscar"};
  {
    Start start;
    start.inbox = inbox;
    Server server(start);
    std::vector<std::unique_ptr<Caller>> callers;
    for (std::size_t i = 0; i < handles.size(); ++i) callers.push_back(std::make_unique<Caller>(server.port(), 80, 25));
    // Every caller at the form first, then every application typed at once: all four are in
    // their closing effects together when the board is killed.
    for (auto& caller : callers) {
      ASSERT_TRUE(caller->wait_for_text(kBanner)) << caller->screen().all_text();
      caller->type(" ");
      ASSERT_TRUE(caller->wait_for_text(kForm)) << caller->screen().all_text();
    }
    for (std::size_t i = 0; i < handles.size(); ++i) callers[i]->type(answers_of(handles[i]));
    std::vector<Caller*> reading;
    for (auto& caller : callers) reading.push_back(caller.get());
    ASSERT_TRUE(wait_for_written(inbox, handles.size(), reading)) << server.log();
    server.kill_hard();
  }
  Start start;
  start.inbox = inbox;
  Server restarted(start);
  Caller caller(restarted.port(), 80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << restarted.log();
  const std::vector<std::string> names = applications_in(inbox);
  ASSERT_EQ(names.size(), handles.size()) << restarted.log();
  for (const std::string& handle : handles) {
    SCOPED_TRACE(handle);
    const auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with("-" + handle + ".app"); });
    ASSERT_NE(it, names.end()) << restarted.log();
    EXPECT_EQ(read_file(inbox / *it), headless_application(answers_of(handle)));
    EXPECT_EQ(mode_of(inbox / *it), 0600u);
  }
  // The folders went with what they held; only the new caller's is there.
  EXPECT_EQ(private_folders_in(inbox).size(), 1u) << restarted.log();
}

// A move that fails (the inbox made read-only while the show is in its closing effects) leaves
// the application where it is and says why; once the inbox can be written again, it is
// collected.
TEST(Board, AMoveIntoTheInboxThatFailsKeepsTheApplicationUntilItCanBeMoved) {
  Start start;
  start.in_child = obey_modes;
  Server server(start);
  Caller caller(server.port(), 80, 25);
  play_through(caller, kAnswers);
  ASSERT_TRUE(wait_for_written(server.inbox(), 1, {&caller})) << server.log();
  fs::permissions(server.inbox(), fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(caller.wait_for_close());
  std::size_t from = 0;
  const std::string kept = server.wait_log(" application kept in .caller-", &from);
  EXPECT_NE(kept.find("for now: cannot move it into the inbox: Permission denied"), std::string::npos) << kept;
  EXPECT_NE(server.wait_log("left: ", &from).find("left: application kept, not yet in the inbox"), std::string::npos)
      << server.log();
  const std::vector<std::string> folders = private_folders_in(server.inbox());
  ASSERT_EQ(folders.size(), 1u) << server.log();
  const std::string application = headless_application(kAnswers);
  EXPECT_EQ(read_file(server.inbox() / folders[0] / "TALVEN.APP"), application);
  server.wait_log("the application left in " + folders[0] + " stays there for now: cannot move it", &from);

  fs::permissions(server.inbox(), fs::perms::owner_all);
  const std::string collected = server.wait_log("collected ", &from);
  EXPECT_NE(collected.find("-c1-Vortex.app, left complete in " + folders[0]), std::string::npos) << collected;
  const std::vector<std::string> names = applications_in(server.inbox());
  ASSERT_EQ(names.size(), 1u) << server.log();
  EXPECT_EQ(read_file(server.inbox() / names[0]), application);
  EXPECT_TRUE(private_folders_in(server.inbox()).empty()) << server.log();
}

// The inbox 0700 and its applications 0600 under a umask that gives everything to everyone; an
// inbox that is more open is closed, and the log says what changed.
TEST(Board, TheInboxAndItsApplicationsAreTheOwnersAloneWhateverTheUmask) {
  Scratch scratch;
  const auto open_umask = [] { ::umask(0); };
  {
    Start start;
    start.inbox = scratch.dir / "new";
    start.in_child = open_umask;
    Server made(start);
    EXPECT_EQ(mode_of(start.inbox), 0700u);
  }
  const fs::path inbox = scratch.dir / "inbox";
  fs::create_directory(inbox);
  fs::permissions(inbox, static_cast<fs::perms>(0755));
  std::ofstream(inbox / "20261224-130512-c3-Old.app") << "an old application";
  fs::permissions(inbox / "20261224-130512-c3-Old.app", static_cast<fs::perms>(0644));
  Start start;
  start.inbox = inbox;
  start.in_child = open_umask;
  Server server(start);
  EXPECT_NE(server.log().find("the inbox " + inbox.string() + " was mode 0755, now 0700"), std::string::npos)
      << server.log();
  EXPECT_NE(server.log().find("20261224-130512-c3-Old.app in the inbox was mode 0644, now 0600"), std::string::npos)
      << server.log();
  EXPECT_EQ(mode_of(inbox), 0700u);
  EXPECT_EQ(mode_of(inbox / "20261224-130512-c3-Old.app"), 0600u);
  Caller caller(server.port(), 80, 25);
  play_through(caller, kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  const std::string written = server.wait_log("file written ");
  const std::string name = written.substr(written.rfind(' ') + 1);
  EXPECT_EQ(mode_of(inbox / name), 0600u) << name;
  EXPECT_EQ(read_file(inbox / name), headless_application(kAnswers));
}

// The only line taken: the moment a caller's line closes, the next call is taken, never told
// the board is busy.
TEST(Board, ACallArrivingAsAnotherEndsIsTaken) {
  Server server({"--max-callers", "1", "--idle-timeout", "1"});
  auto caller = std::make_unique<Caller>(server.port(), 80, 25);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("call " + std::to_string(round + 1));
    ASSERT_TRUE(caller->wait_for_close());
    EXPECT_NE(caller->received().find("Nothing typed for too long"), std::string::npos) << caller->received();
    EXPECT_EQ(caller->received().find("busy"), std::string::npos) << caller->received();
    caller = std::make_unique<Caller>(server.port(), 80, 25);
  }
}

// However a caller goes about it (window sizes changed as fast as the client can, calls made
// and hung up in a loop), the lines about calls from their address come no faster than the
// budget pays for, and another address's lines are written as ever.
TEST(Board, ACallerCannotGrowTheLogFasterThanAFewLinesASecond) {
  Server server;
  const auto began = Clock::now();
  {
    Caller flood(server.port(), 80, 25);
    ASSERT_TRUE(flood.wait_for_text(kBanner));
    for (int i = 0; i < 400; ++i) {
      flood.resize(80 + i % 2, 25);
      flood.pump(0);
    }
    for (int i = 0; i < 60; ++i) Caller(server.port(), 80, 25).hang_up();
  }
  Caller other(server.port(), 80, 25, 0, "xterm-256color", "\n", "127.0.0.2");
  ASSERT_TRUE(other.wait_for_text(kBanner));
  server.wait_log(" 127.0.0.2:");
  // A caller from the flooded address afterwards is logged again, with a count of what was not.
  Caller later(server.port(), 80, 25);
  ASSERT_TRUE(later.wait_for_text(kBanner));
  server.wait_log("lines before it about calls from 127.0.0.1 not logged)");
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::size_t lines = 0;
  std::istringstream log(server.log());
  for (std::string line; std::getline(log, line);) lines += line.find(" 127.0.0.1:") != std::string::npos;
  EXPECT_LE(static_cast<double>(lines), serve::LogBudgets::kBurst + serve::LogBudgets::kPerSecond * seconds + 1)
      << lines << " lines in " << seconds << " s";
  EXPECT_GT(lines, 0u);
}

}  // namespace

namespace {

// A program for --notify: a shell script in `dir` with `body` after its first line.
fs::path notify_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, static_cast<fs::perms>(0755));
  return path;
}

// The name of the application the log line "... file written NAME" names.
std::string written_name(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

}  // namespace

// Each stored application's whole path is given to the --notify program, which runs without a
// shell on the way: a path it is given reaches it as one argument, however the program is named.
TEST(Notify, TheProgramIsGivenEachStoredApplicationsPath) {
  Scratch scratch;
  const fs::path told = scratch.dir / "told";
  const fs::path program = notify_script(scratch.dir, "say it came; really",
                                         "[ $# -eq 1 ] || exit 9\ncp \"$1\" '" + told.string() + "'\necho \"$1\" > '" +
                                             told.string() + ".path'\n");
  Server server({"--notify", program.string()});
  Caller caller(server.port(), 80, 25);
  play_through(caller, kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  const std::string name = written_name(server.wait_log("file written "));
  const auto until = Clock::now() + kPatience;
  while (!fs::exists(told.string() + ".path") && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_file(told.string() + ".path"), (fs::canonical(server.inbox()) / name).string() + "\n") << server.log();
  EXPECT_EQ(read_file(told), headless_application(kAnswers));
  EXPECT_EQ(server.log().find("notify:"), std::string::npos) << server.log();
}

// The lines of `path` once it has `count` of them (or what it has when patience runs out), sorted.
std::vector<std::string> wait_for_lines(const fs::path& path, std::size_t count) {
  std::vector<std::string> lines;
  const auto until = Clock::now() + kPatience;
  for (;;) {
    lines.clear();
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What the board collects as it starts, left by writers who had gone, is told as a caller's
// application is: the complete one, and neither the folder with nothing complete in it nor the
// one a live door holds.
TEST(Notify, ApplicationsCollectedAtTheStartAreToldAsCallersAre) {
  Scratch scratch;
  const fs::path inbox = scratch.dir / "inbox";
  const int held = leave_folders(inbox, headless_application(answers_of("Kilo")));
  ASSERT_GE(held, 0);
  const fs::path told = scratch.dir / "told";
  Start start;
  start.inbox = inbox;
  start.extra = {"--notify", notify_script(scratch.dir, "tell", "echo \"$1\" >> '" + told.string() + "'\n").string()};
  Server server(start);
  server.wait_log("collected ");
  const std::vector<std::string> collected = applications_in(inbox);
  ASSERT_EQ(collected.size(), 1u) << server.log();
  EXPECT_TRUE(collected[0].ends_with("-c7-Kilo.app")) << collected[0];
  const std::string at_start = (fs::canonical(inbox) / collected[0]).string();
  EXPECT_EQ(wait_for_lines(told, 1), std::vector<std::string>{at_start}) << server.log();

  // A caller after it: told once more, and the two are all there is.
  Caller caller(server.port(), 80, 25);
  play_through(caller, kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  const std::string name = written_name(server.wait_log("file written "));
  std::vector<std::string> both = {at_start, (fs::canonical(inbox) / name).string()};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(wait_for_lines(told, 2), both) << server.log();
  EXPECT_EQ(server.log().find("notify:"), std::string::npos) << server.log();
  ::close(held);
}

// A program that fails and one that never ends are each said in the log; neither holds up a
// caller, and the one that never ends is killed at its time limit.
TEST(Notify, AFailingOrEndlessProgramIsLoggedAndHoldsUpNoCaller) {
  Scratch scratch;
  {
    Server server({"--notify", notify_script(scratch.dir, "fails", "exit 3\n").string()});
    Caller caller(server.port(), 80, 25);
    play_through(caller, kAnswers);
    ASSERT_TRUE(caller.wait_for_close());
    const std::string name = written_name(server.wait_log("file written "));
    EXPECT_NE(server.wait_log("notify: ").find("for " + (fs::canonical(server.inbox()) / name).string() +
                                                " failed: it ended with status 3"),
              std::string::npos)
        << server.log();
  }
  {
    Server server({"--notify", notify_script(scratch.dir, "hangs", "exec sleep 1000\n").string()});
    for (int round = 0; round < 2; ++round) {
      Caller caller(server.port(), 80, 25);
      play_through(caller, kAnswers);
      ASSERT_TRUE(caller.wait_for_close()) << "call " << round + 1;
    }
    std::size_t from = 0;
    server.wait_log("file written ", &from);
    EXPECT_NE(server.wait_log("file written ", &from), "") << "the second caller's application is stored too";
    EXPECT_NE(server.wait_log("notify: ").find("took longer than 30 s and was killed"), std::string::npos)
        << server.log();
  }
}

// A program that cannot be run is said in the log as such, and holds up no caller.
TEST(Notify, AProgramThatCannotBeRunIsSaidSo) {
  Scratch scratch;
  Server server({"--notify", (scratch.dir / "missing").string()});
  Caller caller(server.port(), 80, 25);
  play_through(caller, kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  EXPECT_NE(server.wait_log("notify: ").find("cannot run " + (scratch.dir / "missing").string()), std::string::npos)
      << server.log();
}

// A door (talven --inbox) writes beside a running board: the board's start-up leaves the door's
// live private folder alone, and the door's application reaches the inbox while the board runs.
TEST(Door, WritesBesideARunningBoardWhoseStartLeavesItsFolderAlone) {
  Scratch scratch;
  const fs::path inbox = scratch.dir / "inbox";
  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  const pid_t door = ::fork();
  if (door == 0) {
    ::dup2(keys[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    testprog::exec_program(TALVEN_BINARY, "talven", {"--inbox", inbox.string()});
  }
  ::close(keys[0]);
  // The door waits for its first key, its private folder made and locked.
  const auto until = Clock::now() + kPatience;
  const auto door_folder = [&] {
    for (const std::string& name : fs::exists(inbox) ? names_in(inbox) : std::vector<std::string>{}) {
      if (name.starts_with(".caller-")) return name;
    }
    return std::string();
  };
  while (door_folder().empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string folder = door_folder();
  ASSERT_NE(folder, "");

  Start start;
  start.inbox = inbox;
  Server server(start);
  EXPECT_TRUE(fs::exists(inbox / folder)) << server.log();
  EXPECT_EQ(server.log().find(folder), std::string::npos) << server.log();

  const std::string answers = std::string(" ") + kAnswers;
  ASSERT_EQ(::write(keys[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(keys[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(door, &status, 0), door);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> names = names_in(inbox);
  ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
  EXPECT_EQ(read_file(inbox / names[0]), headless_application(kAnswers));
}
