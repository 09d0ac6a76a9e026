// talven-serve itself, started by the test and called over real sockets on the loopback, each
// caller a telnet client (libtelnet) whose screen is a terminal emulator (libvterm): a whole
// application with the inbox file checked byte for byte against the headless host's file for
// the same keys, the window size and its changes, the busy board, the idle caller, a hang-up,
// a slow reader, and SIGTERM with callers on the line.
//
// These run in real time. They wait for what the screen or the server's log shows, with
// generous time limits, and never measure how long anything took.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/serve/board.h"

namespace {

using namespace servetest;

TEST(Serve, AWholeApplicationOverTelnetReachesTheInboxAsTheHeadlessHostWritesIt) {
  Server server;
  Caller caller(server.port(), 80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(kAnswers);
  // The answers echo on the form, then the farewell screen stays as the line closes.
  ASSERT_TRUE(caller.wait_for_close());
  EXPECT_NE(caller.screen().all_text().find(kFarewell), std::string::npos) << caller.screen().all_text();

  server.wait_log("left: application kept");
  const std::vector<std::string> names = names_in(server.inbox());
  ASSERT_EQ(names.size(), 1u) << server.log();
  EXPECT_TRUE(names[0].ends_with("-c1-Vortex.app")) << names[0];
  EXPECT_EQ(read_file(server.inbox() / names[0]), headless_application(kAnswers));
  for (const char* event : {"connected", "size 80x25", "terminal xterm-256color", "finished with status 0",
                            "file written", "left:"}) {
    EXPECT_NE(server.log().find(event), std::string::npos) << event << "\n" << server.log();
  }
}

// Whether what the show sent was drawn in CP437 bytes and the 16 ANSI colours (the intro's
// shades and half blocks as single bytes, no colour beyond the 16), else in UTF-8 (its block
// elements as UTF-8).
testing::AssertionResult drawn_in(const std::string& bytes, bool cp437) {
  const bool cp437_blocks = bytes.find_first_of("\xB0\xB1\xB2\xDC\xDF") != std::string::npos;
  const bool utf8_blocks = bytes.find("\xE2\x96") != std::string::npos;
  bool deep = false;
  for (const char* colour : {"38;2;", "48;2;", "38;5;", "48;5;"}) deep = deep || bytes.find(colour) != std::string::npos;
  if (cp437 && cp437_blocks && !utf8_blocks && !deep) return testing::AssertionSuccess();
  if (!cp437 && utf8_blocks) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "CP437 blocks " << cp437_blocks << ", UTF-8 blocks " << utf8_blocks
                                     << ", 256 or 24-bit colours " << deep;
}

// The first prompt offers, on Enter, the profile the terminal type calls for (CP437 and 16
// colours for a type of the ANSI family, as classic BBS clients say; UTF-8 for any other, or
// none told), and the other one on a key of its own. The prompt itself is plain ASCII.
TEST(Serve, TheFirstPromptKeepsTheTerminalTypesPictureOnEnterAndSwitchesOnItsKey) {
  struct Case {
    const char* type;  // "": the client refuses to tell one
    const char* answer;
    bool cp437;
    const char* offered;  // the other profile's key, as the prompt shows it
  };
  const Case cases[] = {
      {"xterm-256color", "\n", false, "A"}, {"xterm-256color", "a", true, "A"}, {"ANSI", "\n", true, "U"},
      {"syncterm", "U", false, "U"},      {"", "\n", false, "A"},              {"", "A", true, "A"},
  };
  Server server;
  std::size_t from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("type \"") + c.type + "\", answer \"" + (c.answer[0] == '\n' ? "Enter" : c.answer) + "\"");
    Caller caller(server.port(), 80, 25, 0, c.type, c.answer);
    if (c.cp437) caller.use_cp437();
    ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
    const std::string& bytes = caller.received();
    const std::string prompt = bytes.substr(0, bytes.find('\x1b'));
    EXPECT_NE(prompt.find(std::string("Enter or ") + c.offered + "? "), std::string::npos) << prompt;
    EXPECT_TRUE(std::all_of(prompt.begin(), prompt.end(), [](char ch) { return ch >= 0; })) << prompt;
    EXPECT_TRUE(drawn_in(bytes.substr(prompt.size()), c.cp437));
    const std::string picture = server.wait_log(" picture ", &from);
    EXPECT_NE(picture.find(c.cp437 ? "picture cp437, 16 colours" : "picture utf-8"), std::string::npos) << picture;
    caller.hang_up();
    server.wait_log("left:", &from);
  }
}

