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

// A way into a warm start from the main loop, in user mode. Code that it
// needs goes to `at`; `errAddr` is the address to be recorded for it.
struct Fault {
  const char* name;
  std::function<void(Board&, uint32_t at)> enter;
  std::function<uint32_t(uint32_t at)> errAddr;
  uint32_t cause;
  const char* text;
};

// User mode first: the board may have stopped in an interrupt handler, and
// the link register is banked.
void callArm(Board& board, const char* function, uint32_t r0) {
  enterUser(board, code(dorbo::testing::sym(board, function)), false);
  board.setReg(Reg::R0, r0);
  board.setReg(Reg::LR, CallerLr);
}

uint32_t callerLr(uint32_t) { return CallerLr; }

const Fault Faults[] = {
    {"undefined ARM instruction",
     [](Board& b, uint32_t at) {
       placeArm(b, at, {ArmUndefined});
       enterUser(b, at, false);
     },
     [](uint32_t at) { return at + 4; }, istUndefErr, "invalid Instruction, "},
    {"undefined Thumb instruction",
     [](Board& b, uint32_t at) {
       placeThumb(b, at, {ThumbUndefined});
       enterUser(b, at, true);
     },
     [](uint32_t at) { return at + 2; }, istUndefErr, "invalid Instruction, "},
    {"prefetch abort", [](Board& b, uint32_t) { enterUser(b, Reserved, false); },
     [](uint32_t) { return Reserved + 4; }, istPrefetchErr, "prefetch Abort, "},
    {"data abort",
     [](Board& b, uint32_t at) {
       placeArm(b, at, {ArmLoadR0FromR1});
       b.setReg(static_cast<Reg>(1), Reserved);
       enterUser(b, at, false);
     },
     [](uint32_t at) { return at + 8; }, istDabtErr, "data Abort, "},
    {"__raise", [](Board& b, uint32_t) { callArm(b, "__raise", 0); }, callerLr, istRaise, "raised Lib exc, "},
    {"_sys_exit", [](Board& b, uint32_t) { callArm(b, "_sys_exit", 0); }, callerLr, istWarmstart,
     "Warmstart, "},
    {"Soft_Reset", [](Board& b, uint32_t) { callArm(b, "Soft_Reset", 0); }, callerLr, istWarmstart,
     "Warmstart, "},
    {"abort_me(0)", [](Board& b, uint32_t) { callArm(b, "abort_me", 0); }, callerLr, istAbortMe, "abort"},
    {"abort_me(1)", [](Board& b, uint32_t) { callArm(b, "abort_me", 1); }, callerLr,
     istAbortMe | istWarmstart, "abortWarmstart, "},
    {"abort_me with bits that have no text", [](Board& b, uint32_t) { callArm(b, "abort_me", 0x00FF0040); },
     callerLr, istAbortMe | 0x00FF0040, "abort"},
};
const Fault& UndefinedArm = Faults[0];
const Fault& UndefinedThumb = Faults[1];
const Fault& DataAbort = Faults[3];
const Fault& SysExit = Faults[5];

// One board for all: each case starts from the start before it, with the
// causes recorded so far cleared, so that each report shows its own alone.
TEST(Restart, EachCauseIsRecordedAndReportedAtTheNextStart) {
  auto board = bootToMainLoop();
  uint32_t at = CodeArea;
  for (const Fault& f : Faults) {
    SCOPED_TRACE(f.name);
    board->write32(Errors, 0);
    f.enter(*board, at);
    EXPECT_EQ(nextStartReport(*board), expectedStart(f.errAddr(at), f.text));
    EXPECT_EQ(board->read32(ErrAddr), f.errAddr(at));
    EXPECT_EQ(board->read32(Errors), f.cause);
    at += 0x10;
  }
}

