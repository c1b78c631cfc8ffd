// The core's idle mode (PCON IDL) on the real firmware: a store of IDL stops
// the core, no instruction runs while virtual time passes, and the next
// interrupt request wakes it, which the core then takes; the tick keeps its
// pace as if the core had spun. A state saved while idle goes on idle.
#include <gtest/gtest.h>

#include "Firmware.h"
#include "FirmwareProbe.h"
#include "chip/SystemControl.h"

namespace dorbo::bench {
namespace {

using probe::Ms;
using sim::Board;
using sim::Reg;
using sim::StopReason;

constexpr uint32_t kPcon = 0xE01FC0C0;
constexpr uint32_t kIdle = sim::SystemControl::kPconIdle;
constexpr uint32_t kStoreR1AtR0 = 0xE5801000;  // str r1, [r0]
constexpr uint32_t kBackTwo = 0xEAFFFFFD;      // b . - 4: to the store again
constexpr sim::Time kTick = 10 * Ms;
constexpr uint32_t kIrqVector = 0x18;
constexpr uint32_t kIrqReturnOffset = 8;   // lr_irq: the interrupted instruction + 4, from an ARM pc + 4
constexpr uint32_t kTicksPerSecond = 100;  // the firmware's Ticks counts them, then starts again

// User-mode ARM code that idles for ever: str r1, [r0] (PCON <- IDL); b back.
// With `idles` false the store goes to RAM instead and the loop only spins.
void enterLoop(Board& board, bool idles) {
  probe::placeArm(board, probe::CodeArea, {kStoreR1AtR0, kBackTwo});
  probe::enterUser(board, probe::CodeArea, false);
  board.setReg(Reg::R0, idles ? kPcon : probe::DataArea);
  board.setReg(static_cast<Reg>(1), kIdle);
}

bool idle(Board& board) { return board.read32(kPcon) & kIdle; }

TEST(IdleMode, TheCoreStopsUntilTheNextInterruptAndThenTakesIt) {
  auto board = probe::bootToMainLoop();
  // Right after a tick, so that the next one is nearly a period away.
  ASSERT_TRUE(probe::runTo(*board, kIrqVector, 2 * kTick));
  ASSERT_EQ(
      board->runUntil([&] { return (board->reg(Reg::CPSR) & probe::ModeMask) == probe::ModeUser; }, kTick),
      StopReason::Condition);
  enterLoop(*board, true);
  ASSERT_EQ(board->runUntil([&] { return idle(*board); }, kTick), StopReason::Condition);
  const uint64_t asleep = board->instructionsExecuted();
  const sim::Time since = board->now();
  // Half a tick later nothing has run.
  board->runFor(kTick / 2);
  EXPECT_TRUE(idle(*board));
  EXPECT_EQ(board->instructionsExecuted(), asleep);
  // The tick wakes it within one period, and the IRQ is taken at once.
  ASSERT_TRUE(probe::runTo(*board, kIrqVector, 2 * kTick));
  EXPECT_LE(board->now() - since, kTick);
  EXPECT_FALSE(idle(*board));
  EXPECT_EQ(board->instructionsExecuted(), asleep);
  EXPECT_EQ(board->reg(Reg::CPSR) & probe::ModeMask, probe::ModeIrq);
  // Back into the loop: the emulated core stops after the block that stored
  // (store and branch), the chip right after the store.
  const uint32_t back = board->reg(Reg::LR) - kIrqReturnOffset;
  EXPECT_TRUE(back == probe::CodeArea || back == probe::CodeArea - 4) << std::hex << back;
}

TEST(IdleMode, TicksKeepTheirPaceAndCostNoInstructions) {
  constexpr sim::Time kSpan = 500 * Ms;
  struct Run {
    uint32_t ticks;
    uint64_t instructions;
  };
  auto measure = [&](bool idles) {
    auto board = probe::bootToMainLoop();
    const uint32_t ticks = testing::sym(*board, "Ticks");
    enterLoop(*board, idles);
    const uint32_t ticksBefore = board->read32(ticks);
    const uint64_t before = board->instructionsExecuted();
    board->runFor(kSpan);
    return Run{(board->read32(ticks) + kTicksPerSecond - ticksBefore) % kTicksPerSecond,
               board->instructionsExecuted() - before};
  };
  const Run spinning = measure(false), idling = measure(true);
  EXPECT_EQ(idling.ticks, spinning.ticks);
  EXPECT_EQ(idling.ticks, kSpan / kTick);
  // Only the tick's handler runs: a few hundred instructions a tick, against
  // the whole clock's worth of a spinning core.
  EXPECT_LT(idling.instructions * 100, spinning.instructions)
      << idling.instructions << " vs " << spinning.instructions;
}

TEST(IdleMode, AStateSavedWhileIdleGoesOnIdle) {
  auto board = probe::bootToMainLoop();
  enterLoop(*board, true);
  ASSERT_EQ(board->runUntil([&] { return idle(*board); }, kTick), StopReason::Condition);
  const std::vector<uint8_t> state = board->saveState();
  board->runFor(3 * kTick);
  const uint64_t instructions = board->instructionsExecuted();
  const std::string serial = board->serialOutput();
  std::string error;
  ASSERT_TRUE(board->loadState(state, &error)) << error;
  EXPECT_TRUE(idle(*board));
  board->runFor(3 * kTick);
  EXPECT_EQ(board->instructionsExecuted(), instructions);
}

}  // namespace
}  // namespace dorbo::bench
