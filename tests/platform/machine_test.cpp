// The emulated hardware: DAC, CRT controller, retrace, font RAM, mode set, keyboard and breaks.
#include <vector>

#include "tests/support/fixture.h"

namespace {

using fixture::Pc;

TEST_F(Pc, DacTakesThreeWritesPerEntryAndKeepsSixBits) {
  run([] {
    port_write(0x3C8, 10);
    for (std::uint8_t v : {0x3Fu, 0x41u, 0xFFu, 1u, 2u, 3u}) port_write(0x3C9, v);
  });
  EXPECT_EQ(machine.vga().dac(10), (std::array<std::uint8_t, 3>{63, 1, 63}));
  EXPECT_EQ(machine.vga().dac(11), (std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST_F(Pc, DacReadsGiveComponentsInOrderAndAdvance) {
  machine.vga().set_dac(200, 1, 2, 3);
  machine.vga().set_dac(201, 4, 5, 6);
  std::vector<int> got;
  run([&] {
    port_write(0x3C7, 200);
    for (int i = 0; i < 6; ++i) got.push_back(port_read(0x3C9));
  });
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Pc, PixelMaskAndRegisterNineAreWritable) {
  run([] {
    port_write(0x3C6, 0x0F);
    port_write_word(0x3D4, 0x0309);
  });
  EXPECT_EQ(machine.vga().pixel_mask(), 0x0F);
  EXPECT_EQ(machine.vga().crtc(9), 0x03);
  EXPECT_EQ(machine.vga().cell_height(), 4);
}

TEST_F(Pc, ModeSetRestoresTheStandardState) {
  run([] {
    text_memory()[0] = 'X';
    port_write(0x3C8, 7);
    for (int i = 0; i < 3; ++i) port_write(0x3C9, 0);
    port_write_word(0x3D4, 0x0209);
    static const std::uint8_t font[4096] = {0xAA};
    bios_load_font(16, 0, 256, 0, font);
    set_cursor_shape(0);
    bios_set_mode(0x03);
  });
  pc::HeadlessHost fresh_host;
  pc::Machine fresh(fresh_host);
  EXPECT_EQ(machine.text_memory()[0], 0x20);
  EXPECT_EQ(machine.text_memory()[1], 0x07);
  EXPECT_EQ(machine.vga().dac(7), fresh.vga().dac(7));
  EXPECT_EQ(machine.vga().dac(7), (std::array<std::uint8_t, 3>{42, 42, 42}));
  EXPECT_EQ(machine.vga().crtc(9), 0x4F);
  EXPECT_EQ(machine.font_ram(), fresh.font_ram());
  EXPECT_TRUE(machine.vga().cursor_visible());
  EXPECT_EQ(machine.vga().cursor_start_line(), 13);
  EXPECT_EQ(machine.vga().cursor_end_line(), 14);
}

// The vertical timing that the mode's CRT controller registers program is the one the clock runs.
TEST_F(Pc, ModeSetProgramsTheVerticalTimingTheClockKeeps) {
  run([] {
    port_write_word(0x3D4, 0x0007);  // spoil the overflow register
    bios_set_mode(0x03);
  });
  const auto bits = [&](int reg, int bit, int shift) { return ((machine.vga().crtc(reg) >> bit) & 1) << shift; };
  const int total = machine.vga().crtc(0x06) + bits(0x07, 0, 8) + bits(0x07, 5, 9) + 2;
  const int display_end = machine.vga().crtc(0x12) + bits(0x07, 1, 8) + bits(0x07, 6, 9) + 1;
  const int retrace_start = machine.vga().crtc(0x10) + bits(0x07, 2, 8) + bits(0x07, 7, 9);
  // The retrace ends at the first line after its start whose low four bits match register 11h.
  int retrace_end = retrace_start + 1;
  while ((retrace_end & 0x0F) != (machine.vga().crtc(0x11) & 0x0F)) ++retrace_end;
  EXPECT_EQ(total, static_cast<int>(pc::kLinesPerFrame));
  EXPECT_EQ(display_end, 400);
  EXPECT_EQ(retrace_start, static_cast<int>(pc::kRetraceStartLine));
  EXPECT_EQ(retrace_end, static_cast<int>(pc::kRetraceEndLine));
  EXPECT_EQ(display_end / machine.vga().cell_height(), 25);
}

TEST_F(Pc, StandardTextColoursGoThroughTheAttributePalette) {
  // Brown and the bright colours come from the upper half of the 64-colour table.
  const auto colour = [&](int c) { return machine.vga().dac(machine.vga().attribute_palette(c)); };
  EXPECT_EQ(colour(6), (std::array<std::uint8_t, 3>{42, 21, 0}));
  EXPECT_EQ(colour(8), (std::array<std::uint8_t, 3>{21, 21, 21}));
  EXPECT_EQ(colour(14), (std::array<std::uint8_t, 3>{63, 63, 21}));
  EXPECT_EQ(colour(15), (std::array<std::uint8_t, 3>{63, 63, 63}));
}

TEST_F(Pc, LoadFontReplacesGlyphsOnlyAndKeepsTheRestOfEachSlot) {
  static std::uint8_t font[4096];
  for (int i = 0; i < 4096; ++i) font[i] = static_cast<std::uint8_t>(i * 7);
  run([] {
    port_write_word(0x3D4, 0x0709);
    bios_load_font(16, 0, 256, 0, font);
  });
  for (int g = 0; g < 256; ++g) {
    for (int line = 0; line < 16; ++line) {
      ASSERT_EQ(machine.font_ram()[g * 32 + line], font[g * 16 + line]) << g << ":" << line;
    }
  }
  EXPECT_EQ(machine.vga().crtc(9), 0x07);
}

// The retrace bit of a polling loop, as the program's retrace wait reads it.
void wait_for_retrace_end() {
  while ((port_read(0x3DA) & 8) == 0) {
  }
  while ((port_read(0x3DA) & 8) != 0) {
  }
}

TEST_F(Pc, RetraceWaitReturnsAtTheEndOfTheNextRetraceOncePerFrame) {
  std::vector<std::uint64_t> ends;
  run([&] {
    for (int i = 0; i < 5; ++i) {
      wait_for_retrace_end();
      ends.push_back(host.now());
    }
  });
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i], pc::retrace_end_ns(i)) << i;
    EXPECT_FALSE(pc::in_retrace(ends[i]));
    EXPECT_TRUE(pc::in_retrace(ends[i] - 1));
  }
  // 70.09 frames a second.
  EXPECT_NEAR(1e9 / static_cast<double>(ends[4] - ends[3]), 70.086, 0.001);
  EXPECT_EQ(machine.frame_count(), 5u);
}

TEST_F(Pc, RetraceWaitCalledDuringARetraceReturnsWhenThatOneEnds) {
  std::uint64_t end = 0;
  run([&] {
    delay_ms(0);
    // Move the clock into the middle of frame 3's retrace.
    const std::uint64_t mid = (pc::retrace_start_ns(3) + pc::retrace_end_ns(3)) / 2;
    pc::current_machine().run_until(mid, pc::Machine::Wake::never);
    EXPECT_EQ(port_read(0x3DA) & 8, 8);  // a read that sees the retrace does not use it up
    wait_for_retrace_end();
    end = host.now();
  });
  EXPECT_EQ(end, pc::retrace_end_ns(3));
}

TEST_F(Pc, DelaysMoveTheClockAndShowEveryFrameOnTheWay) {
  std::vector<std::uint64_t> frames;
  host.on_frame = [&](const pc::Machine&, std::uint64_t f) { frames.push_back(f); };
  run([] { delay_ms(1000); });
  EXPECT_EQ(host.now(), 1'000'000'000u);
  ASSERT_EQ(frames.size(), 70u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], i);
}

TEST_F(Pc, ExtendedKeyReadsAsZeroThenScanCodeAndDosSeesTheSecondCode) {
  host.key_at(0, 0x3B00);  // F1
  std::vector<int> got;
  run([&] {
    got.push_back(read_key());
    got.push_back(bios_key_waiting());
    got.push_back(key_waiting() != 0);
    got.push_back(read_key());
  });
  EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 0x3B}));
}

