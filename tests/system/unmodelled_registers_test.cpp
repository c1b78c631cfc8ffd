// The watch that every system test carries: code on the CPU that reaches a
// register the emulator does not model fails the running test, once for each
// block and direction, whether the block is missing from the model or the
// register from a block it has.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "FirmwareProbe.h"

namespace {

using namespace probe;

constexpr uint32_t ArmLoadLiteralToR1 = 0xE59F1004;  // ldr r1, [pc, #4]: the word after bx lr
constexpr uint32_t ArmStoreR0ToR1 = 0xE5810000;      // str r0, [r1]
constexpr uint32_t ArmReturn = 0xE12FFF1E;           // bx lr
constexpr uint32_t WatchdogMode = 0xE0000000;        // WDMOD: no watchdog in the model
constexpr uint32_t TimerCountControl = 0xE0004070;   // T0CTCR: beyond the timer's modelled registers
constexpr Time MainMenuOpen = 3500 * Ms;

TEST(UnmodelledRegisters, AnAccessFailsTheTestOncePerBlockAndDirection) {
  struct Case {
    const char* what;
    uint32_t access;
    uint32_t address;
    const char* report;
  };
  const Case cases[] = {
      {"a write to a block the board leaves out", ArmStoreR0ToR1, WatchdogMode,
       "unimplemented write of WDT+0x000"},
      {"a read of a register a modelled block lacks", ArmLoadR0FromR1, TimerCountControl,
       "unimplemented read of TIMER0+0x070"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto board = dorbo::testing::bootBoard();
    board->runFor(MainMenuOpen);
    placeArm(*board, CodeArea, {ArmLoadLiteralToR1, c.access, ArmReturn, c.address});
    EXPECT_NONFATAL_FAILURE(board->call(CodeArea, {}, 10 * Ms), c.report);
    board->call(CodeArea, {}, 10 * Ms);  // the same register again: already reported
    placeArm(*board, CodeArea, {ArmLoadLiteralToR1, c.access, ArmReturn, c.address + 4});
    board->call(CodeArea, {}, 10 * Ms);  // another of the block's, the same way: already reported
  }
}

}  // namespace