// Keys at the prompt other than its own do nothing there, keys typed before it shows answer
// nothing, and nothing typed at it or before it reaches the show: the answers that follow make
// the same file as on the headless host, whose show had no other keys. (An arrow's final "A" is
// not the prompt's A, nor is a Ctrl-C or a telnet Interrupt Process a break.)
TEST(Serve, KeysAtThePromptThatAreNotItsOwnAreIgnoredAndNoneReachTheShow) {
  Server server;
  Caller caller(server.port(), 80, 25, 0, "xterm-256color", "");
  caller.use_cp437();
  // At once: before the client has even answered the options, so before the prompt shows.
  caller.type("\n");
  ASSERT_TRUE(caller.wait_for_prompt()) << caller.received();
  caller.type("xu\x1b[A\x03");
  caller.send_raw("\xFF\xF4");  // IAC IP
  caller.type("a");
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
  server.wait_log("picture cp437, 16 colours, chosen at the prompt");
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  server.wait_log("file written ");
  const std::vector<std::string> names = names_in(server.inbox());
  ASSERT_EQ(names.size(), 1u) << server.log();
  EXPECT_EQ(read_file(server.inbox() / names[0]), headless_application(kAnswers));
}

TEST(Serve, AHangUpAtThePromptLeavesNothingAndTheBoardServesOn) {
  Server server;
  {
    Caller caller(server.port(), 80, 25, 0, "xterm-256color", "");
    ASSERT_TRUE(caller.wait_for_prompt()) << caller.received();
    caller.hang_up();
  }
  server.wait_log("left: hung up at the prompt");
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
  Caller next(server.port(), 80, 25);
  EXPECT_TRUE(next.wait_for_text(kBanner));
}

// A board that fronts talven-serve with a menu of its own turns the prompt off: the terminal
// type alone decides.
TEST(Serve, WithNoPromptTheTerminalTypeDecidesUnasked) {
  Server server({"--no-prompt"});
  Caller caller(server.port(), 80, 25, 0, "ANSI", "");
  caller.use_cp437();
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
  EXPECT_EQ(caller.received().find("how shall the show be drawn"), std::string::npos);
  EXPECT_TRUE(drawn_in(caller.received(), true));
}

// A BBS client's caller: iCE colours on before the first frame, bright foregrounds as bold and
// bright backgrounds as blink, never an aixterm colour, no synchronized output and no cursor
// shape (its "ansi" entry has neither); iCE colours off at the end.
TEST(Serve, AnAnsiBbsCallerGetsBoldAndIceBlinkAndNothingItLacks) {
  Server server;
  Caller caller(server.port(), 80, 25, 0, "ANSI");
  caller.use_cp437();
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.received();
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  ASSERT_TRUE(caller.wait_for_close());
  const std::string& bytes = caller.received();
  const std::size_t on = bytes.find("\x1b[?33h");
  ASSERT_NE(on, std::string::npos);
  EXPECT_LT(on, bytes.find("\x1b[2J")) << "before the first frame";
  EXPECT_GT(bytes.rfind("\x1b[?33l"), bytes.rfind("\x1b[?33h")) << "off at the end";
  bool bold = false, blink = false;
  for (const int p : termtest::sgr_parameters(bytes)) {
    EXPECT_TRUE(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47)) << "SGR " << p;
    bold = bold || p == 1;
    blink = blink || p == 5;
  }
  EXPECT_TRUE(bold && blink);
  EXPECT_EQ(bytes.find("2026"), std::string::npos);
  EXPECT_EQ(termtest::cursor_shapes(bytes), 0u);
}

