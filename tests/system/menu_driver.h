// Driving the built-in screens of the real firmware image on the emulated
// handheld as a user would: keys, analogue inputs, time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Firmware.h"
#include "board/Board.h"
#include "board/LcdController.h"

namespace menusys {

using dorbo::sim::Board;
using dorbo::sim::kPsPerMs;

// Key positions of the keypad matrix.
constexpr unsigned PosOk = 20, PosBack = 21, PosUp = 32, PosDown = 14, PosDigit2 = 2;

constexpr uint32_t T0TC = 0xE0004008;
constexpr uint32_t ModeBits = 0x1F, UserMode = 0x10;

inline void runMs(Board& b, uint64_t ms) { b.runFor(ms * kPsPerMs); }

// Long enough for the scan to take the press, short of the first repeat;
// then the key-free ticks that end the press.
inline void tap(Board& b, unsigned position) {
  b.press(position);
  runMs(b, 50);
  b.release(position);
  runMs(b, 120);
}

// Bytes sent to the LCD controller so far, commands and data together.
inline uint64_t lcdBytes(Board& b) {
  return b.lcdController().commandBytes() + b.lcdController().dataBytes();
}
constexpr uint64_t BytesPerPage = 4 + 2 * 128;  // page and column commands, two planes per column

inline uint32_t word(Board& b, const char* name) { return b.read32(dorbo::testing::sym(b, name)); }

inline bool isCurrent(Board& b, const char* root) {
  return word(b, "CurrentMenu") == dorbo::testing::sym(b, root);
}

inline uint32_t focusOf(Board& b, const char* focusVariable) { return word(b, focusVariable); }

constexpr unsigned BatteryInput = 5;
constexpr uint16_t ChargedBattery = 850;  // the gauge at 18 of 21

// The board after start-up with the main menu on the LCD.
inline std::unique_ptr<Board> bootToMenu(Board::Options options = {}) {
  auto b = dorbo::testing::bootBoard(options);
  b->setAnalog(BatteryInput, ChargedBattery);
  const auto shown = [&] { return isCurrent(*b, "Dorbo_Mainmenu"); };
  EXPECT_EQ(b->runUntil(shown, 5000 * kPsPerMs), dorbo::sim::StopReason::Condition);
  runMs(*b, 250);  // the next tick dispatches send what opening drew
  return b;
}

// Pixels that differ inside and outside a rect of the screen.
struct Difference {
  unsigned inside = 0, outside = 0;
};

inline Difference differences(const dorbo::sim::LcdImage& a, const dorbo::sim::LcdImage& b, int left, int top,
                              int right, int bottom, int ignoreRowsAbove = 0) {
  Difference d;
  for (int y = ignoreRowsAbove; y < 160; ++y)
    for (int x = 0; x < 128; ++x) {
      if (a.level(unsigned(x), unsigned(y)) == b.level(unsigned(x), unsigned(y))) continue;
      const bool in = x >= left && x <= right && y >= top && y <= bottom;
      ++(in ? d.inside : d.outside);
    }
  return d;
}

}  // namespace menusys