int g_breaks = 0;
int count_break() {
  ++g_breaks;
  return 1;
}

TEST_F(Pc, CtrlCIsABreakAtTheStatusCheckAndAKeyElsewhere) {
  g_breaks = 0;
  host.key_at(0, 0x2E03);
  host.key_at(0, 'a');
  std::vector<int> got;
  const int status = run([&] {
    install_break_handler(count_break);
    got.push_back(bios_key_waiting());  // the BIOS peek does not look for breaks
    got.push_back(g_breaks);
    got.push_back(key_waiting() != 0);  // takes the Ctrl-C out and runs the handler
    got.push_back(g_breaks);
    got.push_back(read_key());
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, (std::vector<int>{1, 0, 1, 1, 'a'}));

  host.key_at(0, 0x2E03);
  got.clear();
  run([&] { got.push_back(read_key()); });
  EXPECT_EQ(got, (std::vector<int>{3}));
  EXPECT_EQ(g_breaks, 1);
}

int end_program() { return 0; }

TEST_F(Pc, BreakHandlerResultZeroEndsTheProgramWithStatus130) {
  host.ctrl_break_at(5'000'000);
  bool after = false;
  const int status = run([&] {
    install_break_handler(end_program);
    delay_ms(10);  // a Ctrl-Break during a delay waits for the next checkpoint
    while (key_waiting() == 0) {
    }
    after = true;
  });
  EXPECT_EQ(status, 130);
  EXPECT_FALSE(after);
  EXPECT_EQ(host.now(), 10'000'000u);
}

// A loop on either status check, with or without a Ctrl-Break pressed before the key: the DOS
// check runs the handler once and goes on waiting, the BIOS peek leaves the break alone.
TEST_F(Pc, PollingForAKeyDoesNotSpinAndWakesWhenTheKeyArrives) {
  struct Case {
    const char* name;
    int (*check)();
    bool ctrl_break;
    int breaks;
  };
  const std::vector<Case> cases = {
      {"Dos", key_waiting, false, 0},
      {"DosAfterABreak", key_waiting, true, 1},
      {"Bios", bios_key_waiting, false, 0},
      {"BiosAfterABreak", bios_key_waiting, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_breaks = 0;
    pc::HeadlessHost h;
    pc::Machine m(h);
    if (k.ctrl_break) h.ctrl_break_at(100'000'000);
    h.key_at(500'000'000, 'k');
    static int (*check)();
    static int polls;
    check = k.check;
    polls = 0;
    pc::run_program(m, [] {
      install_break_handler(count_break);
      // Bounded, so that a loop whose clock stands still ends instead of hanging.
      while (polls < 1000 && check() == 0) ++polls;
    });
    // One poll a frame at the most: 0.5 s is 36 frames.
    EXPECT_LE(polls, 40);
    EXPECT_EQ(h.now(), 500'000'000u);
    EXPECT_EQ(g_breaks, k.breaks);
  }
}

TEST_F(Pc, ACtrlBreakAtAKeyReadIsNotActedOnThereAndEndsNoWait) {
  g_breaks = 0;
  host.ctrl_break_at(20'000'000);
  // Should the wait go on frame after frame, the keys having run out, stop it.
  host.on_frame = [](const pc::Machine&, std::uint64_t frame) {
    if (frame > 10'000) throw pc::ProgramExit{99, "still waiting"};
  };
  const int status = run([] {
    install_break_handler(count_break);
    read_key();
  });
  EXPECT_EQ(status, 3) << message;
  EXPECT_EQ(g_breaks, 0);
  EXPECT_TRUE(machine.break_pending());  // left for the next status check
}

// What another host's scripted input relies on: an entry is done at its own time whatever the
// program waits for, and one that cannot be done yet holds back the entries after it.
TEST_F(Pc, AScriptedActionComesAtItsTimeAndOneNotDoneYetHoldsTheRestBack) {
  std::vector<std::uint64_t> tried_at;
  std::size_t keys_before = 0;
  host.action_at(30'000'000, [&](pc::Machine& m) {
    tried_at.push_back(host.now());
    keys_before += m.keys_waiting();
    return tried_at.size() == 3;  // refused twice: its input has no room yet
  });
  host.key_at(30'000'000, 'k');
  run([] { delay_ms(100); });
  ASSERT_EQ(tried_at.size(), 3u);
  EXPECT_EQ(tried_at[0], 30'000'000u) << "the delay's clock stops at the entry on the way";
  EXPECT_EQ(keys_before, 0u) << "the key waits behind the refused entry";
  EXPECT_EQ(machine.keys_waiting(), 1u);
  EXPECT_EQ(host.keys_left(), 0u);
  EXPECT_EQ(host.now(), 100'000'000u);
}

TEST_F(Pc, KeyboardBufferHoldsFifteenKeys) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(machine.push_key('a'));
  EXPECT_FALSE(machine.push_key('b'));
  EXPECT_EQ(machine.key_room(), 0u);
}

TEST_F(Pc, WaitingForAKeyThatNeverComesEndsTheProgram) {
  // However the program waits: the DOS read, or a loop on either status check (bounded here, so
  // that a machine that never tells its host makes the program end normally instead of hanging).
  const std::vector<std::pair<const char*, void (*)()>> waits = {
      {"read_key", [] { read_key(); }},
      {"key_waiting", [] { for (int i = 0; i < 100'000 && key_waiting() == 0; ++i) {} }},
      {"bios_key_waiting", [] { for (int i = 0; i < 100'000 && bios_key_waiting() == 0; ++i) {} }},
      // The banner's way: a look, then a pause; here for up to 20 minutes of the machine's time.
      {"bios_key_waiting_between_delays",
       [] { for (int i = 0; i < 24'000 && bios_key_waiting() == 0; ++i) delay_ms(50); }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    pc::HeadlessHost h;
    pc::Machine m(h);
    std::string told;
    EXPECT_EQ(pc::run_program(m, wait, &told), 3);
    EXPECT_EQ(told, "the scripted keys ran out");
  }
}

}  // namespace
