// The history of a run on the real firmware: going back to any instruction
// gives the board exactly as it was there, across keys and serial input
// between runs, breakpoints and single steps; it reaches a minute back within
// its memory; and it finds the last breakpoint stop before now.
#include "debug/History.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <map>
#include <vector>

#include "app_launch.h"

namespace {

using dorbo::sim::Board;
using dorbo::sim::Reg;
using dorbo::sim::StopReason;
using dorbo::sim::Time;
using dorbo::sim::debug::History;
using dorbo::testing::kMs;
using namespace dorbo::testing;

constexpr Time kSecond = dorbo::sim::kPsPerSecond;

std::unique_ptr<Board> firmwareBoard() {
  auto board = std::make_unique<Board>();
  std::string error;
  EXPECT_TRUE(board->loadFirmware(DORBO_FIRMWARE_ELF, &error)) << error;
  board->powerOn();
  return board;
}

// The whole state where the run was: RAM, every register, every block.
using Seen = std::map<uint64_t, std::vector<uint8_t>>;

void note(Board& b, Seen& seen) { seen[b.instructionsExecuted()] = b.saveState(); }

TEST(History, GoingBackGivesTheBoardAsItWasAtEveryPointNoted) {
  auto b = firmwareBoard();
  History history(*b);
  Seen seen;
  b->runFor(kBootToMainMenu);
  note(*b, seen);
  for (unsigned key : {kKeyDown, kKeyDown, kKeyOk}) {
    b->press(key);
    note(*b, seen);  // right after a change from outside
    b->runFor(kKeyHold);
    b->release(key);
    b->runFor(kKeyGap / 3);
    note(*b, seen);
    b->runFor(kKeyGap);
  }
  b->sendSerial("d 40000000\r");
  for (int i = 0; i < 40; ++i) {
    b->runFor(777 * dorbo::sim::kPsPerUs);
    note(*b, seen);
  }
  const uint32_t tick = sym(*b, "Timer0Service");
  b->addBreakpoint(tick);
  ASSERT_EQ(b->runFor(kSecond), StopReason::Breakpoint);
  b->removeBreakpoint(tick);
  for (int i = 0; i < 30; ++i) {
    b->step();  // into the tick handler
    note(*b, seen);
  }
  b->runFor(2 * kSecond);
  note(*b, seen);

  // From the newest back, as a debugger goes.
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    ASSERT_TRUE(history.goTo(it->first)) << it->first;
    EXPECT_TRUE(b->saveState() == it->second) << "at instruction " << it->first;
  }
}

TEST(History, GoingBackOneInstructionUndoesItWhateverItWas) {
  auto b = firmwareBoard();
  History history(*b);
  b->runFor(kBootToMainMenu);
  const uint32_t tick = sym(*b, "Timer0Service");
  b->addBreakpoint(tick);
  ASSERT_EQ(b->runFor(kSecond), StopReason::Breakpoint);
  b->removeBreakpoint(tick);
  // Through the handler to its return and on into the interrupted code: an
  // exception return, a mode change and the instruction after it.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> path;
  for (int i = 0; i < 160; ++i) {
    path.emplace_back(b->instructionsExecuted(), b->saveState());
    b->step();
  }
  while (!path.empty()) {
    ASSERT_TRUE(history.goTo(b->instructionsExecuted() - 1));
    EXPECT_EQ(b->instructionsExecuted(), path.back().first);
    EXPECT_TRUE(b->saveState() == path.back().second) << "at instruction " << path.back().first;
    path.pop_back();
  }
}

TEST(History, BackToTheLastStopGivesThePreviousTickWithTheEarlierTicks) {
  auto b = firmwareBoard();
  History history(*b);
  b->runFor(kBootToMainMenu);
  const uint32_t tick = sym(*b, "Timer0Service");
  const uint32_t ticks = sym(*b, "Ticks");
  b->addBreakpoint(tick);
  std::vector<std::pair<uint64_t, uint32_t>> hits;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(b->runFor(kSecond), StopReason::Breakpoint);
    hits.emplace_back(b->instructionsExecuted(), b->read32(ticks));
  }
  for (int i = 1; i >= 0; --i) {
    ASSERT_TRUE(history.backToLastStop());
    EXPECT_EQ(b->instructionsExecuted(), hits[i].first);
    EXPECT_EQ(b->read32(ticks), hits[i].second);
    EXPECT_EQ(b->reg(Reg::PC), tick);
  }
  // The first hit of all is where the history begins to have stops: going on
  // back finds the one before it, or the beginning.
  b->removeBreakpoint(tick);
  EXPECT_FALSE(history.backToLastStop());
  EXPECT_EQ(b->instructionsExecuted(), history.earliest());
}