// The frames of the show from its start until the intro stands whole with its banner, as a
// host that draws every frame sends them to a terminal of `profile`: the headless host's show.
std::vector<std::string> opening_frames(const cells::Profile& profile) {
  std::vector<std::string> frames;
  show_test::Rig rig;
  cells::Renderer renderer(profile);
  cells::Picture picture;
  bool banner = false;
  rig.host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    if (banner) return;
    cells::compose(m, frame, profile, picture);
    std::string bytes;
    renderer.update(picture, bytes);
    if (!bytes.empty()) frames.push_back(bytes);
    std::string bottom;
    for (int c = 0; c < 80; ++c) bottom.push_back(static_cast<char>(picture.cells[static_cast<std::size_t>(24 * 80 + c)].glyph));
    banner = bottom.find(kBanner) != std::string::npos;
  };
  rig.host.on_keys_exhausted = [](pc::Machine&) { throw pc::ProgramExit{0, ""}; };
  rig.run(run_show);
  return frames;
}

// A caller who spends a while at the first prompt is then sent the opening whole, each frame as
// a terminal drawn every frame is sent it. (That the frames also come at the show's pace, not
// in a burst that makes up for the time at the prompt, is the caller's clock's: its own test.)
TEST(Serve, ACallerHeldAtThePromptSeesTheOpeningWhole) {
  cells::TerminalFacts facts;
  facts.codeset = "UTF-8";
  facts.term = "xterm-256color";
  facts.terminfo = cells::find_terminfo(facts.term, nullptr, nullptr, nullptr);
  const std::vector<std::string> frames = opening_frames(cells::profile_from(facts));
  // The split of the PC's blank screen shows nothing; then the intro rises a row a frame.
  ASSERT_GT(frames.size(), 18u) << "the first frame and the rise";

  Server server;
  Caller caller(server.port(), 80, 25, 0, "xterm-256color", "");
  ASSERT_TRUE(caller.wait_for_prompt()) << caller.received();
  const auto held = Clock::now() + std::chrono::seconds(2);  // the time the caller takes to answer
  while (Clock::now() < held) caller.pump(50);
  const std::size_t answered = caller.received().size();
  caller.type("\n");
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  const std::string& got = caller.received();
  std::size_t at = got.find(frames[0], answered);
  ASSERT_NE(at, std::string::npos) << "the first frame";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(got.compare(at, frames[i].size(), frames[i]), 0) << "frame " << i << " of " << frames.size();
    at += frames[i].size();
  }
  EXPECT_TRUE(caller.saw(kBanner));
}

// Told as the terminal is told: the message wrapped to the window, and Ctrl-C the way out.
TEST(Serve, ASmallWindowIsToldAndTheShowWaitsUntilItGrows) {
  Server server;
  Caller caller(server.port(), 60, 20);
  ASSERT_TRUE(caller.wait_for([&] { return caller.saw("at least 80x25 characters;") && caller.saw("one is 60x20."); }))
      << caller.screen().all_text();
  EXPECT_TRUE(caller.saw("or leave with Ctrl-C.")) << caller.screen().all_text();
  EXPECT_FALSE(caller.saw(kBanner));
  caller.resize(100, 30);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  server.wait_log("size 100x30");
  // Shrinking again mid-show says so again; growing brings the show back where it stood.
  caller.resize(80, 24);
  ASSERT_TRUE(caller.wait_for_text("this one is 80x24")) << caller.screen().all_text();
  caller.resize(80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  // Too small again: Ctrl-C leaves, and nothing is written.
  caller.resize(80, 24);
  ASSERT_TRUE(caller.wait_for_text("this one is 80x24")) << caller.screen().all_text();
  caller.type("\x03");
  ASSERT_TRUE(caller.wait_for_close());
  server.wait_log("finished with status 130: left while the terminal was too small");
  server.wait_log("left: nothing written");
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
}

TEST(Serve, PastTheLastLineACallerIsToldTheBoardIsBusy) {
  Server server({"--max-callers", "2"});
  Caller first(server.port(), 80, 25), second(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner));
  ASSERT_TRUE(second.wait_for_text(kBanner));
  Caller third(server.port(), 80, 25);
  ASSERT_TRUE(third.wait_for_close());
  EXPECT_NE(third.received().find("The TALVEN board is busy"), std::string::npos) << third.received();
  server.wait_log("refused 127.0.0.1:");
  // A line that frees up takes the next caller.
  first.hang_up();
  std::size_t from = 0;
  server.wait_log("caller 1 ", &from);
  server.wait_log("left:", &from);
  Caller fourth(server.port(), 80, 25);
  EXPECT_TRUE(fourth.wait_for_text(kBanner)) << fourth.received();
}

