// Watchpoints set on a firmware that has been running, so that the code
// which accesses the watched word is already translated: each kind stops
// after the first access it watches, and once removed none stops a run.
#include "cpu/Watch.h"

#include <gtest/gtest.h>

#include "Firmware.h"
#include "Handheld.h"
#include "board/Image.h"

namespace dorbo::bench {
namespace {

using sim::Access;
using sim::StopReason;

constexpr sim::Time kMs = sim::kPsPerMs;
constexpr sim::Time kTickPeriod = 10 * kMs;

struct Case {
  const char* name;
  Access access;
  bool write;  // of the access that stops: the tick reads Ticks before it stores it
};

const Case kCases[] = {
    {"write", Access::Write, true},
    {"read", Access::Read, false},
    {"both", Access::Any, false},
};

TEST(Watchpoints, SetOnTranslatedCodeEachKindStopsAtItsAccess) {
  std::string error;
  auto board = bootToMainMenu(DORBO_FIRMWARE_ELF, {}, {}, &error);
  ASSERT_TRUE(board) << error;
  const uint32_t ticks = testing::sym(*board, "Ticks");
  const uint32_t handler = testing::sym(*board, "Timer0Service") & ~1u;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    board->runFor(5 * kTickPeriod);  // the tick's code runs, translated, before the watchpoint
    board->addWatchpoint(ticks, sizeof(uint32_t), c.access);
    ASSERT_EQ(board->runFor(2 * kTickPeriod), StopReason::Watchpoint);
    const auto hit = board->watchHit();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->address, ticks);
    EXPECT_EQ(hit->write, c.write);
    EXPECT_EQ(board->symbols().at(hit->pc), board->symbols().at(handler)) << board->describe(hit->pc);
    board->removeWatchpoint(ticks, sizeof(uint32_t), c.access);
    EXPECT_EQ(board->runFor(5 * kTickPeriod), StopReason::TimeReached);
  }
}

}  // namespace
}  // namespace dorbo::bench
