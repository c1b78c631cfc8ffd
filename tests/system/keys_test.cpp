// The keypad on the emulated handheld, scanned by the firmware's own tick:
// first entry, auto-repeat, debounce, two keys, the full buffer. Also
// measures what the tick costs: IRQ stack depth and instructions per tick.
//
// The tests run while main waits for the main menu (until T0TC reaches
// 3000 ms): the tick scans, but nothing reads the key buffer, so each test
// decides itself whether entries are taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Firmware.h"
#include "board/Board.h"
#include "board/LcdController.h"

namespace {

using namespace dorbo;
using dorbo::testing::callFn;
using dorbo::testing::sym;
using sim::kPsPerMs;

constexpr uint32_t T0TC = 0xE0004008;
constexpr uint32_t MainMenuAtMs = 3000;
constexpr uint64_t TickMs = 10;
constexpr sim::Time Step = 100 * sim::kPsPerUs;
constexpr unsigned BufferSlots = 8;
constexpr uint32_t ModeMask = 0x1F, ModeIrq = 0x12;
constexpr uint64_t ScreenDataBytes = 20 * 256;

struct Entry {
  double ms;  // since the watch started
  unsigned pos;
  bool operator==(const Entry&) const = default;
};

class KeyBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    board = dorbo::testing::bootBoard();
    // The splash on the LCD means the keypad and the tick are running.
    b().runUntil([&] { return b().lcdController().dataBytes() >= 2 * ScreenDataBytes; }, 900 * kPsPerMs);
    // Halfway between two ticks, so that a press or a release of whole
    // multiples of 10 ms spans an exact number of ticks.
    const uint32_t ticks = sym(b(), "Ticks"), before = b().read32(ticks);
    b().runUntil([&] { return b().read32(ticks) != before; }, 20 * kPsPerMs);
    b().runFor(TickMs / 2 * kPsPerMs);
    wr = sym(b(), "TastenWrZeig");
    rd = sym(b(), "TastenRdZeig");
    buffer = sym(b(), "TastenPuffer");
    start = b().now();
    lastWr = b().read32(wr);
  }
  void TearDown() override {
    EXPECT_LT(b().read32(T0TC), MainMenuAtMs) << "the test ran into the main loop, which reads keys";
  }

  sim::Board& b() { return *board; }

  // Runs for `ms` in short steps, noting each position the scanner enters
  // when it appears; with `drain` every entry is taken out at once, as a
  // reader would. (A run stops only at its end or at the board's next
  // event, so the steps are what makes the times exact.)
  void run(double ms, bool drain) {
    const sim::Time end = b().now() + sim::Time(ms * double(kPsPerMs));
    while (b().now() < end) {
      b().runFor(std::min(Step, end - b().now()));
      const uint32_t now = b().read32(wr);
      while (lastWr != now) {
        entries.push_back({double(b().now() - start) / double(kPsPerMs), b().read8(buffer + lastWr)});
        lastWr = (lastWr + 1) % BufferSlots;
      }
      if (drain) b().write32(rd, now);
    }
  }
  void press(unsigned pos, double ms, bool drain = true) {
    b().press(pos);
    run(ms, drain);
  }
  void release(unsigned pos, double ms, bool drain = true) {
    b().release(pos);
    run(ms, drain);
  }

  std::unique_ptr<sim::Board> board;
  uint32_t wr = 0, rd = 0, buffer = 0, lastWr = 0;
  sim::Time start = 0;
  std::vector<Entry> entries;
};

TEST_F(KeyBoard, HeldOkRepeatsAfter910msThenEvery110ms) {
  press(20, 1500);
  const double expected[] = {0, 910, 1020, 1130, 1240, 1350, 1460};
  ASSERT_EQ(entries.size(), std::size(expected));
  EXPECT_NEAR(entries[0].ms, TickMs / 2, 1.0);  // the first tick that sees the key
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].pos, 20u);
    EXPECT_NEAR(entries[i].ms - entries[0].ms, expected[i], 1.0) << i;
  }
}

TEST_F(KeyBoard, ShortReleaseContinuesThePressLongReleaseStartsANewOne) {
  struct Case {
    double releasedMs;
    size_t entries;
  };
  const Case cases[] = {{30, 1}, {50, 1}, {60, 2}, {100, 2}};  // 6 key-free ticks end a press
  for (const auto& c : cases) {
    SCOPED_TRACE(c.releasedMs);
    entries.clear();
    press(7, 200);
    release(7, c.releasedMs);
    press(7, 200);
    release(7, 100);  // ends the press before the next case
    EXPECT_EQ(entries.size(), c.entries);
    for (const auto& e : entries) EXPECT_EQ(e.pos, 7u);
  }
}

TEST_F(KeyBoard, TwoKeysAtOnceEnterTheLowerPosition) {
  b().press(38);
  press(0, 500);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pos, 0u);
}

