// Every way into a warm start, through the running firmware on the emulator:
// the restart record (address and accumulated causes) and its report at the
// next start; and a long run of warm starts that must not wear the firmware
// down.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FirmwareProbe.h"

namespace {

using namespace probe;

constexpr uint32_t CallerLr = 0x4000A5A4;  // the return address a library caller would leave

struct Fault {
  const char* name;
  std::function<void(Board&)> enter;  // from the main loop, in user mode
  uint32_t errAddr;
  uint32_t cause;
  const char* text;
};

void callArm(Board& board, const char* function, uint32_t r0) {
  board.setReg(Reg::R0, r0);
  board.setReg(Reg::LR, CallerLr);
  enterUser(board, code(dorbo::testing::sym(board, function)), false);
}

const Fault Faults[] = {
    {"undefined ARM instruction",
     [](Board& b) {
       placeArm(b, CodeArea, {ArmUndefined});
       enterUser(b, CodeArea, false);
     },
     CodeArea + 4, istUndefErr, "invalid Instruction, "},
    {"undefined Thumb instruction",
     [](Board& b) {
       placeThumb(b, CodeArea, {ThumbUndefined});
       enterUser(b, CodeArea, true);
     },
     CodeArea + 2, istUndefErr, "invalid Instruction, "},
    {"prefetch abort", [](Board& b) { enterUser(b, Reserved, false); }, Reserved + 4, istPrefetchErr,
     "prefetch Abort, "},
    {"data abort",
     [](Board& b) {
       placeArm(b, CodeArea, {ArmLoadR0FromR1});
       b.setReg(static_cast<Reg>(1), Reserved);
       enterUser(b, CodeArea, false);
     },
     CodeArea + 8, istDabtErr, "data Abort, "},
    {"__raise", [](Board& b) { callArm(b, "__raise", 0); }, CallerLr, istRaise, "raised Lib exc, "},
    {"_sys_exit", [](Board& b) { callArm(b, "_sys_exit", 0); }, CallerLr, istWarmstart, "Warmstart, "},
    {"Soft_Reset", [](Board& b) { callArm(b, "Soft_Reset", 0); }, CallerLr, istWarmstart, "Warmstart, "},
    {"abort_me(0)", [](Board& b) { callArm(b, "abort_me", 0); }, CallerLr, istAbortMe, "abort"},
    {"abort_me(1)", [](Board& b) { callArm(b, "abort_me", 1); }, CallerLr, istAbortMe | istWarmstart,
     "abortWarmstart, "},
    {"abort_me with bits that have no text", [](Board& b) { callArm(b, "abort_me", 0x00FF0040); }, CallerLr,
     istAbortMe | 0x00FF0040, "abort"},
};

TEST(Restart, EachCauseIsRecordedAndReportedAtTheNextStart) {
  for (const Fault& f : Faults) {
    SCOPED_TRACE(f.name);
    auto board = bootToMainLoop();
    f.enter(*board);
    EXPECT_EQ(nextStartReport(*board), expectedStart(f.errAddr, f.text));
    EXPECT_EQ(board->read32(ErrAddr), f.errAddr);
    EXPECT_EQ(board->read32(Errors), f.cause);
  }
}

TEST(Restart, CausesAccumulateInBitOrderWithTheLatestAddress) {
  auto board = bootToMainLoop();
  const uint32_t mainLoop = code(dorbo::testing::sym(*board, "Talk"));
  // Highest bit first, so that the report's order cannot come from the order of events.
  const Fault* sequence[] = {&Faults[3], &Faults[1], &Faults[5]};  // data abort, undefined, warm start
  const char* accumulated[] = {"data Abort, ", "invalid Instruction, data Abort, ",
                               "Warmstart, invalid Instruction, data Abort, "};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(sequence[i]->name);
    sequence[i]->enter(*board);
    EXPECT_EQ(nextStartReport(*board), expectedStart(sequence[i]->errAddr, accumulated[i]));
    ASSERT_TRUE(runTo(*board, mainLoop, 5000 * Ms));
  }
  EXPECT_EQ(board->read32(Errors), istDabtErr | istUndefErr | istWarmstart);
}

TEST(Restart, VariablesKeepTheirValuesAcrossAWarmStart) {
  auto board = bootToMainLoop();
  const uint32_t unusedRam = DataArea;
  board->write32(unusedRam, 0xC0FFEE11);
  Faults[5].enter(*board);  // _sys_exit
  nextStartReport(*board);
  EXPECT_EQ(board->read32(unusedRam), 0xC0FFEE11u);
}

// Each warm start is taken from a mode that has already used its stack (the
// service dispatcher pushes four words before it checks the number); the
// handler must find its stack where the first start put it, every time.
TEST(Restart, AThousandWarmStartsLeaveEveryStackAtItsTop) {
  auto board = dorbo::testing::bootBoard();
  const uint32_t mainEntry = code(dorbo::testing::sym(*board, "main"));
  const uint32_t swiDead = code(dorbo::testing::sym(*board, "SWI_Dead"));
  const uint32_t undefHandler = board->read32(0x80000024);      // Undef_Addr
  const uint32_t dataAbortHandler = board->read32(0x80000030);  // DataAbort_Addr

  struct Way {
    std::function<void(Board&)> enter;
    uint32_t handler;
    uint32_t sp;  // the handler's stack pointer at entry
  };
  const Way ways[] = {
      {[](Board& b) {
         placeThumb(b, CodeArea, {thumbSvc(3), ThumbSpin});
         enterUser(b, CodeArea, true);
       },
       swiDead, Supvi_Stack - 16},
      {[](Board& b) {
         placeArm(b, CodeArea, {armSwi(200), ArmSpin});
         enterUser(b, CodeArea, false);
       },
       swiDead, Supvi_Stack - 16},
      {[](Board& b) { Faults[0].enter(b); }, undefHandler, Undef_Stack},
      {[](Board& b) { Faults[3].enter(b); }, dataAbortHandler, Abort_Stack},
  };

  ASSERT_TRUE(runTo(*board, mainEntry, 100 * Ms));
  for (unsigned i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board->reg(Reg::SP), User_Stack);
    EXPECT_EQ(board->reg(Reg::CPSR) & (ModeMask | IBit | TBit), ModeUser | TBit);
    const Way& way = ways[i % 4];
    way.enter(*board);
    ASSERT_TRUE(runTo(*board, way.handler, 10 * Ms));
    ASSERT_EQ(board->reg(Reg::SP), way.sp);
    ASSERT_TRUE(runTo(*board, mainEntry, 10 * Ms));
  }
  // And the start after them is the same as ever, up to the main loop.
  EXPECT_EQ(nextStartReport(*board),
            expectedStart(CodeArea + 8, "invalid Instruction, wrong SWI num, data Abort, "));
  EXPECT_TRUE(runTo(*board, code(dorbo::testing::sym(*board, "Talk")), 5000 * Ms));
}

}  // namespace
