// The 10 ms tick of the running firmware on the emulator: when it comes, the
// events it posts in each second, and how it carries on through midnight.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "FirmwareProbe.h"

namespace {

using namespace probe;

constexpr uint32_t T0TC = 0xE0004008, T0MR0 = 0xE0004018;
constexpr uint32_t DayMs = 86400000;

struct TickLog {
  std::vector<uint32_t> counterAtTick;                    // T0TC as each tick is entered
  std::vector<std::pair<uint32_t, uint16_t>> tickEvents;  // (T0TC, event) posted by the tick
};

// Follows the tick handler and its posts for `ticks` ticks.
TickLog followTicks(Board& board, unsigned ticks) {
  const uint32_t handler = code(dorbo::testing::sym(board, "Timer0Service"));
  const uint32_t post = code(dorbo::testing::sym(board, "Add_Event"));
  TickLog log;
  board.addBreakpoint(handler);
  board.addBreakpoint(post);
  // Up to the entry of the tick after the last, so that the last one's posts are in.
  while (log.counterAtTick.size() <= ticks) {
    if (board.runFor(2000 * Ms) != StopReason::Breakpoint) {
      ADD_FAILURE() << "the tick stopped after " << log.counterAtTick.size() << " ticks";
      break;
    }
    const uint32_t tc = board.read32(T0TC);
    if (board.reg(Reg::PC) == handler) {
      log.counterAtTick.push_back(tc);
    } else if ((board.reg(Reg::CPSR) & ModeMask) == ModeIrq) {
      log.tickEvents.push_back({tc, static_cast<uint16_t>(board.reg(Reg::R0))});
    }
    stepOver(board);
  }
  board.removeBreakpoint(handler);
  board.removeBreakpoint(post);
  if (log.counterAtTick.size() > ticks) log.counterAtTick.pop_back();
  return log;
}

TEST(SystemTick, FirstAtTenThenEveryTenCountsWithFiveFiveFiveFiveFourEachSecond) {
  auto board = dorbo::testing::bootBoard();
  const TickLog log = followTicks(*board, 200);

  std::vector<uint32_t> expectedTicks;
  for (uint32_t n = 1; n <= 200; ++n) expectedTicks.push_back(10 * n);
  EXPECT_EQ(log.counterAtTick, expectedTicks);

  const std::vector<std::pair<uint32_t, uint16_t>> expectedEvents = {
      {200, 5},  {400, 5},  {600, 5},  {800, 5},  {1000, 4},
      {1200, 5}, {1400, 5}, {1600, 5}, {1800, 5}, {2000, 4},
  };
  EXPECT_EQ(log.tickEvents, expectedEvents);
}

TEST(SystemTick, GoesOnEveryTenMillisecondsThroughTheDayWrap) {
  auto board = bootToMainLoop();
  // As if the firmware had been running all day: the next tick 5 ms before midnight.
  const uint32_t handler = code(dorbo::testing::sym(*board, "Timer0Service"));
  ASSERT_TRUE(runTo(*board, handler, 100 * Ms));
  stepOver(*board);
  ASSERT_TRUE(runTo(*board, code(dorbo::testing::sym(*board, "Tasten_Bonze")), 10 * Ms));
  board->write32(T0TC, DayMs - 15);
  board->write32(T0MR0, DayMs - 5);

  const TickLog log = followTicks(*board, 5);
  EXPECT_EQ(log.counterAtTick, (std::vector<uint32_t>{DayMs - 5, DayMs + 5, 10, 20, 30}));
}

TEST(SystemTick, TheCounterReadsZeroRightAfterTheTickThatFindsThePassedDay) {
  auto board = bootToMainLoop();
  const uint32_t handler = code(dorbo::testing::sym(*board, "Timer0Service"));
  const uint32_t scan = code(dorbo::testing::sym(*board, "Tasten_Bonze"));
  ASSERT_TRUE(runTo(*board, handler, 100 * Ms));
  board->write32(T0TC, DayMs);  // the tick is late: the day has just passed
  stepOver(*board);
  ASSERT_TRUE(runTo(*board, scan, 10 * Ms));  // the handler has re-armed and wrapped by now
  EXPECT_EQ(board->read32(T0TC), 0u);
  EXPECT_EQ(board->read32(T0MR0), 10u);
}

TEST(SystemTick, AWarmStartSetsTheCounterBackToZero) {
  auto board = bootToMainLoop();
  EXPECT_GE(board->read32(T0TC), 3000u);
  board->setReg(Reg::LR, CodeArea);
  enterUser(*board, code(dorbo::testing::sym(*board, "_sys_exit")), false);
  ASSERT_TRUE(runTo(*board, code(dorbo::testing::sym(*board, "Systemtick_Init")), 1000 * Ms));
  const TickLog log = followTicks(*board, 3);
  EXPECT_EQ(log.counterAtTick, (std::vector<uint32_t>{10, 20, 30}));
}

// The tick with everything it calls (keypad scan with keys going down and
// up, the posts) within its budget of the 128-byte IRQ stack.
TEST(SystemTick, TheTickStaysWithinEightyBytesOfTheIrqStack) {
  auto board = bootToMainLoop();
  constexpr uint32_t IrqStackSize = 128, TickBudget = 80;
  dorbo::testing::paintStack(*board, IRQ_Stack - IrqStackSize, IRQ_Stack);
  for (unsigned position : {20u, 0u, 41u}) {
    board->press(position);
    board->runFor(300 * Ms);  // debounce, entry and auto-repeat
    board->release(position);
    board->runFor(100 * Ms);
  }
  const uint32_t used = dorbo::testing::stackBytesUsed(*board, IRQ_Stack - IrqStackSize, IRQ_Stack);
  std::printf("interrupt handlers use %u of %u IRQ stack bytes\n", used, IrqStackSize);
  RecordProperty("irq_stack_bytes", static_cast<int>(used));
  EXPECT_GT(used, 0u);
  EXPECT_LE(used, TickBudget);
}

}  // namespace