// Idle in the show (after answering the prompt) or at the prompt itself.
TEST(Serve, AnIdleCallerIsDroppedWithNothingWritten) {
  Server server({"--idle-timeout", "2"});
  Caller in_show(server.port(), 80, 25), at_prompt(server.port(), 80, 25, 0, "xterm-256color", "");
  for (Caller* caller : {&in_show, &at_prompt}) {
    ASSERT_TRUE(caller->wait_for_close());
    EXPECT_NE(caller->received().find("Nothing typed for too long"), std::string::npos);
  }
  EXPECT_TRUE(in_show.saw(kBanner));
  server.wait_log("left: nothing written");
  server.wait_log("left: idle at the prompt");
  EXPECT_NE(server.log().find("finished with status 1: idle"), std::string::npos) << server.log();
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
}

TEST(Serve, AHangUpMidShowLeavesNothingAndTheBoardServesOn) {
  Server server;
  {
    Caller caller(server.port(), 80, 25);
    ASSERT_TRUE(caller.wait_for_text(kBanner));
    caller.type(" ");
    ASSERT_TRUE(caller.wait_for_text(kForm));
    caller.type("Quitter\nQTR\nq@example.org\n");
    ASSERT_TRUE(caller.wait_for_text("Quitter"));
    caller.hang_up();
  }
  server.wait_log("left: nothing written");
  EXPECT_NE(server.log().find("hung up"), std::string::npos) << server.log();
  EXPECT_TRUE(names_in(server.inbox()).empty());
  Caller next(server.port(), 80, 25);
  EXPECT_TRUE(next.wait_for_text(kBanner));
}

// Malformed and unexpected telnet (options no one asked for, stray IACs, a NAWS of the wrong
// length) neither breaks the caller's show nor the server.
TEST(Serve, MalformedTelnetNeverBreaksTheSession) {
  Server server;
  Caller caller(server.port(), 80, 25);
  ASSERT_TRUE(caller.wait_for_text(kBanner));
  caller.send_raw(std::string("\xFF\xFA\x1F\x00\xFF\xF0", 6));          // NAWS of one byte
  caller.send_raw("\xFF\xFB\x5A\xFF\xFD\x99\xFF\xFE\x01\xFF\xF1\xFF");  // options, NOP, a lone IAC
  caller.send_raw(std::string("\xFA\x18\x00garbage\xFF\xF0", 12));        // the lone IAC's subnegotiation
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.type(kAnswers);
  ASSERT_TRUE(caller.wait_for_close());
  // Nothing of the sequences reached the answers.
  EXPECT_NE(server.wait_log("file written").find("-Vortex.app"), std::string::npos) << server.log();
  Caller next(server.port(), 80, 25);
  EXPECT_TRUE(next.wait_for_text(kBanner));
}

