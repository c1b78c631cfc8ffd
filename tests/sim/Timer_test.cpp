/*
 * Drives the timer model through register reads and writes on a simulated clock that the tests
 * move by hand, so that counts, matches and interrupts can be pinned to exact pclk cycles. A
 * typical test programs the prescaler and match registers, notes the time just before setting the
 * enable bit, then advances to a cycle counted from there and checks registers, the next match
 * time or the recorded interrupt level. One count lasts PR + 1 cycles, and the expected numbers
 * rest on that.
 */
#include "chip/Timer.h"

#include <gtest/gtest.h>

#include "ChipFixture.h"

namespace dorbo::sim {
namespace {

using testing::ChipFixture;
using testing::IrqRecorder;
using testing::kPclk;

constexpr unsigned kChannel = 4;

class TimerTest : public ::testing::Test, public ChipFixture {
 protected:
  void SetUp() override { startClocks(); }
  Time cycles(uint64_t n) const { return timeOfCycle(n, kPclk); }
  // Moves to the start of pclk cycle n counted from `from`.
  void toCycle(Time from, uint64_t n) { clock.advanceTo(from + cycles(n)); }
  void w(uint32_t reg, uint32_t v) { timer.write(reg, v, 4); }
  uint32_t r(uint32_t reg) { return timer.read(reg, 4); }

