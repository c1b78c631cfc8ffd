// System tick: Systemtick_Init's register writes in order, and Timer0Service's
// events, keypad scans, match re-arming and day wrap, with timer 0 faked.
#include <gtest/gtest.h>

#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "startup/Events.h"
#include "startup/Interrupts.h"
#include "startup/Systemtick.h"

// The keypad scanner as the tick sees it: only whether it runs, once per tick.
namespace {
unsigned keypadScans = 0;
}
extern "C" void Tasten_Bonze(void) { ++keypadScans; }

namespace {

constexpr uint32_t DayMs = 86400000;

class Tick : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::chip().reset();
    keypadScans = 0;
    fake::chip().poke(lpc::VICIntEnable, 1u << lpc::VIC_CH_TIMER0);
    Event_Init();
    Ticks = 0;
  }

  static uint32_t reg(uint32_t addr) { return fake::chip().peek(addr); }

  // One timer interrupt at counter value `tc`; returns the events it posted.
  static std::vector<uint16_t> tickAt(uint32_t tc) {
    fake::chip().poke(lpc::T0TC, tc);
    Timer0Service();
    std::vector<uint16_t> out;
    while (Event_avail()) out.push_back(Get_Event());
    return out;
  }
};

TEST_F(Tick, InitWritesTheTimerAndTheVicInOrder) {
  fake::chip().poke(lpc::VICIntSelect, 0xFFFFFFFF);
  Ticks = 57;
  fake::chip().clearLog();
  Systemtick_Init();

  std::vector<fake::Access> writes;
  for (const auto& a : fake::chip().log())
    if (a.write) writes.push_back(a);
  const auto handler = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Timer0Service));
  const std::vector<fake::Access> expected = {
      {true, lpc::T0PR, 15000, 4},
      {true, lpc::T0TC, 0, 4},
      {true, lpc::T0MR0, 10, 4},
      {true, lpc::VICVectAddr11, handler, 4},
      {true, lpc::VICIntSelect, 0xFFFFFFEF, 4},
      {true, lpc::VICVectCntl11, 0x24, 4},
      {true, lpc::VICIntEnable, 0x10, 4},
      {true, lpc::T0MCR, 1, 4},
      {true, lpc::T0TCR, 1, 4},
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(Ticks, 0u);
}

TEST_F(Tick, EachSecondPostsFiveFiveFiveFiveFour) {
  std::vector<std::pair<unsigned, uint16_t>> posted;  // (tick number, event)
  for (unsigned n = 1; n <= 300; ++n)
    for (uint16_t e : tickAt(10 * n)) posted.push_back({n, e});

  std::vector<std::pair<unsigned, uint16_t>> expected;
  for (unsigned second = 0; second < 3; ++second) {
    for (unsigned fifth = 1; fifth <= 4; ++fifth)
      expected.push_back({100 * second + 20 * fifth, ev::FifthSecond});
    expected.push_back({100 * second + 100, ev::Second});
  }
  EXPECT_EQ(posted, expected);
  EXPECT_EQ(Ticks, 0u);
  EXPECT_EQ(keypadScans, 300u);
}

TEST_F(Tick, HandlerClearsTheFlagsFirstAndEndsTheInterruptLast) {
  fake::chip().clearLog();
  tickAt(500);
  std::vector<uint32_t> writeOrder;
  for (const auto& a : fake::chip().log())
    if (a.write) writeOrder.push_back(a.addr);
  ASSERT_GE(writeOrder.size(), 3u);
  EXPECT_EQ(writeOrder.front(), lpc::T0IR);
  EXPECT_EQ(fake::chip().writesTo(lpc::T0IR).front().value, 0xFFu);
  EXPECT_EQ(writeOrder.back(), lpc::VICVectAddr);
  EXPECT_EQ(fake::chip().writesTo(lpc::VICVectAddr).back().value, 0u);
}

struct MatchCase {
  uint32_t tcAtTick;
  uint32_t tcAfter;
  uint32_t nextMatch;
};

TEST_F(Tick, RearmsTheMatchFromTheCounterAcrossTheDayWrap) {
  const MatchCase cases[] = {
      {10, 10, 20},                       // the first tick
      {37, 37, 47},                       // a late tick shifts the later ones
      {DayMs - 1, DayMs - 1, DayMs + 9},  // the last millisecond of the day
      {DayMs, 0, 10},                     // past the day: wrapped, next tick 10 ms on
      {DayMs + 9, 0, 10},                 // taken late past the day
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.tcAtTick);
    tickAt(c.tcAtTick);
    EXPECT_EQ(reg(lpc::T0TC), c.tcAfter);
    EXPECT_EQ(reg(lpc::T0MR0), c.nextMatch);
  }
}

TEST_F(Tick, KeepsTickingEveryTenMillisecondsThroughMidnight) {
  // Follow the match as the timer would: each tick comes when T0TC reaches T0MR0.
  uint32_t tc = DayMs - 25;
  std::vector<uint32_t> seen;
  for (int i = 0; i < 6; ++i) {
    tickAt(tc);
    seen.push_back(reg(lpc::T0TC));
    tc = reg(lpc::T0MR0);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{DayMs - 25, DayMs - 15, DayMs - 5, 0, 10, 20}));
}

}  // namespace