// With a watchpoint on the tick count: the stops forward and back count
// instructions as a run without it does, so going back to a stop gives the
// board exactly as a plain run has it there, before the store the stop was
// for; and forward again from there the next stop is the same as before.
TEST(History, BackToTheLastWatchpointStopIsBeforeItsAccess) {
  auto b = firmwareBoard();
  History history(*b);
  b->runFor(kBootToMainMenu);
  const uint32_t ticks = sym(*b, "Ticks");
  b->addWatchpoint(ticks, sizeof(uint32_t), dorbo::sim::Access::Write);
  struct Hit {
    uint64_t at;
    uint32_t ticksBefore;  // the store is in memory at the stop; this is what it overwrote
  };
  std::vector<Hit> hits;
  uint32_t last = b->read32(ticks);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(b->runFor(kSecond), StopReason::Watchpoint);
    ASSERT_TRUE(b->watchHit());
    EXPECT_EQ(b->reg(Reg::PC), b->watchHit()->pc);
    hits.push_back({b->instructionsExecuted(), last});
    last = b->read32(ticks);
  }
  for (int i = 1; i >= 0; --i) {
    const auto stop = history.backToLastStop();
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->watch);
    EXPECT_EQ(stop->watch->address, ticks);
    EXPECT_TRUE(stop->watch->write);
    EXPECT_EQ(b->instructionsExecuted(), hits[i].at);
    EXPECT_EQ(b->read32(ticks), hits[i].ticksBefore);
  }
  // A run without the watchpoint to the first stop's instruction.
  auto plain = firmwareBoard();
  plain->runFor(kBootToMainMenu);
  ASSERT_EQ(plain->runUntilInstruction(hits[0].at), StopReason::TimeReached);
  EXPECT_TRUE(plain->saveState() == b->saveState()) << "the board as a plain run has it";
  // Forward from there the access gone back over stops the run again, then
  // the next one where it came before.
  ASSERT_EQ(b->runFor(kSecond), StopReason::Watchpoint);
  EXPECT_EQ(b->instructionsExecuted(), hits[0].at);
  ASSERT_EQ(b->runFor(kSecond), StopReason::Watchpoint);
  EXPECT_EQ(b->instructionsExecuted(), hits[1].at);
}

// A serial client that keeps sending, a byte each millisecond: the changes
// share the state of their part of the history, going back to any point
// among them gives the board as it was there, and all the history holds is
// counted: the heap grows by no more than it says it holds, within its limit.
TEST(History, ChangesFromOutsideShareAStateAndEveryByteHeldIsCounted) {
  auto b = firmwareBoard();
  b->runFor(kBootToMainMenu);
  History::Settings settings;
  settings.memoryLimit = size_t{4} << 20;
  History history(*b, settings);
  constexpr int kChanges = 6000;
  constexpr size_t kBoardsOwnGrowth = size_t{1} << 20;  // its serial output, which it keeps
  const size_t heapBefore = mallinfo2().uordblks;
  for (int i = 0; i < kChanges; ++i) {
    b->sendSerial("x");
    b->runFor(kMs);
  }
  const size_t heapGrowth = mallinfo2().uordblks - heapBefore;
  EXPECT_LE(history.memoryBytes(), settings.memoryLimit);
  EXPECT_LE(heapGrowth, history.memoryBytes() + kBoardsOwnGrowth) << "held but not counted";
  EXPECT_LE(history.states(), kChanges / settings.changesApart + 2) << "a state for each change";

  Seen seen;
  for (int i = 0; i < 300; ++i) {
    b->sendSerial(i % 7 ? "d\r" : "y");
    if (i % 37 == 0) note(*b, seen);  // right after a change
    b->runFor(kMs / 2);
    if (i % 41 == 0) note(*b, seen);  // between two (where one follows, the state after it counts)
    b->runFor(kMs / 2);
  }
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
    ASSERT_TRUE(history.goTo(it->first)) << it->first;
    EXPECT_TRUE(b->saveState() == it->second) << "at instruction " << it->first;
  }
}

TEST(History, ReachesAMinuteBackWithinItsMemory) {
  auto b = firmwareBoard();
  History history(*b);
  b->runFor(kBootToMainMenu);
  Time then = 0;
  std::vector<uint8_t> stateThen;
  for (int s = 0; s < 70; ++s) {
    b->press(s % 2 ? kKeyDown : kKeyUp);
    if (s == 5) {
      // Where a change from outside meets a position, the state after it counts.
      then = b->now();
      stateThen = b->saveState();
    }
    b->runFor(kKeyHold);
    b->releaseAll();
    b->runFor(kSecond - kKeyHold);
  }
  EXPECT_LE(history.oldestTime(), b->now() - 60 * kSecond);
  EXPECT_LE(history.memoryBytes(), size_t{64} << 20);
  ASSERT_LE(then, b->now() - 60 * kSecond);
  ASSERT_TRUE(history.goBackToTime(then));
  EXPECT_EQ(b->now(), then);
  EXPECT_TRUE(b->saveState() == stateThen);
}

}  // namespace