  IrqRecorder irq;
  // Built from irq, so irq has to be declared above it; clock, trace and sysctl come from the
  // ChipFixture base, which is constructed before both.
  Timer timer{clock, trace, sysctl, irq, "TIMER0", kChannel};
};

TEST_F(TimerTest, MillisecondTickAsTheFirmwareSetsItUp) {
  w(Timer::kPr, 15000);
  w(Timer::kTc, 0);
  w(Timer::kMr0, 10);
  w(Timer::kMcr, Timer::kMcrInterrupt);
  const Time start = clock.now();
  w(Timer::kTcr, Timer::kTcrEnable);
  // The prescaler runs through 0 to 15000, which is 15,001 steps, so the ten counts to the match
  // take 150,010 cycles.
  constexpr uint64_t kMs = 15001;  // pclk cycles per count
  ASSERT_TRUE(timer.nextMatchTime());
  EXPECT_EQ(*timer.nextMatchTime(), start + cycles(10 * kMs));

  // One cycle before the match the prescaler stands at its last value; the next cycle carries TC
  // from 9 to 10.
  toCycle(start, 10 * kMs - 1);
  EXPECT_EQ(r(Timer::kTc), 9u);
  EXPECT_EQ(r(Timer::kPc), 15000u);
  EXPECT_FALSE(irq.level[kChannel]);
  toCycle(start, 10 * kMs);
  EXPECT_EQ(r(Timer::kTc), 10u);
  EXPECT_EQ(r(Timer::kIr), 1u);
  EXPECT_TRUE(irq.level[kChannel]);

  // The handler: clear the flags, next match 10 counts on; no reset on match.
  w(Timer::kIr, 0xFF);
  EXPECT_FALSE(irq.level[kChannel]);
  // The clock has not moved since the match, so TC still reads 10 and MR0 becomes 20.
  w(Timer::kMr0, r(Timer::kTc) + 10);
  toCycle(start, 20 * kMs);
  EXPECT_EQ(r(Timer::kIr), 1u);
  EXPECT_EQ(r(Timer::kTc), 20u) << "the counter runs on through the match";
}

// Per cycle, with PR = 2 and MR0 = 6, the counts of the chip's timing figures.
struct MatchCase {
  const char* what;
  uint32_t mcr;
  uint32_t tcAfter[9];  // TC at cycles 15..23 after enabling
  // Whether the match also clears the enable bit in TCR, so that running() turns false.
  bool stopped;
};

const MatchCase kMatchCases[] = {
    // TC reaches 6 at cycle 18 (PR + 1 = 3 cycles per count)
    {"interrupt only", Timer::kMcrInterrupt, {5, 5, 5, 6, 6, 6, 7, 7, 7}, false},
    {"reset: 6 for one count, then 0",
     Timer::kMcrInterrupt | Timer::kMcrReset,
     {5, 5, 5, 6, 6, 6, 0, 0, 0},
     false},
    {"stop: stays at 6", Timer::kMcrInterrupt | Timer::kMcrStop, {5, 5, 5, 6, 6, 6, 6, 6, 6}, true},
    {"reset and stop: a one-shot ending at 0",
     Timer::kMcrReset | Timer::kMcrStop,
     {5, 5, 5, 0, 0, 0, 0, 0, 0},
     true},
};

// With reset alone TC keeps the value 6 for a whole count, cycles 18 to 20, and is 0 from cycle
// 21. With reset and stop together it is 0 already at cycle 18.
TEST_F(TimerTest, MatchActionsCycleByCycle) {
  for (const auto& c : kMatchCases) {
    // The cases share one timer, so the state left by the last one must go; the clock runs on,
    // which is why start is taken afresh.
    timer.reset();
    w(Timer::kPr, 2);
    w(Timer::kMr0, 6);
    w(Timer::kMcr, c.mcr);
    const Time start = clock.now();
    w(Timer::kTcr, Timer::kTcrEnable);
    for (unsigned i = 0; i < 9; ++i) {
      toCycle(start, 15 + i);
      EXPECT_EQ(timer.tc(), c.tcAfter[i]) << c.what << ", cycle " << 15 + i;
    }
    // The last case matches too but leaves IR at 0, because its MCR lacks the interrupt bit.
    EXPECT_EQ(r(Timer::kIr), (c.mcr & Timer::kMcrInterrupt) ? 1u : 0u) << c.what;
    EXPECT_EQ(timer.running(), !c.stopped) << c.what;
    EXPECT_EQ(r(Timer::kTcr) & Timer::kTcrEnable, c.stopped ? 0u : 1u) << c.what;
  }
}

TEST_F(TimerTest, ResetOnMatchRepeatsWithAPeriodOfMrPlusOne) {
  w(Timer::kMr0, 4);
  w(Timer::kMcr, Timer::kMcrInterrupt | Timer::kMcrReset);
  const Time start = clock.now();
  w(Timer::kTcr, Timer::kTcrEnable);
  unsigned matches = 0;
  for (unsigned cycle = 1; cycle <= 50; ++cycle) {
    toCycle(start, cycle);
    if (r(Timer::kIr)) {
      ++matches;
      EXPECT_EQ(cycle % 5, 4u) << "matches at 4, 9, 14, ...";
      // The flag stays set until it is written with 1; without this every later cycle would count
      // as a match.
      w(Timer::kIr, 1);
    }
  }
  // Matches fall at cycles 4, 9 and so on up to 49, which makes ten in 50 cycles.
  EXPECT_EQ(matches, 10u);
}

TEST_F(TimerTest, MatchesAcrossTheCounterWrap) {
  w(Timer::kTc, 0xFFFFFFFE);
  w(Timer::kMr0, 0);
  w(Timer::kMr1, 0xFFFFFFFF);
  // Each match register has its own group of bits in MCR, so the shift by one group enables the
  // interrupt of MR1.
  w(Timer::kMcr, Timer::kMcrInterrupt | (Timer::kMcrInterrupt << Timer::kMcrBitsPerMatch));
  const Time start = clock.now();
  w(Timer::kTcr, Timer::kTcrEnable);
  toCycle(start, 1);
  EXPECT_EQ(r(Timer::kIr), 2u) << "MR1 at 0xFFFFFFFF";
  toCycle(start, 2);
  EXPECT_EQ(r(Timer::kTc), 0u);
  // Flag 2 from MR1 was not cleared, so MR0 adds 1 to it and IR reads 3.
  EXPECT_EQ(r(Timer::kIr), 3u) << "MR0 when the counter wraps to 0";
}

TEST_F(TimerTest, MatchRegisterEqualToTheCountWaitsForTheNextPass) {
  w(Timer::kPr, 14);  // 1 us per count
  w(Timer::kTc, 100);
  w(Timer::kMr0, 100);
  w(Timer::kMcr, Timer::kMcrInterrupt);
  const Time start = clock.now();
  w(Timer::kTcr, Timer::kTcrEnable);
  ASSERT_TRUE(timer.nextMatchTime());
  // A match needs TC to arrive at the value, not to start on it, so a full 2^32 counts of 15
  // cycles go by first.
  EXPECT_EQ(*timer.nextMatchTime(), start + cycles((uint64_t{1} << 32) * 15));
}

TEST_F(TimerTest, MatchValueAlreadyPassedComesRoundAfterTheWrap) {
  w(Timer::kTcr, Timer::kTcrEnable);
  const Time t0 = clock.now();
  toCycle(t0, 100);
  w(Timer::kMr0, 50);
  w(Timer::kMcr, Timer::kMcrInterrupt);
  ASSERT_TRUE(timer.nextMatchTime());
  // TC is at 100 when MR0 is set to 50, so it must wrap: 2^32 cycles bring it back to 0, and 50
  // more to the match.
  EXPECT_EQ(*timer.nextMatchTime(), t0 + cycles((uint64_t{1} << 32) + 50));
  advance(cycles(1000));
  EXPECT_EQ(r(Timer::kIr), 0u);
}

TEST_F(TimerTest, ResetBitHoldsTheCountersAtZero) {
  w(Timer::kPr, 3);
  w(Timer::kTcr, Timer::kTcrEnable);
  advance(cycles(100));
  EXPECT_EQ(r(Timer::kTc), 25u);
  w(Timer::kTcr, Timer::kTcrEnable | Timer::kTcrReset);
  advance(cycles(100));
  EXPECT_EQ(r(Timer::kTc), 0u);
  EXPECT_EQ(r(Timer::kPc), 0u);
  w(Timer::kTcr, Timer::kTcrEnable);
  // At four cycles per count, nine cycles after release give two counts and one prescaler step.
  advance(cycles(9));
  EXPECT_EQ(r(Timer::kTc), 2u);
  EXPECT_EQ(r(Timer::kPc), 1u);
  w(Timer::kTcr, 0);
  advance(cycles(100));
  EXPECT_EQ(r(Timer::kTc), 2u) << "disabled: the count holds";
}

TEST_F(TimerTest, PeripheralClockChangeRebasesTheCount) {
  sysctl.write(SystemControl::kVpbDiv, 0, 4);  // 7.5 MHz
  w(Timer::kTcr, Timer::kTcrEnable);
  advance(kPsPerUs * 10);
  EXPECT_EQ(timer.tc(), 75u);
  sysctl.write(SystemControl::kVpbDiv, 1, 4);  // 30 MHz
  advance(kPsPerUs * 10);
  // The 75 counts made at 7.5 MHz are kept, and 10 us at 30 MHz add 300.
  EXPECT_EQ(timer.tc(), 375u);
}

TEST_F(TimerTest, ADayOfIdleTimeIsComputedNotStepped) {
  w(Timer::kPr, 15000);
  w(Timer::kTcr, Timer::kTcrEnable);
  advance(kPsPerSecond * 86'400);
  // 86,400 s of 15 MHz in counts of 15,001 cycles.
  EXPECT_EQ(timer.tc(), 86'400ull * kPclk / 15001);
}

TEST_F(TimerTest, ByteWritesAndUnmodelledRegisters) {
  // A byte written at offset 1 lands in bits 8 to 15 of the register, and the others stay 0.
  timer.write(Timer::kMr0 + 1, 0x27, 1);
  EXPECT_EQ(r(Timer::kMr0), 0x2700u);
  timer.write(Timer::kMcr, 0xFFFF, 2);
  EXPECT_EQ(r(Timer::kMcr), Timer::kMcrMask);
  constexpr uint32_t kEmr = 0x3C;
  timer.write(kEmr, 1, 4);
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented write of TIMER0+0x03C"));
}

}  // namespace
}  // namespace dorbo::sim
