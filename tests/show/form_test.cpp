// The field editor, the application file and the form dialogue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/data.h"
#include "form/application_file.h"
#include "form/application_form.h"
#include "form/field_editor.h"
#include "tests/support/rig.h"

namespace {

using namespace show_test;

// ---- Field editor ----

struct Change {
  // Both coordinates lose one when the test patches its expected page, so (4, 4) becomes byte 3 *
  // 160 + 3 * 2 = 486.
  int column;  // 1-based, as the console counts
  int row;
  std::uint8_t ch;
  std::uint8_t attr;
};

// One run of the editor: the keys to feed it, the limit it is given, and the buffer, screen,
// cursor and bell count it must leave. A cell missing from `changes` must stay as it was.
struct EditCase {
  const char* name;
  std::vector<std::uint16_t> keys;
  // Counts stored characters without the terminator: with 3, five letters leave "abc" and the zero
  // goes into the fourth byte.
  std::int16_t maximum;
  int dots;           // placeholder dots from (4, 4) on
  // Built with an explicit length wherever a zero is involved, because a plain literal would stop
  // at the first one. It may reach past the terminator: ThreeCharactersTwoBackspaces also pins the
  // backspace code left behind the zero.
  std::string bytes;  // the start of the buffer, terminator included
  std::vector<Change> changes;  // every cell that differs from the screen before
  int cursor_column;
  int cursor_row;
  int bells;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// dump the raw bytes of the struct.
void PrintTo(const EditCase& k, std::ostream* os) { *os << k.name; }

std::vector<std::uint16_t> repeat(std::uint16_t key, int n) { return std::vector<std::uint16_t>(static_cast<std::size_t>(n), key); }
// `a` is a copy, so appending leaves the caller's vector alone. Order is kept, which puts the
// closing kEnter after the repeated keys.
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Both ends are included and the row is fixed at 4: run_of(4, 29, ...) gives 26 cells. It gives
// none when `from` is above `to`.
std::vector<Change> run_of(int from, int to, std::uint8_t ch, std::uint8_t attr) {
  std::vector<Change> out;
  for (int c = from; c <= to; ++c) out.push_back(Change{c, 4, ch, attr});
  return out;
}
// The test applies changes in order, so if both lists named the same cell, the one from `b` would
// win.
std::vector<Change> operator+(std::vector<Change> a, const std::vector<Change>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Echoes start in foreground 7 on the blue background the console starts with (17h); after the
// first erase the background is black (07h). Dots are FAh in 0Fh.
const EditCase kEditCases[] = {
    {"EnterFirst", {kEnter}, 26, 25, std::string("\0", 1), {}, 4, 4, 0},
    {"BackspaceFirst", {kBackspace, kEnter}, 26, 25, std::string("\0", 1), {}, 4, 4, 0},
    {"FullFieldDropsKeys", {'a', 'b', 'c', 'd', 'e', kEnter}, 3, 3, std::string("abc\0", 4),
     {{4, 4, 'a', 0x17}, {5, 4, 'b', 0x17}, {6, 4, 'c', 0x17}}, 7, 4, 0},
    {"ThreeCharactersTwoBackspaces", {'a', 'b', 'c', kBackspace, kBackspace, kEnter}, 26, 25,
     std::string("a\0\b", 3), {{4, 4, 'a', 0x17}}, 5, 4, 0},
    {"TypingAfterAnEraseIsOnBlack", {'a', 'b', 'c', kBackspace, kBackspace, 'X', kEnter}, 26, 25,
     std::string("aX\0", 3), {{4, 4, 'a', 0x17}, {5, 4, 'X', 0x07}}, 6, 4, 0},
    {"ExtendedKeyIsTwoCharacters", {'a', kCursorLeft, 'b', kEnter}, 26, 25, std::string("a\0Kb\0", 5),
     {{4, 4, 'a', 0x17}, {5, 4, 0, 0x17}, {6, 4, 'K', 0x17}, {7, 4, 'b', 0x17}}, 8, 4, 0},
    {"TwoBackspacesRemoveAnExtendedKey", {'a', kCursorLeft, kBackspace, kBackspace, 'b', kEnter}, 26, 25,
     std::string("ab\0", 3), {{4, 4, 'a', 0x17}, {5, 4, 'b', 0x07}}, 6, 4, 0},
    {"CtrlGRingsWithoutMoving", {'a', kCtrlG, 'b', kEnter}, 26, 25, std::string("a\x07" "b\0", 4),
     {{4, 4, 'a', 0x17}, {5, 4, 'b', 0x17}}, 6, 4, 1},
    {"CtrlJGoesDownARow", {'a', kCtrlJ, 'b', kEnter}, 26, 25, std::string("a\nb\0", 4),
     {{4, 4, 'a', 0x17}, {5, 5, 'b', 0x17}}, 6, 5, 0},
    {"TabEscapeAndHighCodesAreGlyphs", {0x0F09, 0x011B, 0x00E9, kEnter}, 26, 25, std::string("\t\x1b\xe9\0", 4),
     {{4, 4, '\t', 0x17}, {5, 4, 0x1B, 0x17}, {6, 4, 0xE9, 0x17}}, 7, 4, 0},
    {"HandleTakesOneMoreThanItsDots", repeat('h', 27) + std::vector<std::uint16_t>{kEnter}, 26, 25,
     std::string(26, 'h') + std::string("\0", 1), run_of(4, 29, 'h', 0x17), 30, 4, 0},
    {"ErasingPastTheDotsLeavesADot", repeat('h', 26) + std::vector<std::uint16_t>{kBackspace, kEnter}, 26, 25,
     std::string(25, 'h') + std::string("\0", 1), run_of(4, 28, 'h', 0x17) + run_of(29, 29, 0xFA, 0x0F), 29, 4, 0},
    {"EmailNeverCoversItsLastDot", repeat('e', 31) + std::vector<std::uint16_t>{kEnter}, 29, 30,
     std::string(29, 'e') + std::string("\0", 1), run_of(4, 32, 'e', 0x17), 33, 4, 0},
};

// These two have static storage so that the lambda handed to rig.run, which captures nothing, can
// still reach them.
char g_buffer[kFieldBytes];
std::int16_t g_maximum;

class FieldEditor : public ::testing::TestWithParam<EditCase> {};

// Takes a snapshot of the prepared page, patches in the listed changes, runs the editor and
// compares the whole page, so a stray write anywhere fails as surely as a missing echo.
TEST_P(FieldEditor, StoresAndEchoes) {
  const EditCase& k = GetParam();
  Rig rig;
  std::uint8_t* memory = rig.machine.text_memory();
  // Must come before the snapshot below, since this corner cell is compared too and would
  // otherwise count as a change.
  memory[1] = 0x1F;  // the console's attribute at start: white on blue
  rig.machine.set_cursor(0, 0);
  // 25 dots fill columns 4 to 28, so the 26th character of a handle lands on column 29, where
  // there was no dot.
  for (int i = 0; i < k.dots; ++i) {
    memory[3 * 160 + (3 + i) * 2] = 0xFA;
    memory[3 * 160 + (3 + i) * 2 + 1] = 0x0F;
  }
  // 4000 bytes are the 25 rows of 80 cells, two bytes each. The copy is taken after the dots are
  // drawn, so a dot the editor leaves alone needs no entry in `changes`.
  std::vector<std::uint8_t> expected(memory, memory + 4000);
  for (const Change& c : k.changes) {
    expected[static_cast<std::size_t>((c.row - 1) * 160 + (c.column - 1) * 2)] = c.ch;
    expected[static_cast<std::size_t>((c.row - 1) * 160 + (c.column - 1) * 2 + 1)] = c.attr;
  }
  for (std::uint16_t key : k.keys) rig.host.key_when_asked(key);
  // The filler makes an unwritten byte visible: a terminator that was never stored would read as
  // '?' instead of zero.
  std::memset(g_buffer, '?', sizeof g_buffer);
  g_maximum = k.maximum;

  EXPECT_EQ(rig.run([] {
    move_cursor(4, 4);
    edit_field(g_buffer, g_maximum);
  }), 0);

  // Compares by length, not as a C string, so bytes behind an embedded zero are checked as well.
  EXPECT_EQ(std::string(g_buffer, k.bytes.size()), k.bytes);
  for (int i = 0; i < 4000; i += 2) {
    EXPECT_TRUE(memory[i] == expected[static_cast<std::size_t>(i)] &&
                memory[i + 1] == expected[static_cast<std::size_t>(i) + 1])
        << "cell (" << (i / 2) % 80 + 1 << ", " << i / 160 + 1 << ") holds " << int(memory[i]) << "/"
        << int(memory[i + 1]);
  }
  EXPECT_EQ(rig.machine.cursor_column() + 1, k.cursor_column);
  EXPECT_EQ(rig.machine.cursor_row() + 1, k.cursor_row);
  EXPECT_EQ(rig.host.bells(), k.bells);
  // Keys beyond the maximum must be taken and dropped, not left waiting: the 27th 'h' has to be
  // gone before Enter can end the field.
  EXPECT_EQ(rig.host.keys_left(), 0u);
  EXPECT_TRUE(rig.machine.vga().cursor_visible());
  EXPECT_EQ(rig.machine.vga().cursor_start_line(), 13);
  EXPECT_EQ(rig.machine.vga().cursor_end_line(), 14);
}

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Keys, FieldEditor, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Application file ----

ApplicationRecord g_record;

// Returns void because ASSERT_LT needs that. Answers are copied by size, so one with a zero
// inside, such as "ab\0;cd", arrives whole with its tail behind the zero.
void set_answers(const std::array<std::string, 16>& answers) {
  std::memset(&g_record, 0x55, sizeof g_record);  // whatever lies past each terminator
  for (std::size_t i = 0; i < 16; ++i) {
    // Strictly less, which keeps one byte of the field for the terminator.
    ASSERT_LT(answers[i].size(), static_cast<std::size_t>(kFieldBytes));
    std::memcpy(g_record.fields[i], answers[i].data(), answers[i].size());
    g_record.fields[i][answers[i].size()] = 0;
  }
}

// Fills the global record first, because the lambda reads it when the rig runs. A file that was
// not written comes back as "(none)", which then fails the caller's comparison with readable text.
std::string write_file(Rig& rig, const std::array<std::string, 16>& answers) {
  set_answers(answers);
  EXPECT_EQ(rig.run([] { write_application(g_record); }), 0) << rig.message;
  EXPECT_EQ(rig.entries(), 1);  // the file and nothing else
  return rig.application_file().value_or("(none)");
}

// Counts CR LF pairs and resumes behind each one; a line feed without its carriage return does not
// count.
std::size_t lines(const std::string& bytes) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++n;
  return n;
}

TEST(ApplicationFile, EveryFieldEmpty) {
  Rig rig;
  const std::array<std::string, 16> empty{};
  const std::string bytes = write_file(rig, empty);
  EXPECT_EQ(bytes, expected_application(empty));
  EXPECT_EQ(bytes.size(), 2195u);
  EXPECT_EQ(lines(bytes), 34u);
  // 62 bytes are one essay line: a 16-character label, 44 blanks and CR LF.
  EXPECT_EQ(bytes.substr(bytes.size() - 62), "Line 5        : " + std::string(44, ' ') + "\r\n");
}

TEST(ApplicationFile, ReplacesAnExistingFile) {
  Rig rig;
  const int fd = openat(rig.dirfd, "TALVEN.APP", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Longer than the 2195 bytes of an empty application, so old text left at the end would break
  // the comparison.
  const std::string old(5000, 'x');
  ASSERT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
  close(fd);
  const std::array<std::string, 16> answers{"new"};
  EXPECT_EQ(write_file(rig, answers), expected_application(answers));
}

struct FileCase {
  const char* name;
  std::array<std::string, 16> answers;
  std::string must_hold;  // a run of the file that shows the rule
  // Padding and cutting keep the size constant, hence the zeros. Only the line feed case grows:
  // "ab\ncd" counts as 5 of the 40 columns and gets 35 blanks, and the carriage return added
  // before its line feed is the one extra byte.
  long size_change;       // against the empty file
};

void PrintTo(const FileCase& k, std::ostream* os) { *os << k.name; }

const FileCase kFileCases[] = {
    {"LongestAnswersFitWhole",
     {std::string(26, 'h'), "ABC", std::string(29, 'e'), std::string(20, '1'), std::string(20, '2'),
      std::string(20, '3'), std::string(20, '4'), std::string(20, '5'), std::string(20, '6'),
      std::string(27, 'n'), std::string(25, '9'), "", "", "", "", ""},
     "Handle        : " + std::string(26, 'h') + std::string(14, ' ') + "\r\n", 0},
    {"EssayLineKeepsItsFirst44",
     {"", "", "", "", "", "", "", "", "", "", "", std::string(44, 'a') + "Z"},
     "Line 1        : " + std::string(44, 'a') + "\r\n", 0},
    {"PercentSignsAreData", {"50%s %d%% %$"}, "Handle        : 50%s %d%% %$" + std::string(28, ' ') + "\r\n", 0},
    {"LineFeedBreaksTheLine", {"", "", "", "ab\ncd"},
     "Affiliate 1   : ab\r\ncd" + std::string(35, ' ') + "\r\n", 1},
    {"FunctionKeyEndsTheText", {std::string("ab\0;cd", 6)}, "Handle        : ab" + std::string(38, ' ') + "\r\n", 0},
};

class FileFormat : public ::testing::TestWithParam<FileCase> {};

// Checks the file twice: against the whole text from expected_application, and against a literal
// run in the table that does not depend on that helper.
TEST_P(FileFormat, WritesFixedWidthLines) {
  const FileCase& k = GetParam();
  Rig rig;
  const std::string bytes = write_file(rig, k.answers);
  EXPECT_EQ(bytes, expected_application(k.answers));
  EXPECT_NE(bytes.find(k.must_hold), std::string::npos) << bytes;
  EXPECT_EQ(static_cast<long>(bytes.size()) - static_cast<long>(expected_application({}).size()), k.size_change);
}

INSTANTIATE_TEST_SUITE_P(Answers, FileFormat, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The dialogue ----

void type(Rig& rig, const std::string& text) { rig.host.type_when_asked(text); }

// The keys sent at the yes/no question and the capital that must appear. `shown` also decides
// whether the test types the two BBS fields.
struct BbsCase {
  const char* name;
  std::vector<std::uint16_t> question_keys;  // the last one is the answer
  char shown;
};

void PrintTo(const BbsCase& k, std::ostream* os) { *os << k.name; }

const BbsCase kBbsCases[] = {
    {"LowerYes", {'y'}, 'Y'},
    {"UpperYes", {'Y'}, 'Y'},
    {"LowerNo", {'n'}, 'N'},
    {"UpperNo", {'N'}, 'N'},
    // Ctrl-C is an ordinary key at the question; a function key's 0 and scan code are judged
    // one by one (F1 sends 0 and ';').
    {"OtherKeysAreRefused", {kEnter, ' ', '5', kCtrlC, kF1, 0x011B, 'x', 'n'}, 'N'},
    {"ScanCodeCanAnswer", {0x4E00 /* 0, then 4Eh: 'N' */}, 'N'},
};

class BbsQuestion : public ::testing::TestWithParam<BbsCase> {};

TEST_P(BbsQuestion, AnswerShowsAsACapitalAndSteersTheBbsFields) {
  const BbsCase& k = GetParam();
  Rig rig;
  // Nine returns for the nine fields before the question: the first ends the handle, the other
  // eight leave their fields empty.
  type(rig, "Handle\r\r\r\r\r\r\r\r\r");
  for (std::uint16_t key : k.question_keys) rig.host.key_when_asked(key);
  const bool yes = k.shown == 'Y';
  if (yes) type(rig, "Board\r0-000\r");
  // Five returns, one for each essay line. With the wrong branch taken, these keys would land in
  // the wrong fields.
  type(rig, "one\r\r\r\r\r");
  EXPECT_EQ(rig.run([] { fill_application(); }), 0) << rig.message;
  EXPECT_EQ(rig.host.keys_left(), 0u);

  // rig.ch counts from 0, column first, so this is column 16 of row 20 in the console's terms.
  EXPECT_EQ(rig.ch(15, 19), k.shown);
  EXPECT_EQ(rig.attr(15, 19), 0x07);
  EXPECT_EQ(rig.ch(33, 20), 'o');  // the first essay line
  std::array<std::string, 16> answers{"Handle"};
  answers[kLine1] = "one";
  if (yes) {
    answers[kBbsName] = "Board";
    answers[kBbsNumber] = "0-000";
    EXPECT_EQ(rig.ch(2, 21), 'B');
    EXPECT_EQ(rig.ch(3, 23), '0');
  } else {
    // The BBS fields keep what the form shows there.
    for (int c = 2; c < 29; ++c) EXPECT_EQ(rig.ch(c, 21), form_screen.cells[static_cast<std::size_t>(21 * 160 + c * 2)]);
  }
  EXPECT_EQ(rig.application_file().value_or("(none)"), expected_application(answers));
}

INSTANTIATE_TEST_SUITE_P(Answers, BbsQuestion, ::testing::ValuesIn(kBbsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every answer is a different single character, so two swapped fields cannot pass. The 'y' has no
// return after it, as the question takes a single key.
TEST(Dialogue, FieldsGoToTheirPlaces) {
  Rig rig;
  const char* texts[16] = {"H", "A", "E", "a", "b", "c", "r", "s", "t", "N", "#", "1", "2", "3", "4", "5"};
  for (int i = 0; i < 9; ++i) type(rig, std::string(texts[i]) + "\r");
  type(rig, "y");
  type(rig, "N\r#\r1\r2\r3\r4\r5\r");
  EXPECT_EQ(rig.run([] { fill_application(); }), 0) << rig.message;
  // Column and row from 1, in the order of `texts`; the loop subtracts one from each for rig.ch.
  const int places[16][2] = {{4, 4},  {14, 6}, {2, 8},  {7, 11},  {7, 12},  {7, 13},  {7, 15},  {7, 16},
                             {7, 17}, {3, 22}, {4, 24}, {34, 21}, {34, 22}, {34, 23}, {34, 24}, {34, 25}};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(rig.ch(places[i][0] - 1, places[i][1] - 1), texts[i][0]) << texts[i];
  }
}

// Keys pressed while the animations run must stay queued in order and reach the first field ahead
// of the 's' typed there, which makes the handle "QRs".
TEST(Dialogue, KeysTypedDuringTheRiseAndSquashStartTheHandle) {
  Rig rig;
  rig.host.key_at(100 * kMs, 'Q');  // the first rise takes 375 ms
  rig.host.key_at(450 * kMs, 'R');  // the squash follows it
  type(rig, "s\r\r\r\r\r\r\r\r\rn\r\r\r\r\r");
  EXPECT_EQ(rig.run([] { fill_application(); }), 0) << rig.message;
  EXPECT_EQ(rig.application_file().value_or("(none)"), expected_application({"QRs"}));
}

}  // namespace
