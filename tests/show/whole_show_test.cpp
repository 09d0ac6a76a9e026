// The whole show on the headless host, from the prompt to the last cursor move, for several
// applicants: the file, the final DAC, font, register 9, screen and cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/data.h"
#include "platform/rom.h"
#include "show/show.h"
#include "tests/support/rig.h"

namespace {

using namespace show_test;

using Dac = std::array<std::array<std::uint8_t, 3>, 256>;

// A palette in force at start that is not the standard one, with full intensities in it, so that
// the closing black pair cannot bring every entry back.
Dac start_palette() {
  Dac p{};
  for (int i = 0; i < 256; ++i) {
    p[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>((i * 7 + 3) % 64),
                                      static_cast<std::uint8_t>(i < 128 ? 63 : 63 - i % 64)};
  }
  return p;
}

// One component moved by 12 frames of at most 5 levels toward t.
int fade(int v, int t) {
  for (int frame = 0; frame < 12; ++frame) v = v < t ? std::min(v + 5, t) : std::max(v - 5, t);
  return v;
}

// The DAC after the closing pair: from the standard palette to black, then toward the start.
Dac final_palette() {
  const Dac s = start_palette();
  const Dac b = standard_dac();
  Dac out{};
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[i][c] = static_cast<std::uint8_t>(fade(fade(b[i][c], 0), s[i][c]));
  }
  return out;
}

// A PC at the prompt: a line of text, the cursor after it, the palette above.
struct Show : Rig {
  std::vector<std::uint8_t> first_font;
  std::optional<Dac> dac_under_form;
  std::uint64_t form_risen_at = 0;
  bool banner_drawn = false;

  Show() {
    const char prompt[] = "C:\\TALVEN>";
    for (int i = 0; prompt[i] != 0; ++i) machine.text_memory()[i * 2] = static_cast<std::uint8_t>(prompt[i]);
    machine.set_cursor(10, 0);
    const Dac p = start_palette();
    for (int i = 0; i < 256; ++i) machine.vga().set_dac(i, p[i][0], p[i][1], p[i][2]);
    host.on_frame = [this](const pc::Machine& m, std::uint64_t) {
      if (first_font.empty()) first_font.assign(m.font_ram().begin(), m.font_ram().end());
      const std::uint8_t* t = m.text_memory();
      if (!dac_under_form && std::equal(form_screen.cells.begin(), form_screen.cells.end(), t)) {
        Dac d;
        for (int i = 0; i < 256; ++i) d[static_cast<std::size_t>(i)] = m.vga().dac(i);
        dac_under_form = d;
        form_risen_at = host.now();
      }
      bool banner = true;
      for (int i = 0; i < 25; ++i) banner = banner && t[24 * 160 + (26 + i) * 2] == static_cast<std::uint8_t>(banner_text[i]);
      banner_drawn = banner_drawn || banner;
    };
  }

  int run_show() { return run(::run_show); }

  void type(const std::string& text) { host.type_when_asked(text); }

  // Everything the end of a normal run leaves.
  void expect_normal_end(int status, const std::array<std::string, 16>& answers) {
    EXPECT_EQ(status, 0) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(host.keys_left(), 0u);
    EXPECT_EQ(application_file().value_or("(none)"), expected_application(answers));
    EXPECT_EQ(entries(), 1);
    expect_closing_state();
    const Dac want = final_palette();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(machine.vga().dac(i), want[static_cast<std::size_t>(i)]) << "DAC entry " << i;
    EXPECT_TRUE(screen_is(farewell_screen));
    // While the form was up, the white pair had brought back the start palette exactly.
    ASSERT_TRUE(dac_under_form.has_value());
    EXPECT_EQ(*dac_under_form, start_palette());
  }

