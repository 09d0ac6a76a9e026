// The console: output rules, colours, cursor, screen blocks, standard output and the formats.
#include <string>
#include <vector>

#include "platform/format.h"
#include "tests/support/fixture.h"

namespace {

using fixture::Pc;

TEST(Format, ConversionsWidthsAndTheInvalidConversionRule) {
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"%c", {'A'}, "A"},
      {"[%c]", {0}, std::string("[\0]", 3)},
      {"%s!", {"hey"}, "hey!"},
      {"%-6.6s|", {"abc"}, "abc   |"},
      {"%-4.4s|", {"abcdefgh"}, "abcd|"},
      {"%-40.40s|", {""}, std::string(40, ' ') + "|"},
      {"%5s", {"ab"}, "   ab"},
      {"100%%", {}, "100%"},
      {"a%$b %s", {"x"}, "a%$b %s"},
      {"%s then %q and %s", {"one", "two"}, "one then %q and %s"},
      {"50% off", {}, "50% off"},
      {"%s", {"\xB0\xFD%$"}, "\xB0\xFD%$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::format_text(c.format, c.args.data(), c.args.size()), c.expected) << c.format;
  }
}

TEST_F(Pc, ConsoleStartsInTheAttributeUnderTheCursorWithoutBlink) {
  machine.text_memory()[(3 * 80 + 4) * 2 + 1] = 0x9E;  // blinking yellow on blue
  machine.set_cursor(4, 3);
  run([] { console_print("ab"); });
  EXPECT_EQ(row_text(3, 4, 2), "ab");
  EXPECT_EQ(attr(4, 3), 0x1E);
  EXPECT_EQ(machine.cursor_column(), 6);
}

TEST_F(Pc, ColoursSetForegroundWithBlinkAndBackgroundSeparately) {
  std::vector<int> attrs;
  run([&] {
    set_text_colour(14);
    attrs.push_back(machine.console().attribute());
    set_text_background(0x0C);  // only bits 0-2 count
    attrs.push_back(machine.console().attribute());
    set_text_colour(0x8A);
    attrs.push_back(machine.console().attribute());
  });
  EXPECT_EQ(attrs, (std::vector<int>{0x0E, 0x4E, 0xCA}));
}

TEST_F(Pc, ControlBytesMoveTheCursorAndTheBellDoesNot) {
  std::vector<std::pair<int, int>> at;
  const auto here = [&] { at.emplace_back(machine.cursor_column(), machine.cursor_row()); };
  run([&] {
    move_cursor(1, 5);
    console_print("\b");  // stops at column 1
    here();
    console_print("abc\b\b");
    here();
    console_print("\r");
    here();
    console_print("x\n");  // down one row, same column
    here();
    console_print("\a");
    here();
    move_cursor(81, 1);  // off-screen positions are ignored
    here();
  });
  EXPECT_EQ(at, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {0, 4}, {1, 5}, {1, 5}, {1, 5}}));
  EXPECT_EQ(row_text(4, 0, 3), "xbc");
  EXPECT_EQ(host.bells(), 1);
}

TEST_F(Pc, OutputWrapsAfterColumn80AndScrollsAfterRow25) {
  machine.text_memory()[0] = 'T';
  run([] {
    set_text_colour(2);
    move_cursor(79, 25);
    console_print("abc");
  });
  EXPECT_EQ(row_text(23, 78, 2), "ab");  // moved up with the scroll
  EXPECT_EQ(ch(0, 24), 'c');
  EXPECT_EQ(attr(1, 24), 0x02);          // the new row is blank in the current attribute
  EXPECT_EQ(ch(0, 0), 0x20);             // the top row scrolled away
  EXPECT_EQ(machine.cursor_column(), 1);
  EXPECT_EQ(machine.cursor_row(), 24);
}

TEST_F(Pc, ClearScreenAndScreenBlocks) {
  static std::uint8_t block[2 * 3 * 2];
  for (int i = 0; i < 12; i += 2) {
    block[i] = static_cast<std::uint8_t>('a' + i / 2);
    block[i + 1] = 0x1F;
  }
  run([] {
    set_text_background(1);
    clear_screen();
    put_screen_block(2, 24, 4, 25, block);
    put_screen_block(79, 1, 81, 2, block);  // leaves the screen: nothing copied
  });
  EXPECT_EQ(row_text(23, 1, 3), "abc");
  EXPECT_EQ(row_text(24, 1, 3), "def");
  EXPECT_EQ(attr(0, 0), 0x17);
  EXPECT_EQ(ch(78, 0), 0x20);
  EXPECT_EQ(machine.cursor_column(), 0);
}

TEST_F(Pc, CursorShapes) {
  std::vector<bool> visible;
  run([&] {
    set_cursor_shape(0);
    visible.push_back(machine.vga().cursor_visible());
    set_cursor_shape(2);
    visible.push_back(machine.vga().cursor_visible());
  });
  EXPECT_EQ(visible, (std::vector<bool>{false, true}));
  EXPECT_EQ(machine.vga().cursor_start_line(), 13);
  EXPECT_EQ(machine.vga().cursor_end_line(), 14);
}

TEST_F(Pc, StandardOutputOnTheScreenKeepsCellColoursAndScrolls) {
  for (int c = 0; c < 80; ++c) machine.text_memory()[(24 * 80 + c) * 2 + 1] = 0x4F;
  run([] {
    move_cursor(1, 25);
    print_stdout("one\n");
    print_stdout("%s\n", {"two"});
  });
  EXPECT_EQ(row_text(22, 0, 3), "one");
  EXPECT_EQ(row_text(23, 0, 3), "two");
  EXPECT_EQ(attr(0, 22), 0x4F);  // the teletype writes characters only
  EXPECT_EQ(row_text(24, 0, 3), "   ");
  EXPECT_EQ(machine.cursor_row(), 24);
  EXPECT_EQ(machine.cursor_column(), 0);
}

// The teletype fills the row a scroll brings in with the attribute found where the cursor has
// gone: a line end (carriage return, line feed) and a wrap after column 80 both take it from the
// start of the bottom row, not from the cell last written.
TEST_F(Pc, StandardOutputScrollFillsFromTheStartOfTheBottomRow) {
  struct Case {
    const char* name;
    std::string text;
    int cursor_column;  // 1-based, on row 25
  };
  const std::vector<Case> cases = {
      {"LineEnd", "\n", 41},
      {"WrapAfterTheLastColumn", "x", 80},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc::HeadlessHost h;
    pc::Machine m(h);
    for (int c = 0; c < 80; ++c) m.text_memory()[(24 * 80 + c) * 2 + 1] = c == 0 ? 0x1E : c == 40 ? 0x2E : 0x4F;
    static std::string text;
    static int column;
    text = k.text;
    column = k.cursor_column;
    pc::run_program(m, [] {
      move_cursor(column, 25);
      print_stdout(text.c_str());
    });
    for (int c = 0; c < 80; ++c) ASSERT_EQ(m.text_memory()[(24 * 80 + c) * 2 + 1], 0x1E) << c;
    EXPECT_EQ(m.cursor_row(), 24);
  }
}

TEST_F(Pc, RedirectedStandardOutputIsATextStream) {
  std::string out;
  machine.redirect_stdout([&](std::string_view s) { out += s; });
  run([] { print_stdout("bye\n"); });
  EXPECT_EQ(out, "bye\r\n");
  EXPECT_EQ(ch(0, 0), 0x20);
}

}  // namespace