// A caller who reads nothing gets no more than a bounded backlog: frames are dropped while the
// output waits, and when the reader catches up the newest one is drawn.
TEST(Serve, ASlowReaderIsSentTheNewestFrameAndTheBacklogStaysBounded) {
  Server server;
  // A terminal type no terminfo entry knows: drawn in 24-bit colour, the most bytes a frame.
  Caller caller(server.port(), 80, 25, 4096, "unknown-test-terminal");
  // Negotiation is read; then the whole show is typed and nothing read until it has ended.
  ASSERT_TRUE(caller.wait_for_text(kBanner));
  caller.type(std::string(" ") + kAnswers);
  std::size_t from = 0;
  server.wait_log("finished with status 0", &from);
  ASSERT_TRUE(caller.wait_for_close());
  EXPECT_NE(caller.screen().all_text().find(kFarewell), std::string::npos) << caller.screen().all_text();
  const std::string left = server.wait_log("left: application kept", &from);
  const std::size_t dropped = std::stoul(left.substr(left.find(" bytes, ") + 8));
  const std::size_t unsent = std::stoul(left.substr(left.find("at most ") + 8));
  EXPECT_GT(dropped, 0u) << left;
  // The bound plus one frame drawn in full.
  EXPECT_LE(unsent, 32u * 1024 + 16 * 1024) << left;
}

// What the board takes of the machine's memory beyond what it had, in KiB: its peak since, less
// what it held before.
std::size_t memory_grown_kib(pid_t pid, std::size_t before_kib) {
  const std::size_t peak = termtest::memory_kib(pid, "VmHWM");
  return peak > before_kib ? peak - before_kib : 0;
}

// How many log lines name `caller` ("caller 1 ") and hold `text`.
std::size_t log_lines(const std::string& log, const std::string& caller, const std::string& text) {
  std::size_t lines = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines += line.find(caller) != std::string::npos && line.find(text) != std::string::npos;
  return lines;
}

// A caller whose terminal type has no erasing in colour (the black around the picture painted
// cell by cell) who says their window is 65535x65535 costs no more than a window of 255x255:
// nothing is built in proportion to the size told, and their show goes on.
TEST(Serve, AHugeWindowUnderATypeWithoutColourErasingCostsNoMoreThanALargeOne) {
  Server server;
  std::vector<std::unique_ptr<Caller>> callers;
  for (const char* type : {"vt100", "vt220", "screen"}) {
    callers.push_back(std::make_unique<Caller>(server.port(), 80, 25, 0, type));
  }
  for (auto& caller : callers) ASSERT_TRUE(caller->wait_for_text(kBanner)) << caller->screen().all_text();
  const std::size_t before = termtest::memory_kib(server.pid(), "VmRSS");
  std::vector<std::size_t> received;
  for (auto& caller : callers) {
    received.push_back(caller->received().size());
    caller->resize(65535, 65535);
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < callers.size(); ++i) server.wait_log("size 65535x65535", &from);
  for (std::size_t i = 0; i < callers.size(); ++i) {
    Caller& caller = *callers[i];
    caller.type(" ");
    ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
    // The new size is drawn in full (the picture and 255x255 of black), then the form rises.
    EXPECT_LT(caller.received().size() - received[i], 4u << 20);
  }
  const std::size_t grown = memory_grown_kib(server.pid(), before);
  RecordProperty("memory_grown_kib", static_cast<int>(grown));
  EXPECT_LT(grown, 64u * 1024) << "KiB";
}

