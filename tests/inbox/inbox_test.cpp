// Reading application files back: a file the show wrote gives back every answer exactly, a file
// that is not one is told apart (a table of near misses), and talven-inbox lists, shows and
// gives JSON for an inbox, whatever its callers made of the names and the files in it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "show/show.h"
#include "platform/cp437.h"
#include "tests/support/program.h"
#include "tests/support/rig.h"
#include "tests/support/scratch.h"
#include "tools/application.h"

namespace {

namespace fs = std::filesystem;

// Every field with something, a line feed typed into an essay line, a CP437 letter and a quote.
const std::array<std::string, 16> kAnswers = {
    "Vortex", "VTX", "vortex@example.org", "ACiD", "", "Future \"Crew\"", "", "", "Purple",
    "The Dungeon \x84", "+1 555 0100", "I draw ANSI.", "", "line\nfeed", "", "Last line of the essay, long enough to be cut off here"};

// The file as the show's writer makes it for these answers.
std::string written_by_the_show() { return show_test::expected_application(kAnswers); }

// Goes through the bytes expected_application() makes, without running the show. A failure here
// lies between that expected format and the reader; the next test puts the show's real output
// through the same reader.
TEST(Application, AFileAsTheShowWritesItReadsBackExactly) {
  const std::string bytes = written_by_the_show();
  inbox::Application application;
  std::string error;
  ASSERT_TRUE(inbox::read_application(bytes, application, &error)) << error;
  for (int f = 0; f < 16; ++f) {
    // The file holds at most 40 characters of fields 0 to 10 and 44 of the essay lines, fields 11
    // to 15. The last answer has 54 characters and must come back as "Last line of the essay, long
    // enough to be cu"; shorter answers pass through substr() unchanged.
    std::string want = kAnswers[static_cast<std::size_t>(f)].substr(0, f >= 11 ? 44 : 40);
    EXPECT_EQ(application.fields[static_cast<std::size_t>(f)], want) << inbox::field_label(f);
  }
  EXPECT_EQ(inbox::field_label(0), "Handle");
  EXPECT_EQ(inbox::field_label(15), "Line 5");
  // The field keeps the CP437 byte 0x84 as it was typed; only field_utf8() turns it into U+00E4.
  EXPECT_EQ(inbox::field_utf8(application, 9), "The Dungeon \u00e4");
}

TEST(Application, TheShowsOwnFileOnTheHeadlessHostReadsBack) {
  show_test::Rig rig;
  rig.host.type_when_asked(" Vortex\nVTX\nv@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n");
  ASSERT_EQ(rig.run(run_show), 0) << rig.message;
  inbox::Application application;
  std::string error;
  // If the show left no file, value_or("") hands the reader an empty text, which it refuses, so
  // the test fails with the reader's message instead of an exception.
  ASSERT_TRUE(inbox::read_application(rig.application_file().value_or(""), application, &error)) << error;
  EXPECT_EQ(application.fields[0], "Vortex");
  EXPECT_EQ(application.fields[11], "I draw ANSI.");
}

// make is given a good file by value and returns it damaged in one way; says is a part of the
// reason the reader must give. The lambdas capture nothing, which is what lets them be stored as
// plain function pointers.
struct NearMiss {
  const char* name;
  std::string (*make)(std::string);
  const char* says;
};

// The label "Acronym       : " is 16 characters long, so find() + 16 is the first character of the
// value. Inserting a space there makes the field one too wide, and replacing that character, the V
// of VTX, leaves a carriage return with no line feed after it. A change to the label's width in
// the file must be followed here.
const NearMiss kNearMisses[] = {
    {"empty", [](std::string) { return std::string(); }, "the header differs"},
    {"cut in a field", [](std::string s) { return s.substr(0, s.size() - 20); }, "Line 5 is cut short"},
    {"cut before the last line end", [](std::string s) { return s.substr(0, s.size() - 1); }, "too long"},
    {"one byte more", [](std::string s) { return s + "x"; }, "more follows"},
    {"line feeds without carriage returns",
     [](std::string s) {
       // Takes the carriage returns out of the whole file, header included, so the reader must
       // stop at the header before it gets to any field.
       std::string out;
       for (char c : s) if (c != '\r') out += c;
       return out;
     },
     "the header differs"},
    {"a label changed",
     [](std::string s) { return s.replace(s.find("Acronym"), 7, "Acronim"); }, "no Acronym line"},
    {"a field one wider",
     [](std::string s) { return s.insert(s.find("Acronym       : ") + 16, " "); }, "Acronym line is too long"},
    {"a bare carriage return in a field",
     [](std::string s) { return s.replace(s.find("Acronym       : ") + 16, 1, "\r"); }, "carriage return of its own"},
};

// googletest finds this by the type of the parameter and prints the case's name in a failure, in
// place of the raw bytes of the struct.
void PrintTo(const NearMiss& c, std::ostream* os) { *os << c.name; }

class NearMisses : public testing::TestWithParam<NearMiss> {};

TEST_P(NearMisses, AreNoApplications) {
  inbox::Application application;
  std::string error;
  // Every case damages a newly made file, so the cases do not depend on each other or on their
  // order.
  EXPECT_FALSE(inbox::read_application(GetParam().make(written_by_the_show()), application, &error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  // rfind() with position 0 only looks at the start, so this asks that the error begins with the
  // prefix, while the line before accepts the reason anywhere in it.
  EXPECT_EQ(error.rfind("not an application: ", 0), 0u) << error;
}

// googletest allows only letters, digits and underscores in a parameter's name, so "cut in a
// field" becomes cut_in_a_field. Two cases must not end up with the same name after this. The cast
// is needed because isalnum() is undefined for a negative char.
INSTANTIATE_TEST_SUITE_P(Application, NearMisses, testing::ValuesIn(kNearMisses), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// talven-inbox run with `args`, its standard output and error caught in files of their own.
struct Outcome {
  // Stays -1 when the program did not exit by itself, for instance when a signal killed it, so it
  // cannot be mistaken for an exit status.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output goes to files and not to pipes because the parent reads nothing until the child has
// ended: a pipe would fill up under a long listing and leave the child blocked in write() and the
// parent in waitpid().
Outcome talven_inbox(std::vector<std::string> args) {
  const support::Scratch caught("talven-inbox-out");
  const std::string out = caught.file("out"), err = caught.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves by _exit() so that it does not run the test program's own exit handlers or
    // flush its copied buffers. 126 differs from the statuses 0, 1 and 2 the tests expect of the
    // tool, so a failed set-up cannot pass for one of them.
    if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0) ::_exit(126);
    testprog::exec_program(TALVEN_INBOX_BINARY, TALVEN_INBOX_BINARY, args);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after waitpid(), when the child has written all it will, and before caught goes out
  // of scope with the directory it holds.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out), contents(err)};
}

TEST(TalvenInbox, ListsShowsAndGivesJson) {
  const support::Scratch scratch("talven-inbox");
  const fs::path& dir = scratch.path;
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the tool is started.
  std::ofstream(dir / "20261224-130000-c1-Vortex.app", std::ios::binary) << written_by_the_show();
  std::ofstream(dir / "notes.txt") << "not one\n";
  fs::create_directory(dir / ".caller-1-2");  // the server's own, not listed
  const std::string inbox = dir.string();

  const Outcome listed = talven_inbox({inbox});
  EXPECT_EQ(listed.status, 0);
  const std::string& listing = listed.out;
  EXPECT_NE(listing.find("  Vortex                VTX    vortex@example.org"), std::string::npos) << listing;
  // A file that is no application is still listed, with its reason, and does not change the status
  // 0 of the listing.
  EXPECT_NE(listing.find("notes.txt: not an application: the header differs"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".caller"), std::string::npos) << listing;

  const Outcome show = talven_inbox({inbox, "--show", "20261224-130000-c1-Vortex.app"});
  EXPECT_EQ(show.status, 0);
  const std::string& shown = show.out;
  // The file's lines end in carriage return and line feed; what is shown must have lost the
  // carriage returns.
  EXPECT_EQ(shown.find('\r'), std::string::npos);
  EXPECT_NE(shown.find("BBS Name      : The Dungeon \u00e4"), std::string::npos) << shown;
  // Three ways to fail with the same status 1: a file in the inbox that is no application, a path
  // that leads out of the inbox, and a name that is not there.
  for (const char* wrong : {"notes.txt", "../etc/passwd", "missing.app"}) {
    EXPECT_EQ(talven_inbox({inbox, "--show", wrong}).status, 1) << wrong;
  }

  const Outcome given = talven_inbox({inbox, "--json"});
  EXPECT_EQ(given.status, 0);
  const std::string& json = given.out;
  // The quotes typed into the answer must be escaped, or they would end the JSON string early. The
  // line feed typed into an essay line is likewise given as \n.
  EXPECT_NE(json.find("\"Affiliate 3\": \"Future \\\"Crew\\\"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"Line 3\": \"line\\nfeed\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"notes.txt\", \"time\": "), std::string::npos) << json;
  EXPECT_NE(json.find("\"error\": \"not an application: the header differs (at byte 0)\""), std::string::npos) << json;
}

// The group puts an application it has dealt with into archive/: by its name in the inbox,
// never a path, never over a file already there, and never anything but an application.
TEST(TalvenInbox, ArchivesAnApplicationByItsName) {
  const support::Scratch scratch("talven-inbox");
  const fs::path& dir = scratch.path;
  const std::string name = "20261224-130000-c1-Vortex.app";
  std::ofstream(dir / name, std::ios::binary) << written_by_the_show();
  std::ofstream(dir / "notes.txt") << "not one\n";
  const std::string inbox = dir.string();

  const Outcome archived = talven_inbox({inbox, "--archive", name});
  EXPECT_EQ(archived.status, 0) << archived.err;
  // Success is silent: both streams are joined so that one comparison covers them.
  EXPECT_EQ(archived.out + archived.err, "");
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_EQ(contents((dir / "archive" / name).string()), written_by_the_show());
  // The test did not make archive/, so these are the permissions the tool gave it: all for the
  // owner, none for group or others.
  EXPECT_EQ(fs::status(dir / "archive").permissions(), fs::perms::owner_all);
  EXPECT_EQ(talven_inbox({inbox}).out.find("Vortex"), std::string::npos) << "no longer listed";

  // Another of the same name stays where it is.
  std::ofstream(dir / name, std::ios::binary) << written_by_the_show();
  const Outcome again = talven_inbox({inbox, "--archive", name});
  // The first file already holds the name in archive/. The move must be refused and the second
  // file left in the inbox, even though the two have the same contents.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("a file of that name is there already"), std::string::npos) << again.err;
  EXPECT_TRUE(fs::exists(dir / name));

  fs::create_directory(dir / "sub");
  // A proper application, so its refusal below can only come from the slash in the name and not
  // from what the file holds.
  std::ofstream(dir / "sub" / "x.app", std::ios::binary) << written_by_the_show();
  // By now archive is a real directory, so it stands for a name that exists but is no file. The
  // empty string is a name given but blank, which is status 1, unlike a missing argument, which is
  // status 2.
  for (const char* wrong : {"notes.txt", "sub/x.app", "../x.app", "missing.app", "archive", ".caller-1-2", ""}) {
    const Outcome o = talven_inbox({inbox, "--archive", wrong});
    EXPECT_EQ(o.status, 1) << wrong;
    EXPECT_NE(o.err, "") << wrong;
  }
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "sub" / "x.app"));
}

// What reaches the operator's terminal may not act on it: valid UTF-8, and no control but the
// line feeds that end its lines.
void expect_harmless(const std::string& text) {
  // Checked on decoded characters and not on bytes, because the bytes 0x80 to 0x9F are ordinary
  // parts of UTF-8 sequences: U+00E9 is fine while U+009B is a control, and only decoding tells
  // them apart.
  std::u32string decoded;
  std::string error;
  EXPECT_TRUE(pc::decode_utf8(text, decoded, &error)) << error << ": " << testing::PrintToString(text);
  for (const char32_t c : decoded) {
    // Refuses the controls below 0x20 except the line feed, DEL and the C1 controls from 0x7F to
    // 0x9F, and U+202E, which makes the text after it run from right to left.
    EXPECT_FALSE((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0x202E) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Names a caller could give a file, if the board's names were ever the caller's: a title set by
// OSC, a line of its own, a CSI as one C1 byte, bytes that are no UTF-8, text turned around.
struct HostileName {
  // The name as raw bytes on disk, followed by the two forms it must take. They differ because
  // JSON has its own escapes and cannot carry a byte that is not UTF-8.
  std::string name;
  std::string shown;  // in the listing
  std::string json;   // in --json, quotes left out
};

const HostileName kHostileNames[] = {
    {"a\x1b]0;owned\x07.app", "a\\x1b]0;owned\\x07.app", "a\\u001b]0;owned\\u0007.app"},
    {"b\n2026-01-01 00:00:00  Forged  line.app", "b\\n2026-01-01 00:00:00  Forged  line.app",
     "b\\n2026-01-01 00:00:00  Forged  line.app"},
    {"c\xc2\x9b" "31m.app", "c\\u009b31m.app", "c\\u009b31m.app"},
    {"d\xff\xfe\xc3.app", "d\\xff\\xfe\\xc3.app", "d\\ufffd\\ufffd\\ufffd.app"},
    {"e\xe2\x80\xae" "ppa.exe", "e\\u202eppa.exe", "e\\u202eppa.exe"},
    {"f\\x1b.app", "f\\\\x1b.app", "f\\\\x1b.app"},
    {"g\r\t\x7f.app", "g\\x0d\\t\\x7f.app", "g\\u000d\\u0009\\u007f.app"},
    {"h caf\xc3\xa9.app", "h caf\xc3\xa9.app", "h caf\xc3\xa9.app"},  // what is fine stays as it is
};

TEST(TalvenInbox, NamesReachTheTerminalEscapedAndJsonValid) {
  const support::Scratch scratch("talven-inbox");
  // All of these hold a good application, even the one whose name ends in .exe: what counts as an
  // application is decided by the contents and not by the name.
  for (const HostileName& h : kHostileNames) std::ofstream(scratch.path / h.name, std::ios::binary) << written_by_the_show();
  std::ofstream(scratch.path / "i\x1b[2J.txt", std::ios::binary) << "not one\n";

  const Outcome listing = talven_inbox({scratch.path.string()});
  EXPECT_EQ(listing.status, 0) << listing.err;
  expect_harmless(listing.out);
  std::vector<std::string> lines;
  // Each round appends an empty string and reads into it, so the read that fails at the end leaves
  // one string too many, which pop_back() takes away. For the nine files here that is ten strings,
  // then nine.
  for (std::istringstream in(listing.out); std::getline(in, lines.emplace_back());) {
  }
  lines.pop_back();
  EXPECT_EQ(lines.size(), std::size(kHostileNames) + 1) << listing.out;  // one line each, none forged
  for (const HostileName& h : kHostileNames) {
    // The address has 18 characters and 14 spaces follow, so the file name starts 32 columns after
    // the address does. The line feed at the end of the pattern makes sure nothing comes after the
    // escaped name.
    EXPECT_NE(listing.out.find("  Vortex                VTX    vortex@example.org" + std::string(14, ' ') + h.shown + "\n"),
              std::string::npos)
        << h.shown << "\n" << listing.out;
  }
  EXPECT_NE(listing.out.find("  i\\x1b[2J.txt: not an application"), std::string::npos) << listing.out;

  const Outcome json = talven_inbox({scratch.path.string(), "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  expect_harmless(json.out);
  for (const HostileName& h : kHostileNames) {
    EXPECT_NE(json.out.find("{\"name\": \"" + h.json + "\", \"time\": "), std::string::npos) << h.json << "\n" << json.out;
  }
  EXPECT_EQ(json.out.front(), '[');
  // The array must be closed properly after the last entry, with no comma left behind it.
  EXPECT_EQ(json.out.substr(json.out.size() - 4), "}\n]\n");

  // Messages name a file the same way.
  const Outcome shown = talven_inbox({scratch.path.string(), "--show", "i\x1b[2J.txt"});
  EXPECT_EQ(shown.status, 1);
  // Compared whole, so the name must be escaped in the message on standard error as well as in the
  // listing.
  EXPECT_EQ(shown.err, "talven-inbox: i\\x1b[2J.txt: not an application: the header differs (at byte 0)\n");
  // No such file exists, so this name reaches the message straight from the command line and must
  // be escaped there too.
  const Outcome missing = talven_inbox({scratch.path.string(), "--show", "\x1b]0;x\x07"});
  EXPECT_EQ(missing.status, 1);
  expect_harmless(missing.err);
}

// The fullest file the show can write (every character of every field a line feed) is an
// application; one byte more is not, and is refused unread however large, the rest listed still.
TEST(TalvenInbox, RefusesAFileLargerThanAnApplicationCanBeAndListsTheRest) {
  std::array<std::string, 16> line_feeds;
  // Fills each field to its limit: 11 fields of 40 and 5 essay lines of 44 make 660 line feeds.
  for (std::size_t f = 0; f < line_feeds.size(); ++f) line_feeds[f] = std::string(f >= kLine1 ? 44 : 40, '\n');
  const std::string fullest = show_test::expected_application(line_feeds);
  // Ties the limit the tool enforces to the format the show writes: if a field is added or
  // widened, both must change together.
  EXPECT_EQ(fullest.size(), inbox::largest_application());
  inbox::Application application;
  std::string error;
  EXPECT_TRUE(inbox::read_application(fullest, application, &error)) << error;

  const support::Scratch scratch("talven-inbox");
  std::ofstream(scratch.path / "a-fullest.app", std::ios::binary) << fullest;
  std::ofstream(scratch.path / "b-one-more.app", std::ios::binary) << fullest << "\n";
  std::ofstream(scratch.path / "d-vortex.app", std::ios::binary) << written_by_the_show();
  {  // a gigabyte of nothing: reading it would show in the tool's memory
    const int fd = ::open(scratch.file("c-huge.app").c_str(), O_WRONLY | O_CREAT, 0600);
    // ftruncate() sets the length to 1 << 30, that is 1073741824 bytes, without writing any data,
    // so the file takes almost no disk space. If open() failed, the call fails on the descriptor
    // -1 and the test stops here.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  const std::string too_large = "larger than an application can be (" + std::to_string(fullest.size()) + ")";

  const Outcome listing = talven_inbox({scratch.path.string()});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("a-fullest.app\n"), std::string::npos) << listing.out;
  // The reason for a refusal follows the name after a colon, so the name without one means the
  // file at exactly the limit was accepted.
  EXPECT_EQ(listing.out.find("a-fullest.app:"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("b-one-more.app: not an application: " + std::to_string(fullest.size() + 1) +
                             " bytes, " + too_large + "\n"),
            std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("c-huge.app: not an application: 1073741824 bytes, " + too_large + "\n"), std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("  Vortex  "), std::string::npos) << listing.out;

  const Outcome json = talven_inbox({scratch.path.string(), "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"name\": \"c-huge.app\", \"time\": "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"Handle\": \"Vortex\""), std::string::npos) << json.out;

  const Outcome shown = talven_inbox({scratch.path.string(), "--show", "c-huge.app"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.err, "talven-inbox: c-huge.app: not an application: 1073741824 bytes, " + too_large + "\n");

  // For waited-for children ru_maxrss is the peak of the largest one, in kB on Linux, and not a
  // sum. 512 * 1024 kB is half of the huge file's size. It covers the children of earlier tests in
  // the same process too.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "kB at most in a child: the gigabyte was read";
}

// What is no plain file is passed over without waiting for it or following it out of the inbox.
TEST(TalvenInbox, PassesOverPipesLinksAndFolders) {
  const support::Scratch scratch("talven-inbox");
  // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody does
  // here, so a tool that did so would hang this test and not merely fail it.
  ASSERT_EQ(::mkfifo(scratch.file("a-pipe.app").c_str(), 0600), 0);
  std::ofstream(scratch.path / "elsewhere", std::ios::binary) << written_by_the_show();
  fs::create_directory(scratch.path / "b-folder.app");
  const support::Scratch inbox("talven-inbox");
  // The link leads to a good application outside the inbox, so following it would add a second
  // entry and break the count below.
  fs::create_symlink(scratch.path / "elsewhere", inbox.path / "c-link.app");
  fs::create_symlink(scratch.path / "a-pipe.app", inbox.path / "d-link-to-pipe.app");
  std::ofstream(inbox.path / "e-vortex.app", std::ios::binary) << written_by_the_show();
  ASSERT_EQ(::mkfifo(inbox.file("f-pipe.app").c_str(), 0600), 0);

  const Outcome listing = talven_inbox({inbox.path.string()});
  EXPECT_EQ(listing.status, 0) << listing.err;
  // One line in all: what is passed over is not even listed with a reason, unlike a plain file
  // that is no application.
  EXPECT_EQ(std::count(listing.out.begin(), listing.out.end(), '\n'), 1) << listing.out;
  EXPECT_NE(listing.out.find("e-vortex.app\n"), std::string::npos) << listing.out;
  for (const char* name : {"c-link.app", "f-pipe.app"}) {
    const Outcome shown = talven_inbox({inbox.path.string(), "--show", name});
    EXPECT_EQ(shown.status, 1) << name;
    EXPECT_EQ(shown.out, "") << name;
  }
}

// Wrong command lines are told as talven tells them, with the usage line and where to look.
TEST(TalvenInbox, TellsAWrongCommandLineAndHelps) {
  const std::string usage =
      "Usage: talven-inbox [DIR] [--show NAME | --json | --archive NAME] | --help | --version\n";
  const std::string try_help = "Try 'talven-inbox --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--show"}, "option '--show' needs an argument"},
      {{"--json=yes"}, "option '--json' takes no argument"},
      {{"one", "two"}, "unexpected argument 'two'"},
      {{"--json", "--show", "x.app"}, "--show and --json do not go together"},
      {{"--archive", "x.app", "--json"}, "--archive goes with neither --show nor --json"},
      {{"--archive"}, "option '--archive' needs an argument"},
      {{"--\x1b[2J"}, "unknown option '--\\x1b[2J'"},
  };
  // A wrong command line ends with 2 and writes only to standard error, which keeps it apart from
  // the 1 of a well-formed request that failed. The whole message is compared, so the usage line
  // and the hint must follow it in this order.
  for (const auto& c : cases) {
    const Outcome o = talven_inbox(c.args);
    EXPECT_EQ(o.status, 2) << c.says;
    EXPECT_EQ(o.out, "") << c.says;
    EXPECT_EQ(o.err, "talven-inbox: " + c.says + "\n" + usage + try_help);
  }

  const Outcome help = talven_inbox({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help begins with the same usage line that a wrong command line gets, followed by an empty
  // line.
  EXPECT_EQ(help.out.rfind(usage + "\n", 0), 0u) << help.out;
  for (const char* part : {"--show NAME", "--json", "--version", "Exit status:", "larger than an application"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  const Outcome version = talven_inbox({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("talven-inbox ", 0), 0u) << version.out;

  const Outcome no_inbox = talven_inbox({"/nonexistent/inbox"});
  // The command line is correct and only the directory is missing, so the status is 1, with no
  // usage line after the message.
  EXPECT_EQ(no_inbox.status, 1);
  EXPECT_EQ(no_inbox.err, "talven-inbox: cannot read /nonexistent/inbox: No such file or directory\n");
}

}  // namespace
