/*
 * Tests the key matrix both on its own and as seen through GPIO registers. The fixture wires the
 * keypad into the ports' input callback, so a read of the sense port is worked out from the held
 * keys and the current column outputs. Columns are driven through the legacy window on port 2 and
 * sense lines are read through the fast window on port 1, where a low bit means a closed key. The
 * scan tests go through hold(), then scan() or idle(), then a comparison with the expected mask or
 * lines.
 */
#include "board/Keypad.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "chip/Gpio.h"
#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

constexpr uint32_t kIo2 = 2 * LegacyGpio::kPortStride;
constexpr uint32_t kFio1Pin = FastGpio::kPortStride + FastGpio::kPin;

// Shifts a 64-bit one, since positions run up to 41 and would not fit a 32-bit mask.
uint64_t maskOf(std::initializer_list<unsigned> positions) {
  uint64_t m = 0;
  for (unsigned p : positions) m |= uint64_t{1} << p;
  return m;
}

// The matrix read through the GPIO registers, one column driven low at a
// time with the others left floating, as the firmware's scan does.
class KeypadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Receives the ports as they stand at the read, so sense lines follow each change of latch or
    // direction without any update call.
    ports.inputs = [this](unsigned port, const GpioPorts& p) {
      return port == Keypad::kSensePort ? keypad.senseLines(p) : 0xFFFFFFFFu;
    };
    io.write(kIo2 + LegacyGpio::kDir, 0x01FE0000, 4);
  }
  // Returns one bit per position that reads as pressed, ghosts included, and leaves the columns in
  // the idle state.
  uint64_t scan() {
    uint64_t down = 0;
    for (unsigned pin = 18; pin <= 24; ++pin) {
      const uint32_t bit = 1u << pin;
      io.write(kIo2 + LegacyGpio::kSet, Keypad::kColumnMask, 4);
      io.write(kIo2 + LegacyGpio::kClr, bit, 4);
      // Only this column stays an output; the read-modify-write keeps the direction of pins
      // outside the column mask. The latch was set first, so the pin is already low when it starts
      // to drive.
      io.write(kIo2 + LegacyGpio::kDir, (io.read(kIo2 + LegacyGpio::kDir, 4) & ~Keypad::kColumnMask) | bit,
               4);
      const uint32_t sense = fio.read(kFio1Pin, 4);
      for (unsigned pos = 0; pos < Keypad::kPositions; ++pos) {
        // A sense line counts only for positions on the driven column; the same line serves other
        // columns in their own passes.
        if (Keypad::columnPin(pos) == pin && !((sense >> Keypad::sensePin(pos)) & 1))
          down |= uint64_t{1} << pos;
      }
    }
    idle();
    return down;
  }
  // Drives every column low at once, so a key on any of them pulls its sense line down.
  void idle() {
    io.write(kIo2 + LegacyGpio::kClr, Keypad::kColumnMask, 4);
    io.write(kIo2 + LegacyGpio::kDir, io.read(kIo2 + LegacyGpio::kDir, 4) | Keypad::kColumnMask, 4);
  }
  // Replaces the held set instead of adding to it, which keeps table cases independent.
  void hold(std::initializer_list<unsigned> positions) {
    keypad.releaseAll();
    for (unsigned p : positions) keypad.press(p);
  }

  Clock clock;
  Trace trace{clock};
  GpioPorts ports;
  LegacyGpio io{ports, trace};
  FastGpio fio{ports, trace};
  Keypad keypad;
};

TEST_F(KeypadTest, WiringOfThePositions) {
  struct Case {
    unsigned pos, column, sense;
    uint8_t code;
  } const cases[] = {{0, 24, 21, 'r'}, {1, 24, 22, 'g'},  {5, 24, 19, 'T'}, {7, 23, 22, 30},
                     {14, 22, 16, 20}, {20, 21, 16, 13},  {21, 21, 17, 27}, {29, 20, 19, '0'},
                     {32, 19, 16, 19}, {38, 18, 16, 'B'}, {41, 18, 19, '5'}};
  // The rows agree with six positions to a column, counting down from pin 24: position 20 gives 24
  // - 20 / 6 = 21.
  for (const auto& c : cases) {
    EXPECT_EQ(Keypad::columnPin(c.pos), c.column) << c.pos;
    EXPECT_EQ(Keypad::sensePin(c.pos), c.sense) << c.pos;
    EXPECT_EQ(Keypad::code(c.pos), c.code) << c.pos;
  }
}