TEST(Restart, CausesAccumulateInBitOrderWithTheLatestAddress) {
  auto board = bootToMainLoop();
  const uint32_t mainLoop = code(dorbo::testing::sym(*board, kMainLoopCall));
  // Highest bit first, so that the report's order cannot come from the order of events.
  const Fault* sequence[] = {&DataAbort, &UndefinedThumb, &SysExit};
  const char* accumulated[] = {"data Abort, ", "invalid Instruction, data Abort, ",
                               "Warmstart, invalid Instruction, data Abort, "};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(sequence[i]->name);
    const uint32_t at = CodeArea + 0x10 * i;  // fresh code for each, never a stale translation
    sequence[i]->enter(*board, at);
    EXPECT_EQ(nextStartReport(*board), expectedStart(sequence[i]->errAddr(at), accumulated[i]));
    ASSERT_TRUE(runTo(*board, mainLoop, 5000 * Ms));
  }
  EXPECT_EQ(board->read32(Errors), istDabtErr | istUndefErr | istWarmstart);
}

TEST(Restart, VariablesKeepTheirValuesAcrossAWarmStart) {
  auto board = bootToMainLoop();
  const uint32_t unusedRam = DataArea;
  board->write32(unusedRam, 0xC0FFEE11);
  SysExit.enter(*board, CodeArea);
  nextStartReport(*board);
  EXPECT_EQ(board->read32(unusedRam), 0xC0FFEE11u);
}

// A fault taken inside the tick handler (the key buffer's write index
// trampled, as an application could, so that the key scan stores where
// nothing answers): the handler never reaches its end of interrupt, yet after
// the warm start the tick runs again.
TEST(Restart, AFaultInsideTheTickHandlerLeavesTheTickRunning) {
  auto board = bootToMainLoop();
  constexpr unsigned OkKey = 20;
  const uint32_t keyBuffer = dorbo::testing::sym(*board, "TastenPuffer");
  board->write32(dorbo::testing::sym(*board, "TastenWrZeig"), Reserved - keyBuffer);
  board->press(OkKey);
  EXPECT_NE(nextStartReport(*board).find(" wegen data Abort, \r\n"), std::string::npos);
  board->release(OkKey);
  ASSERT_TRUE(runTo(*board, code(dorbo::testing::sym(*board, kMainLoopCall)), 5000 * Ms));
  // Each tick sets the next match 10 ms on.
  constexpr uint32_t T0MR0 = 0xE0004018;
  const uint32_t before = board->read32(T0MR0);
  board->runFor(200 * Ms);
  EXPECT_GE(board->read32(T0MR0) - before, 190u) << "no tick after the warm start";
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

  // Each way has code of its own, placed once.
  struct Way {
    uint32_t at;
    std::function<void(Board&, uint32_t at)> enter;
    uint32_t handler;
    uint32_t sp;  // the handler's stack pointer at entry
  };
  const Way ways[] = {
      {CodeArea,
       [](Board& b, uint32_t at) {
         placeThumb(b, at, {thumbSvc(3), ThumbSpin});
         enterUser(b, at, true);
       },
       swiDead, Supvi_Stack - 16},
      {CodeArea + 0x10,
       [](Board& b, uint32_t at) {
         placeArm(b, at, {armSwi(200), ArmSpin});
         enterUser(b, at, false);
       },
       swiDead, Supvi_Stack - 16},
      {CodeArea + 0x20, UndefinedArm.enter, undefHandler, Undef_Stack},
      {CodeArea + 0x30, DataAbort.enter, dataAbortHandler, Abort_Stack},
  };

  ASSERT_TRUE(runTo(*board, mainEntry, 100 * Ms));
  for (unsigned i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board->reg(Reg::SP), User_Stack);
    EXPECT_EQ(board->reg(Reg::CPSR) & (ModeMask | IBit | TBit), ModeUser | TBit);
    const Way& way = ways[i % 4];
    way.enter(*board, way.at);
    ASSERT_TRUE(runTo(*board, way.handler, 10 * Ms));
    ASSERT_EQ(board->reg(Reg::SP), way.sp);
    ASSERT_TRUE(runTo(*board, mainEntry, 10 * Ms));
  }
  // And the start after them is the same as ever, up to the main loop.
  EXPECT_EQ(nextStartReport(*board),
            expectedStart(DataAbort.errAddr(ways[3].at), "invalid Instruction, wrong SWI num, data Abort, "));
  EXPECT_TRUE(runTo(*board, code(dorbo::testing::sym(*board, kMainLoopCall)), 5000 * Ms));
}

}  // namespace
