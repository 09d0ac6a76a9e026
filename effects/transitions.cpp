/*
 * Shifts or blanks character and attribute pairs directly in text memory, then waits for a retrace
 * so that each step shows. Nothing is saved: what a step overwrites is gone.
 */
#include "effects/transitions.h"

#include "platform/services.h"
#include "vga/text_mode.h"

namespace {

constexpr int kWorkRows = 50;
constexpr int kWorkColumns = 80;
constexpr int kRowBytes = 160;

std::uint8_t* cell(std::uint8_t* memory, int row, int column) {
  return memory + row * kRowBytes + column * 2;
}

void move_cell(std::uint8_t* memory, int to_row, int to_column, int from_row, int from_column) {
  const std::uint8_t* from = cell(memory, from_row, from_column);
  std::uint8_t* to = cell(memory, to_row, to_column);
  to[0] = from[0];
  to[1] = from[1];
}

void put_cell(std::uint8_t* memory, int row, int column, std::uint8_t attribute) {
  std::uint8_t* to = cell(memory, row, column);
  to[0] = 0x20;
  to[1] = attribute;
}

}  // namespace

void slide_split() {
  std::uint8_t* memory = text_memory();
  for (int step = 0; step < 100; ++step) {
    for (int r = 0; r < kWorkRows; r += 2) {
      for (int c = 1; c < kWorkColumns; ++c) move_cell(memory, r, c - 1, r, c);
      put_cell(memory, r, kWorkColumns - 1, 0x00);
      // Runs from the right end so that each cell is read before it is overwritten; left to right
      // would smear column 0 across the row.
      for (int c = kWorkColumns - 2; c >= 0; --c) move_cell(memory, r + 1, c + 1, r + 1, c);
      put_cell(memory, r + 1, 0, 0x00);
    }
    wait_retrace();
  }
}

void melt_columns() {
  std::uint8_t* memory = text_memory();
  for (int i = 0; i < 150; ++i) {
    // Column c first moves at i = c + 1. The last one, 79, moves from i = 80 to 149: 70 steps,
    // enough to empty its 50 rows.
    const int m = i < kWorkColumns ? i : kWorkColumns;
    for (int c = 0; c < m; ++c) {
      for (int r = kWorkRows - 1; r >= 1; --r) move_cell(memory, r, c, r - 1, c);
      put_cell(memory, 0, c, 0x00);
    }
    wait_retrace();
  }
}

void wipe_columns(std::uint8_t attribute) {
  std::uint8_t* memory = text_memory();
  for (int c = 0; c < kWorkColumns; ++c) {
    for (int r = 0; r < kWorkRows; ++r) put_cell(memory, r, c, attribute);
    wait_retrace();
  }
}
