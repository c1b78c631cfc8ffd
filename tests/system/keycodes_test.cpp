// The keypad's whole table, written down once: for each key position its
// column line, its sense line and its key code. The firmware's Tastencodes,
// the emulator's keypad model and the scan of the real image on the
// emulated matrix must all agree with it.
#include <gtest/gtest.h>

#include <cstdint>

#include "Firmware.h"
#include "board/Board.h"
#include "board/Keypad.h"

namespace dorbo::testing {
namespace {

struct KeyRow {
  unsigned column;  // P2.n
  unsigned sense;   // P1.n
  uint8_t code;
};

// Indexed by key position.
constexpr KeyRow kKeys[sim::Keypad::kPositions] = {
    {24, 21, 114}, {24, 22, 103}, {24, 16, 50}, {24, 17, 51}, {24, 18, 42}, {24, 19, 84},   // 0-5
    {23, 21, 73},  {23, 22, 30},  {23, 16, 81}, {23, 17, 60}, {23, 18, 98}, {23, 19, 121},  // 6-11
    {22, 21, 77},  {22, 22, 80},  {22, 16, 20}, {22, 17, 62}, {22, 18, 25}, {22, 19, 26},   // 12-17
    {21, 21, 45},  {21, 22, 92},  {21, 16, 13}, {21, 17, 27}, {21, 18, 87}, {21, 19, 47},   // 18-23
    {20, 21, 43},  {20, 22, 55},  {20, 16, 17}, {20, 17, 18}, {20, 18, 28}, {20, 19, 48},   // 24-29
    {19, 21, 29},  {19, 22, 52},  {19, 16, 19}, {19, 17, 68}, {19, 18, 57}, {19, 19, 56},   // 30-35
    {18, 21, 65},  {18, 22, 49},  {18, 16, 66}, {18, 17, 67}, {18, 18, 54}, {18, 19, 53},   // 36-41
};

constexpr sim::Time kMs = sim::kPsPerMs;

TEST(KeyTable, FirmwareEmulatorAndScanAgreeWithTheTable) {
  auto board = bootBoard();
  board->runFor(3500 * kMs);  // at the main menu, the matrix idle
  const uint32_t codes = sym(*board, "Tastencodes");
  for (unsigned pos = 0; pos < sim::Keypad::kPositions; ++pos) {
    SCOPED_TRACE("position " + std::to_string(pos));
    const KeyRow& k = kKeys[pos];
    EXPECT_EQ(board->read8(codes + pos), k.code) << "Tastencodes";
    EXPECT_EQ(sim::Keypad::code(pos), k.code) << "the emulator's key code";
    EXPECT_EQ(sim::Keypad::columnPin(pos), k.column) << "the emulator's column line";
    EXPECT_EQ(sim::Keypad::sensePin(pos), k.sense) << "the emulator's sense line";
    // The firmware's scan finds this key, and only it, at its position.
    board->press(pos);
    EXPECT_EQ(callFn(*board, "TastenZustand"), uint64_t{1} << pos);
    board->release(pos);
  }
}

}  // namespace
}  // namespace dorbo::testing