TEST_F(KeyBoard, SevenPressesFillTheBufferAndLaterOnesAreLost) {
  const unsigned positions[] = {0, 5, 6, 11, 20, 36, 41, 30, 14};
  for (unsigned p : positions) {
    press(p, 100, false);
    release(p, 100, false);
  }
  std::vector<unsigned> got;
  for (const auto& e : entries) got.push_back(e.pos);
  EXPECT_EQ(got, (std::vector<unsigned>{0, 5, 6, 11, 20, 36, 41}));
  // Taking one out makes room for exactly one more.
  b().write32(rd, (b().read32(rd) + 1) % BufferSlots);
  press(33, 100, false);
  release(33, 100, false);
  press(34, 100, false);
  release(34, 100, false);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries.back().pos, 33u);
}

// The live matrix as the services read it. They run with IRQ masked, so
// the tick is masked here too: it must not scan in the middle of theirs.
TEST_F(KeyBoard, TastenZustandAndIsKeyPressedReadTheLiveMatrix) {
  constexpr uint32_t VICIntEnable = 0xFFFFF010, VICIntEnClr = 0xFFFFF014, TimerChannel = 1u << 4;
  b().write32(VICIntEnClr, TimerChannel);
  struct Case {
    std::vector<unsigned> down;
    uint64_t mask;
  };
  const Case cases[] = {
      {{}, 0},
      {{38, 0}, (uint64_t{1} << 38) | 1},
      {{41}, uint64_t{1} << 41},
      {{5, 6, 35, 36}, (uint64_t{1} << 5) | (uint64_t{1} << 6) | (uint64_t{1} << 35) | (uint64_t{1} << 36)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.down.size());
    for (unsigned p : c.down) b().press(p);
    EXPECT_EQ(callFn(b(), "TastenZustand"), c.mask);
    EXPECT_EQ(uint32_t(callFn(b(), "IsKeyPressed")), c.down.empty() ? 0u : 1u);  // r0 only
    b().releaseAll();
  }
  b().write32(VICIntEnable, TimerChannel);
}

// --- budgets ---------------------------------------------------------------

// Deepest use of the IRQ stack over `ms` of ticks, found by painting the
// whole stack with a pattern while no interrupt is in progress and looking
// for the lowest word that is no longer the pattern.
constexpr uint32_t IrqStackTop = 0x4000EBAC, IrqStackSize = 128;  // the fixed RAM map

unsigned irqStackUse(sim::Board& b, double ms) {
  const uint32_t top = IrqStackTop, size = IrqStackSize;
  b.runUntil([&] { return (b.reg(sim::Reg::CPSR) & ModeMask) != ModeIrq; }, 10 * kPsPerMs);
  dorbo::testing::paintStack(b, top - size, top);
  b.runFor(sim::Time(ms * double(kPsPerMs)));
  return dorbo::testing::stackBytesUsed(b, top - size, top);
}

// Instructions from the handler's first instruction until the interrupted
// code runs again, for `ticks` ticks in a row: how often each count came.
std::map<uint64_t, unsigned> instructionsPerTick(sim::Board& b, unsigned ticks) {
  const uint32_t handler = sym(b, "Timer0Service");
  std::map<uint64_t, unsigned> counts;
  for (unsigned t = 0; t < ticks; ++t) {
    b.addBreakpoint(handler);
    const auto why = b.runFor(20 * kPsPerMs);
    b.removeBreakpoint(handler);
    EXPECT_EQ(why, sim::StopReason::Breakpoint);
    if (why != sim::StopReason::Breakpoint) break;
    uint64_t n = 0;
    while ((b.reg(sim::Reg::CPSR) & ModeMask) == ModeIrq) {
      b.step();
      ++n;
    }
    ++counts[n];
  }
  return counts;
}

std::string describe(const std::map<uint64_t, unsigned>& counts) {
  std::ostringstream out;
  for (auto [n, times] : counts) out << " " << n << " (x" << times << ")";
  return out.str();
}

class TickBudget : public KeyBoard {};  // ctest -R Budget

TEST_F(TickBudget, IrqStackUseAndInstructionsPerTick) {
  const unsigned idleStack = irqStackUse(b(), 300);
  const auto idle = instructionsPerTick(b(), 25);
  b().press(20);
  const unsigned heldStack = irqStackUse(b(), 1200);  // first entry and two repeats
  const auto held = instructionsPerTick(b(), 25);
  b().release(20);

  std::printf("[ budget ] tick IRQ stack: %u bytes idle, %u bytes with a key held (limit 80)\n", idleStack,
              heldStack);
  std::printf("[ budget ] instructions per tick, idle:%s\n", describe(idle).c_str());
  std::printf("[ budget ] instructions per tick, key held:%s\n", describe(held).c_str());
  EXPECT_GT(idleStack, 0u);  // the tick ran and the paint was seen
  EXPECT_LE(idleStack, 80u);
  EXPECT_LE(heldStack, 80u);
  EXPECT_FALSE(idle.empty());
  EXPECT_FALSE(held.empty());
}

}  // namespace
