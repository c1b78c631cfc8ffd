// Service calls on the running firmware: from Thumb and ARM callers, with
// everything but r0-r3 as the caller left it; the dead and out-of-range
// numbers restarting with the recorded addresses; and the depth of the
// supervisor stack that the services use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "FirmwareProbe.h"

namespace {

using namespace probe;

constexpr uint32_t FlagsNZCV = 0xF0000000, FlagsZC = 0x60000000;
constexpr unsigned OkKey = 20, LastKey = 41;
constexpr Time kServiceLimit = 1000 * Ms;  // for a service to return

struct Result {
  uint32_t r0, r1;
};

// Runs one service from user mode and stops right after the service
// instruction; checks that r4-r12, sp, lr, the flags and the state came back.
// Every call has code at an address of its own, never a stale translation.
Result callService(Board& board, uint32_t number, bool thumb, std::array<uint32_t, 4> args, uint32_t flags) {
  static uint32_t nextSlot = CodeArea;
  const uint32_t at = nextSlot;
  nextSlot += 8;
  const uint32_t after = thumb ? at + 2 : at + 4;
  if (thumb)
    placeThumb(board, at, {thumbSvc(static_cast<uint8_t>(number)), ThumbSpin});
  else
    placeArm(board, at, {armSwi(number), ArmSpin});
  for (unsigned r = 0; r < 4; ++r) board.setReg(static_cast<Reg>(r), args[r]);
  for (unsigned r = 4; r <= 12; ++r) board.setReg(static_cast<Reg>(r), 0x11111111u * r);
  const uint32_t sp = User_Stack - 0x100, lr = 0x4000A001;
  board.setReg(Reg::SP, sp);
  board.setReg(Reg::LR, lr);
  enterUser(board, at, thumb, flags);

  // The slowest, CgPicture_at of the full-screen picture, takes 213 ms at the
  // device's pace (the others at most 54 ms).
  const Time called = board.now();
  EXPECT_TRUE(runTo(board, after, kServiceLimit)) << "service " << number << " did not return";
  std::printf("service %u returned after %.1f ms\n", number, double(board.now() - called) / Ms);
  for (unsigned r = 4; r <= 12; ++r) EXPECT_EQ(board.reg(r), 0x11111111u * r) << "r" << r;
  EXPECT_EQ(board.reg(Reg::SP), sp);
  EXPECT_EQ(board.reg(Reg::LR), lr);
  EXPECT_EQ(board.reg(Reg::CPSR) & (FlagsNZCV | ModeMask | TBit | IBit),
            flags | ModeUser | (thumb ? TBit : 0));
  return {board.reg(Reg::R0), board.reg(1)};
}

struct ServiceCase {
  const char* name;
  uint32_t number;
  std::function<std::array<uint32_t, 4>(Board&)> args;
  std::function<void(Board&, Result)> check;
};

const ServiceCase Services[] = {
    {"TranslateKeynum", 45,
     [](Board&) {
       return std::array<uint32_t, 4>{OkKey, 0, 0, 0};
     },
     [](Board&, Result r) { EXPECT_EQ(r.r0, 13u); }},
    {"Get_Font", 25,
     [](Board&) {
       return std::array<uint32_t, 4>{0x43, 0, 0, 0};
     },
     [](Board& b, Result r) { EXPECT_EQ(r.r0, dorbo::testing::sym(b, "Helvetica_Bold_12")); }},
    {"TastenZustand (64-bit result)", 46,
     [](Board& b) {
       b.press(0);
       b.press(LastKey);
       return std::array<uint32_t, 4>{};
     },
     [](Board& b, Result r) {
       EXPECT_EQ(r.r0, 1u);
       EXPECT_EQ(r.r1, 1u << (LastKey - 32));
       b.releaseAll();
     }},
    {"V24_StrOut", 38,
     [](Board& b) {
       const char text[] = "abc";
       for (unsigned i = 0; i < sizeof text; ++i) b.write8(DataArea + i, static_cast<uint8_t>(text[i]));
       b.takeSerialOutput();
       return std::array<uint32_t, 4>{DataArea, 0, 0, 0};
     },
     [](Board& b, Result) {
       std::string out;
       b.runUntil([&] { return (out += b.takeSerialOutput()).size() >= 3; }, 100 * Ms);
       EXPECT_EQ(out, "abc");
     }},
};

TEST(Services, FromThumbAndArmCallersKeepTheCallersRegisters) {
  auto board = bootToMainLoop();
  for (bool thumb : {true, false}) {
    for (const ServiceCase& c : Services) {
      SCOPED_TRACE(std::string(c.name) + (thumb ? " from Thumb" : " from ARM"));
      const Result r = callService(*board, c.number, thumb, c.args(*board), thumb ? FlagsNZCV : FlagsZC);
      c.check(*board, r);
    }
  }
}

TEST(Services, RunInSupervisorModeWithIrqMasked) {
  auto board = bootToMainLoop();
  const uint32_t service = code(dorbo::testing::sym(*board, "TranslateKeynum"));
  placeThumb(*board, CodeArea, {thumbSvc(45), ThumbSpin});
  board->setReg(Reg::R0, OkKey);
  enterUser(*board, CodeArea, true);
  ASSERT_TRUE(runTo(*board, service, 10 * Ms));
  EXPECT_EQ(board->reg(Reg::CPSR) & (ModeMask | IBit), ModeSupervisor | IBit);
  EXPECT_EQ(board->reg(Reg::SP), Supvi_Stack - 16);  // the dispatcher's four words
}

struct DeadCase {
  const char* name;
  uint32_t number;
  bool thumb;
  bool throughTable;  // restarts from the dispatcher's return point, not the caller's
  uint32_t cause;
  const char* text;
};

const DeadCase DeadCases[] = {
    {"0", 0, true, true, istWrongSwi, "wrong SWI num, "},
    {"1", 1, false, true, istWrongSwi, "wrong SWI num, "},
    {"2", 2, true, true, istWrongSwi, "wrong SWI num, "},
    {"3", 3, false, true, istWrongSwi, "wrong SWI num, "},
    {"4", 4, true, true, istWrongSwi, "wrong SWI num, "},
    {"5", 5, false, true, istWrongSwi, "wrong SWI num, "},
    {"6", 6, true, true, istWrongSwi, "wrong SWI num, "},
    {"7", 7, false, true, istWrongSwi, "wrong SWI num, "},
    {"8 (Soft_Reset)", 8, true, true, istWarmstart, "Warmstart, "},
    {"48", 48, true, false, istWrongSwi, "wrong SWI num, "},
    {"255 from Thumb", 255, true, false, istWrongSwi, "wrong SWI num, "},
    {"48 from ARM", 48, false, false, istWrongSwi, "wrong SWI num, "},
    {"0x000101 from ARM", 0x000101, false, false, istWrongSwi, "wrong SWI num, "},
    {"0xFFFFFF from ARM", 0xFFFFFF, false, false, istWrongSwi, "wrong SWI num, "},
};

// One board for all: each case starts from the start before it, with the
// causes recorded so far cleared.
TEST(Services, DeadAndOutOfRangeNumbersRestartWithTheRecordedAddress) {
  auto board = bootToMainLoop();
  const uint32_t dispatcherReturn = dorbo::testing::sym(*board, "SWI_Return");
  uint32_t at = CodeArea;
  for (const DeadCase& c : DeadCases) {
    SCOPED_TRACE(c.name);
    board->write32(Errors, 0);
    if (c.thumb)
      placeThumb(*board, at, {thumbSvc(static_cast<uint8_t>(c.number)), ThumbSpin});
    else
      placeArm(*board, at, {armSwi(c.number), ArmSpin});
    enterUser(*board, at, c.thumb);
    const uint32_t address = c.throughTable ? dispatcherReturn : at + (c.thumb ? 2 : 4);
    EXPECT_EQ(nextStartReport(*board), expectedStart(address, c.text));
    EXPECT_EQ(board->read32(Errors), c.cause);
    at += 0x10;
  }
}

// The services with the deepest call chains, each from the main loop as an
// application would call them. The supervisor stack and what lies below it
// are painted before each call, and the deepest word written tells the use,
// also past the stack's end: the board runs without its stack guard here so
// that an overflow is measured instead of stopping the run.
TEST(Services, TheDeepestServiceFitsTheSupervisorStack) {
  Board::Options options;
  options.checkStacks = false;
  auto board = std::make_unique<Board>(options);
  std::string error;
  ASSERT_TRUE(board->loadFirmware(DORBO_FIRMWARE_ELF, &error)) << error;
  board->powerOn();
  ASSERT_TRUE(runTo(*board, code(dorbo::testing::sym(*board, kMainLoopCall)), 5000 * Ms));

  constexpr uint32_t StackSize = 256;
  // Down to the user stack pointer that callService gives the caller.
  constexpr uint32_t PaintFrom = User_Stack - 0x100 + 4;
  const char title[] = "Titel", text[] = "Text";
  for (unsigned i = 0; i < sizeof title; ++i) board->write8(DataArea + i, static_cast<uint8_t>(title[i]));
  for (unsigned i = 0; i < sizeof text; ++i)
    board->write8(DataArea + 0x20 + i, static_cast<uint8_t>(text[i]));
  const uint32_t startbild = dorbo::testing::sym(*board, "Startbild");
  struct Call {
    const char* name;
    uint32_t number;
    std::array<uint32_t, 4> args;
  };
  const Call calls[] = {
      {"DispatchEvent(201), the main menu opened", 26, {201, 0, 0, 0}},
      {"DispatchEvent(3), the main menu drawn", 26, {3, 0, 0, 0}},
      {"DispatchEvent(202), the ADC monitor opened", 26, {202, 0, 0, 0}},
      {"DispatchEvent(4), its one-second redraw", 26, {4, 0, 0, 0}},
      {"DispatchEvent(203), the app finder opened", 26, {203, 0, 0, 0}},
      {"Messagebox", 33, {DataArea, DataArea + 0x20, 0, 0}},
      {"CgStr_at", 19, {0, 0, DataArea, 0x43}},
      {"CgPicture_at", 47, {0, 0, startbild, 0}},
      {"ScrBlt", 13, {0, 0, 0, 0}},
  };
  uint32_t deepest = 0;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    dorbo::testing::paintStack(*board, PaintFrom, Supvi_Stack);
    callService(*board, c.number, true, c.args, 0);
    const uint32_t used = dorbo::testing::stackBytesUsed(*board, PaintFrom, Supvi_Stack);
    std::printf("%-45s %4u of %u supervisor stack bytes\n", c.name, used, StackSize);
    EXPECT_LE(used, StackSize);
    deepest = std::max(deepest, used);
  }
  RecordProperty("deepest_supervisor_stack_bytes", static_cast<int>(deepest));
}

}  // namespace