// A caller who reads nothing and floods the board with window sizes (NAWS), some too small:
// the output waiting for them stays within its bound, the board's memory does not grow with
// the flood, only the first few sizes are logged, and once the caller reads again their show
// goes on.
TEST(Serve, ACallerFloodingSizesWithoutReadingIsBoundedAndTheShowGoesOn) {
  Server server;
  // A terminal type no terminfo entry knows: drawn in 24-bit colour, the most bytes a frame.
  Caller caller(server.port(), 80, 25, 4096, "unknown-test-terminal");
  ASSERT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
  const std::size_t before = termtest::memory_kib(server.pid(), "VmRSS");
  std::string flood;
  const char sizes[][4] = {{0, 81, 0, 25}, {0, 80, 0, 24}, {0, 80, 0, 25}};
  for (int i = 0; i < 300'000; ++i) {
    flood += "\xFF\xFA\x1F";
    flood.append(sizes[i % 3], 4);
    flood += "\xFF\xF0";
  }
  const std::size_t taken = caller.send_while_taken(flood, 2000);
  const std::size_t grown = memory_grown_kib(server.pid(), before);
  RecordProperty("flood_bytes_taken", static_cast<int>(taken));
  RecordProperty("memory_grown_kib", static_cast<int>(grown));
  EXPECT_LT(grown, 64u * 1024) << "KiB";

  // Reading again, at a size that fits: the show is where it was, and goes on.
  caller.resize(80, 25);
  ASSERT_TRUE(caller.wait_for([&] { return caller.saw(kBanner) && !caller.saw("80x24"); }))
      << caller.screen().all_text();
  caller.type(" ");
  ASSERT_TRUE(caller.wait_for_text(kForm)) << caller.screen().all_text();
  caller.hang_up();
  const std::string left = server.wait_log("left:");
  const std::size_t unsent = std::stoul(left.substr(left.find("at most ") + 8));
  // The bound, and one redraw of the whole screen.
  EXPECT_LE(unsent, 32u * 1024 + 64 * 1024) << left;
  EXPECT_LE(log_lines(server.log(), "caller 1 ", " size "), 5u) << server.log();
}

// Short of descriptors (the running server's RLIMIT_NOFILE lowered to leave none free with two
// callers on the line), the next caller waits a moment in the backlog and is then told, and the
// loop does not wake over and over meanwhile; once descriptors are there again the board takes
// calls again. (The limit goes back up before the board serves anyone new: the sanitizers of
// the test build need descriptors of their own now and then.)
TEST(Serve, ShortOfDescriptorsACallerIsToldAndTheBoardTakesCallsAgainOnceTheyFreeUp) {
  Server server;
  Caller first(server.port(), 80, 25), second(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner)) << server.log();
  ASSERT_TRUE(second.wait_for_text(kBanner)) << server.log();
  // A descriptor is the lowest number free: below the limit there is then none.
  std::vector<int> held;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd")) {
    held.push_back(std::stoi(entry.path().filename().string()));
  }
  int lowest_free = 0;
  while (std::find(held.begin(), held.end(), lowest_free) != held.end()) ++lowest_free;
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  Caller third(server.port(), 80, 25);
  ASSERT_TRUE(third.wait_for_close());
  EXPECT_NE(third.received().find("cannot take a call right now"), std::string::npos) << third.received();
  std::size_t from = 0;
  server.wait_log("cannot take calls for now: Too many open files", &from);
  server.wait_log("refused 127.0.0.1:", &from);

  limit.rlim_cur = was;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  first.hang_up();
  Caller fourth(server.port(), 80, 25);
  EXPECT_TRUE(fourth.wait_for_text(kBanner)) << server.log();
  server.wait_log("taking calls again", &from);
  second.type(" ");
  EXPECT_TRUE(second.wait_for_text(kForm));

  ASSERT_EQ(server.stop(SIGTERM), 0) << server.log();
  const std::string& log = server.log();
  const std::size_t woke = log.find("the loop woke ");
  ASSERT_NE(woke, std::string::npos) << log;
  EXPECT_LT(std::stoul(log.substr(woke + 14)), 100u) << log;
}

TEST(Serve, SigtermTellsEveryCallerAndLeavesNothingHalfWritten) {
  Server server;
  Caller first(server.port(), 80, 25), second(server.port(), 80, 25);
  ASSERT_TRUE(first.wait_for_text(kBanner));
  ASSERT_TRUE(second.wait_for_text(kBanner));
  first.type(" ");
  ASSERT_TRUE(first.wait_for_text(kForm));
  first.type("Halfway\nHWY\n");
  ASSERT_TRUE(first.wait_for_text("Halfway"));
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.log();
  for (Caller* caller : {&first, &second}) {
    ASSERT_TRUE(caller->wait_for_close());
    EXPECT_NE(caller->received().find("The board is going down"), std::string::npos);
  }
  EXPECT_NE(server.log().find("ending on SIGTERM, 2 callers connected"), std::string::npos) << server.log();
  EXPECT_TRUE(names_in(server.inbox()).empty()) << server.log();
}

}  // namespace