  // The standard font and register 9, the cursor at the start of the bottom line.
  void expect_closing_state() {
    for (int g = 0; g < 256; ++g) {
      ASSERT_EQ(0, std::memcmp(&machine.font_ram()[g * pc::kFontSlotBytes], &pc::rom_font_8x16[g * 16], 16)) << g;
    }
    ASSERT_FALSE(first_font.empty());
    for (int g = 0; g < 256; ++g) {
      ASSERT_EQ(0, std::memcmp(&first_font[g * pc::kFontSlotBytes], &font_image[g * 16], 16)) << "glyph " << g;
    }
    EXPECT_EQ(machine.vga().crtc(9), standard_maximum_scan_line());
    EXPECT_EQ(machine.cursor_column(), 0);
    EXPECT_EQ(machine.cursor_row(), 24);
  }
};

const std::string kNineEnters = "\r\r\r\r\r\r\r\r\r";
const std::string kFiveEnters = "\r\r\r\r\r";

TEST(WholeShow, EveryFieldEmptyWithN) {
  Show show;
  show.type("k" + kNineEnters + "N" + kFiveEnters);
  show.expect_normal_end(show.run_show(), {});
  EXPECT_FALSE(show.banner_drawn);  // the key came as soon as the banner asked
}

TEST(WholeShow, EveryFieldAtItsMaximumWithY) {
  Show show;
  const std::array<std::string, 16> answers = {
      std::string(26, 'H'), "ACR", std::string(29, '@'), std::string(20, 'a'), std::string(20, 'b'),
      std::string(20, 'c'), std::string(20, 'r'), std::string(20, 's'), std::string(20, 't'),
      std::string(27, 'B'), std::string(25, '5'), std::string(45, '1'), std::string(45, '2'),
      std::string(45, '3'), std::string(45, '4'), std::string(45, '5')};
  show.host.key_at(2500 * kMs, 'k');  // the banner runs for a while first
  for (int i = 0; i < 9; ++i) show.type(answers[static_cast<std::size_t>(i)] + "XX\r");  // extra keys dropped
  show.type("Y");
  show.type(answers[kBbsName] + "\r" + answers[kBbsNumber] + "\r");
  for (int i = kLine1; i <= kLine5; ++i) show.type(answers[static_cast<std::size_t>(i)] + "\r");
  show.expect_normal_end(show.run_show(), answers);
  EXPECT_TRUE(show.banner_drawn);
}

TEST(WholeShow, TypeAheadDuringTheOpening) {
  Show show;
  // During the split slide: the first key ends the banner before it draws, the others wait.
  show.host.key_at(500 * kMs, 'a');
  show.host.key_at(600 * kMs, 'H');
  show.host.key_at(700 * kMs, 'i');
  show.type("!" + kNineEnters + "n" + kFiveEnters);
  std::array<std::string, 16> answers{"Hi!"};
  show.expect_normal_end(show.run_show(), answers);
  EXPECT_FALSE(show.banner_drawn);
}

TEST(WholeShow, TypeAheadDuringTheFormsRise) {
  // A first run tells when the form has risen; the keys of the second arrive during that rise.
  std::uint64_t risen = 0;
  {
    Show probe;
    probe.type("k" + kNineEnters + "N" + kFiveEnters);
    probe.run_show();
    risen = probe.form_risen_at;
  }
  ASSERT_GT(risen, 400 * kMs);
  Show show;
  show.host.key_when_asked('k');
  show.host.key_at(risen - 200 * kMs, 'Z');
  show.host.key_at(risen - 100 * kMs, 'q');
  show.type(kNineEnters + "N" + kFiveEnters);
  show.expect_normal_end(show.run_show(), {"Zq"});
}

TEST(WholeShow, FunctionKeyEndsTheBannerAndItsScanCodeStartsTheHandle) {
  Show show;
  show.host.key_when_asked(kF1);
  show.type("x" + kNineEnters + "N" + kFiveEnters);
  show.expect_normal_end(show.run_show(), {";x"});
}