TEST_F(KeypadTest, KeyNames) {
  struct Case {
    const char* name;
    std::optional<unsigned> pos;
  } const cases[] = {
      {"ok", 20},
      {"back", 21},
      {"left", 26},
      {"right", 27},
      {"up", 32},
      {"down", 14},
      {"f1", 16},
      {"f2", 17},
      {"f3", 28},
      {"f4", 30},
      {"f5", 7},
      {"2", 2},
      {"r", 0},
      {"*", 4},
      {"b", 10},
      {"B", 38},
      {"pos:0", 0},
      {"pos:41", 41},
      {"R", {}},
      {"pos:42", {}},
      {"pos:", {}},
      {"pos:4x", {}},
      {"", {}},
      {"f6", {}},
      {"%", {}},
      {"pos:-1", {}},
      // Names in any case, as the window labels them; characters keep theirs.
      {"OK", 20},
      {"Back", 21},
      {"F5", 7},
      {"DOWN", 14},
      {"POS:3", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Keypad::position(c.name), c.pos) << "'" << c.name << "'";
  // Round trip over the whole matrix: two positions sharing a name would fail here, as the name
  // can lead back to only one.
  for (unsigned p = 0; p < Keypad::kPositions; ++p) {
    EXPECT_EQ(Keypad::position(Keypad::keyName(p)), p) << Keypad::keyName(p);
  }
}

TEST_F(KeypadTest, ScanSeesWhatIsHeldAndGhostsWhereTheMatrixJoinsLines) {
  struct Case {
    const char* what;
    std::initializer_list<unsigned> held;
    uint64_t seen;
  } const cases[] = {
      {"nothing", {}, 0},
      {"OK", {20}, maskOf({20})},
      {"the corners 0 and 38", {0, 38}, maskOf({0, 38})},
      {"two in one column", {36, 37}, maskOf({36, 37})},
      {"two on one sense line", {2, 38}, maskOf({2, 38})},
      // 0 (P2.24/P1.21), 1 (P2.24/P1.22) and 36 (P2.18/P1.21) join P1.22 to
      // P2.18 through P2.24 while P2.18 is driven: 37 (P2.18/P1.22) ghosts.
      {"three corners of a rectangle", {0, 1, 36}, maskOf({0, 1, 36, 37})},
      {"a whole row and a column", {20, 21, 26}, maskOf({20, 21, 26, 27})},
  };
  // In the last case, driving P2.20 pulls P1.16 low through 26; key 20 passes that to the floating
  // P2.21 and key 21 on to P1.17, so 27 shows too.
  for (const auto& c : cases) {
    hold(c.held);
    EXPECT_EQ(scan(), c.seen) << c.what;
  }
}

TEST_F(KeypadTest, IdleColumnsLowShowAnyKeyAndHighColumnsShowNone) {
  hold({33});
  idle();
  EXPECT_EQ(fio.read(kFio1Pin, 4) & Keypad::kSenseMask, Keypad::kSenseMask & ~(1u << 17));
  io.write(kIo2 + LegacyGpio::kSet, Keypad::kColumnMask, 4);
  EXPECT_EQ(fio.read(kFio1Pin, 4) & Keypad::kSenseMask, Keypad::kSenseMask)
      << "driven high: nothing pulls down";
  keypad.releaseAll();
  idle();
  EXPECT_EQ(fio.read(kFio1Pin, 4) & Keypad::kSenseMask, Keypad::kSenseMask);
}

TEST_F(KeypadTest, PressAndReleaseIgnorePositionsOffTheMatrix) {
  // 42 is the first position past the matrix. 63 would still fit a 64-bit mask, so the limit has
  // to come from the matrix size.
  keypad.press(42);
  keypad.press(63);
  EXPECT_EQ(keypad.downMask(), 0u);
  keypad.press(41);
  keypad.release(41);
  EXPECT_FALSE(keypad.isDown(41));
}

}  // namespace
}  // namespace dorbo::sim
