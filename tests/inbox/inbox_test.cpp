// Reading application files back: a file the show wrote gives back every answer exactly, a file
// that is not one is told apart (a table of near misses), and talven-inbox lists, shows and
// gives JSON for an inbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "show/show.h"
#include "tests/support/program.h"
#include "tests/support/rig.h"
#include "tools/application.h"

namespace {

namespace fs = std::filesystem;

// Every field with something, a line feed typed into an essay line, a CP437 letter and a quote.
const std::array<std::string, 16> kAnswers = {
    "Vortex", "VTX", "vortex@example.org", "ACiD", "", "Future \"Crew\"", "", "", "Purple",
    "The Dungeon \x84", "+1 555 0100", "I draw ANSI.", "", "line\nfeed", "", "Last line of the essay, long enough to be cut off here"};

// The file as the show's writer makes it for these answers.
std::string written_by_the_show() { return show_test::expected_application(kAnswers); }

TEST(Application, AFileAsTheShowWritesItReadsBackExactly) {
  const std::string bytes = written_by_the_show();
  inbox::Application application;
  std::string error;
  ASSERT_TRUE(inbox::read_application(bytes, application, &error)) << error;
  for (int f = 0; f < 16; ++f) {
    std::string want = kAnswers[static_cast<std::size_t>(f)].substr(0, f >= 11 ? 44 : 40);
    EXPECT_EQ(application.fields[static_cast<std::size_t>(f)], want) << inbox::field_label(f);
  }
  EXPECT_EQ(inbox::field_label(0), "Handle");
  EXPECT_EQ(inbox::field_label(15), "Line 5");
  EXPECT_EQ(inbox::field_utf8(application, 9), "The Dungeon \u00e4");
}

TEST(Application, TheShowsOwnFileOnTheHeadlessHostReadsBack) {
  show_test::Rig rig;
  rig.host.type_when_asked(" Vortex\nVTX\nv@example.org\n\n\n\n\n\n\nnI draw ANSI.\n\n\n\n\n");
  ASSERT_EQ(rig.run(run_show), 0) << rig.message;
  inbox::Application application;
  std::string error;
  ASSERT_TRUE(inbox::read_application(rig.application_file().value_or(""), application, &error)) << error;
  EXPECT_EQ(application.fields[0], "Vortex");
  EXPECT_EQ(application.fields[11], "I draw ANSI.");
}

struct NearMiss {
  const char* name;
  std::string (*make)(std::string);
  const char* says;
};

const NearMiss kNearMisses[] = {
    {"empty", [](std::string) { return std::string(); }, "the header differs"},
    {"cut in a field", [](std::string s) { return s.substr(0, s.size() - 20); }, "Line 5 is cut short"},
    {"cut before the last line end", [](std::string s) { return s.substr(0, s.size() - 1); }, "too long"},
    {"one byte more", [](std::string s) { return s + "x"; }, "more follows"},
    {"line feeds without carriage returns",
     [](std::string s) {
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

void PrintTo(const NearMiss& c, std::ostream* os) { *os << c.name; }

class NearMisses : public testing::TestWithParam<NearMiss> {};

TEST_P(NearMisses, AreNoApplications) {
  inbox::Application application;
  std::string error;
  EXPECT_FALSE(inbox::read_application(GetParam().make(written_by_the_show()), application, &error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
  EXPECT_EQ(error.rfind("not an application: ", 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(Application, NearMisses, testing::ValuesIn(kNearMisses), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int s = ::pclose(pipe);
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

TEST(TalvenInbox, ListsShowsAndGivesJson) {
  char pattern[] = "/tmp/talven-inbox-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::ofstream(dir / "20261224-130000-c1-Vortex.app", std::ios::binary) << written_by_the_show();
  std::ofstream(dir / "notes.txt") << "not one\n";
  fs::create_directory(dir / ".caller-1-2");  // the server's own, not listed
  const std::string tool = testprog::shell_command(TALVEN_INBOX_BINARY, {dir.string()});
  int status = 0;

  const std::string listing = run(tool, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("  Vortex                VTX    vortex@example.org"), std::string::npos) << listing;
  EXPECT_NE(listing.find("notes.txt: not an application: the header differs"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".caller"), std::string::npos) << listing;

  const std::string shown = run(tool + " --show 20261224-130000-c1-Vortex.app", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown.find('\r'), std::string::npos);
  EXPECT_NE(shown.find("BBS Name      : The Dungeon \u00e4"), std::string::npos) << shown;
  for (const char* wrong : {"notes.txt", "../etc/passwd", "missing.app"}) {
    run(tool + " --show " + wrong + " 2>/dev/null", &status);
    EXPECT_EQ(status, 1) << wrong;
  }

  const std::string json = run(tool + " --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(json.find("\"Affiliate 3\": \"Future \\\"Crew\\\"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"Line 3\": \"line\\nfeed\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"notes.txt\", \"time\": "), std::string::npos) << json;
  EXPECT_NE(json.find("\"error\": \"not an application: the header differs (at byte 0)\""), std::string::npos) << json;
  fs::remove_all(dir);
}

}  // namespace