TEST(WholeShow, CtrlCAtTheBannerIsAnOrdinaryKey) {
  Show show;
  show.host.key_when_asked(kCtrlC);
  show.type("h" + kNineEnters + "N" + kFiveEnters);
  show.expect_normal_end(show.run_show(), {"h"});
}

TEST(WholeShow, CtrlCAtTheBbsQuestionIsRefused) {
  Show show;
  show.type("k" + kNineEnters);
  show.host.key_when_asked(kCtrlC);
  show.type("n" + kFiveEnters);
  show.expect_normal_end(show.run_show(), {});
}

// Ctrl-C while a field waits: the farewell, no file, status 130.
struct BreakCase {
  const char* name;
  bool redirected;
};

void PrintTo(const BreakCase& k, std::ostream* os) { *os << k.name; }

class CtrlCInAField : public ::testing::TestWithParam<BreakCase> {};

TEST_P(CtrlCInAField, EndsWithTheFarewell) {
  Show show;
  std::string out;
  if (GetParam().redirected) show.machine.redirect_stdout([&out](std::string_view s) { out += s; });
  show.type("k" "h\r" "\r" "\r" "a1\r" "a2");
  show.host.key_when_asked(kCtrlC);
  show.type("more\r");  // never read
  EXPECT_EQ(show.run_show(), 130);
  EXPECT_EQ(show.entries(), 0) << "nothing may be written";
  show.expect_closing_state();
  const Dac standard = standard_dac();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(show.machine.vga().dac(i), standard[static_cast<std::size_t>(i)]) << i;
  const std::string line_1 = "Fuckin dickhead, we don't need your sorry ass anyway!";
  const std::string line_2 = "oh yeah, coded by drell vantor :)...";
  if (GetParam().redirected) {
    EXPECT_EQ(out, line_1 + "\r\n" + line_2 + "\r\n");
    EXPECT_TRUE(show.screen_is(farewell_screen));
  } else {
    // The two lines from the start of row 25, each line end moving the screen up a row.
    std::string last_row;
    for (int c = 0; c < 80; ++c) last_row += static_cast<char>(farewell_screen.cells[static_cast<std::size_t>(24 * 160 + c * 2)]);
    EXPECT_EQ(show.row_text(22), line_1 + last_row.substr(line_1.size()));
    EXPECT_EQ(show.row_text(23), line_2 + std::string(80 - line_2.size(), ' '));
    EXPECT_EQ(show.row_text(24), std::string(80, ' '));
    EXPECT_EQ(0, std::memcmp(show.machine.text_memory(), farewell_screen.cells.data() + 2 * 160, 22 * 160));
  }
}

INSTANTIATE_TEST_SUITE_P(Stdout, CtrlCInAField,
                         ::testing::Values(BreakCase{"OnTheScreen", false}, BreakCase{"Redirected", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WholeShow, CtrlBreakAtTheBannerWaitsForTheFirstField) {
  Show show;
  show.host.ctrl_break_at(2500 * kMs);
  show.host.key_at(2600 * kMs, 'k');
  EXPECT_EQ(show.run_show(), 130);
  EXPECT_TRUE(show.dac_under_form.has_value()) << "the farewell came before the form had risen";
  EXPECT_EQ(show.entries(), 0);
  EXPECT_EQ(show.host.keys_left(), 0u);
}

TEST(WholeShow, CtrlBreakAtTheBbsQuestionWaitsForTheFirstEssayLine) {
  Show show;
  show.type("k" + kNineEnters);
  show.host.ctrl_break_at(10'000 * kMs);  // the question has waited a few seconds by then
  show.host.key_at(10'100 * kMs, 'n');
  show.type(kFiveEnters);  // never read
  EXPECT_EQ(show.run_show(), 130);
  EXPECT_GE(show.host.now(), 10'100 * kMs);
  EXPECT_EQ(show.host.keys_left(), 5u) << "the farewell comes before the essay takes a key";
  EXPECT_EQ(show.entries(), 0);
  show.expect_closing_state();
}

}  // namespace
