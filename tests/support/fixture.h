// A machine on the headless host, and a way to run a piece of code on it as the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/services.h"

namespace fixture {

inline std::function<void()>& body() {
  static std::function<void()> f;
  return f;
}
inline void run_body() { body()(); }

struct Pc : ::testing::Test {
  pc::HeadlessHost host;
  pc::Machine machine{host};
  std::string message;

  int run(std::function<void()> program) {
    body() = std::move(program);
    return pc::run_program(machine, run_body, &message);
  }
  // Cells by column and row, 0-based, as everywhere in tests/support.
  std::uint8_t ch(int col, int row) const { return machine.text_memory()[(row * 80 + col) * 2]; }
  std::uint8_t attr(int col, int row) const { return machine.text_memory()[(row * 80 + col) * 2 + 1]; }
  std::string row_text(int row, int from, int count) const {
    std::string s;
    for (int c = from; c < from + count; ++c) s += static_cast<char>(ch(c, row));
    return s;
  }
};

}  // namespace fixture
