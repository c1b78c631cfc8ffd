/*
 * Drives the system control model with register writes and simulated time, then checks the clocks,
 * the vector base and the fast GPIO selection that result. PLL settings pass through three stages:
 * the registers are written, a feed of two writes takes them over, and the lock follows after
 * kPllLockTime. Only a PLL that is both locked and connected drives the core clock, and the
 * peripheral clock is divided down from that. The fixture base supplies the model, the trace, the
 * feed and the passing of time.
 */
#include "chip/SystemControl.h"

#include <gtest/gtest.h>

#include "ChipFixture.h"

namespace dorbo::sim {
namespace {

using testing::ChipFixture;
using SC = SystemControl;

class SystemControlTest : public ::testing::Test, public ChipFixture {
 protected:
  // This read is itself an access to the block, so calling it between the two feed writes would
  // break the feed.
  uint32_t pllStat() { return sysctl.read(SC::kPllStat, 4); }
};

TEST_F(SystemControlTest, ComesOutOfResetOnTheCrystalWithTheSlowestPeripheralClock) {
  EXPECT_EQ(sysctl.cclkHz(), 10'000'000u);
  // The reset divider is 4, so the 10 MHz crystal gives 2.5 MHz.
  EXPECT_EQ(sysctl.pclkHz(), 2'500'000u);
  EXPECT_EQ(pllStat(), 0u);
  EXPECT_FALSE(sysctl.fastGpio(0));
  EXPECT_EQ(sysctl.vectorAliasBase(), SC::kExternalBank0);
}

TEST_F(SystemControlTest, StartUpSequenceGivesThirtyAndFifteenMegahertz) {
  unsigned notified = 0;
  sysctl.onClockChange([&] { ++notified; });
  // The low five bits hold the multiplier less one: 0x62 has 2 there, so 10 MHz becomes 30 MHz
  // once connected.
  sysctl.write(SC::kPllCfg, 0x62, 4);
  sysctl.write(SC::kPllCon, SC::kPllEnable, 4);
  EXPECT_EQ(pllStat(), 0u) << "PLLCON and PLLCFG wait for the feed";
  feed();
  EXPECT_EQ(pllStat(), 0x62u | SC::kPllStatPlle) << "enabled, not yet locked";
  // Stopping one time unit short and then adding it pins the lock to the exact moment, not just to
  // some time before it.
  advance(SC::kPllLockTime - 1);
  EXPECT_FALSE(pllStat() & SC::kPllLock);
  advance(1);
  EXPECT_TRUE(pllStat() & SC::kPllLock);
  EXPECT_EQ(sysctl.cclkHz(), 10'000'000u) << "locked but not connected";

  // Connecting is a new PLLCON value and needs a feed of its own; the PLL stays locked because its
  // multiplier has not changed.
  sysctl.write(SC::kPllCon, SC::kPllEnable | SC::kPllConnect, 4);
  feed();
  EXPECT_EQ(sysctl.cclkHz(), 30'000'000u);
  EXPECT_EQ(pllStat(), 0x62u | SC::kPllStatPlle | SC::kPllStatPllc | SC::kPllLock);
  sysctl.write(SC::kVpbDiv, 2, 1);
  EXPECT_EQ(sysctl.pclkHz(), 15'000'000u);
  EXPECT_EQ(notified, 2u) << "once for the connect, once for VPBDIV";
}

// One way to spoil a feed: the two values written to PLLFEED and whatever is done between them.
struct BrokenFeed {
  const char* what;
  void (*between)(SC&);  // what happens between the two feed writes
  uint32_t first, second;
};

// The first, second and last rows use the right values in the right order, so only the access in
// between can make them fail.
const BrokenFeed kBrokenFeeds[] = {
    {"a read of the block in between", [](SC& s) { s.read(SC::kPllStat, 4); }, 0xAA, 0x55},
    {"another write in between", [](SC& s) { s.write(SC::kScs, 0, 1); }, 0xAA, 0x55},
    {"the values swapped", [](SC&) {}, 0x55, 0xAA},
    {"a wrong second value", [](SC&) {}, 0xAA, 0x56},
    {"a wrong first value", [](SC&) {}, 0xAB, 0x55},
    {"an access to another VPB block in between", [](SC& s) { s.vpbAccessElsewhere(); }, 0xAA, 0x55},
};

TEST_F(SystemControlTest, BrokenFeedSequenceTakesNothingOver) {
  for (const auto& c : kBrokenFeeds) {
    // Each round starts from reset, otherwise the good feed that ends the previous round would
    // leave the PLL enabled.
    sysctl.reset();
    sysctl.write(SC::kPllCfg, 0x62, 4);
    sysctl.write(SC::kPllCon, SC::kPllEnable, 4);
    sysctl.write(SC::kPllFeed, c.first, 4);
    c.between(sysctl);
    sysctl.write(SC::kPllFeed, c.second, 4);
    EXPECT_EQ(pllStat(), 0u) << c.what;
    // Waiting out the whole lock time shows that no lock was started unseen.
    advance(SC::kPllLockTime);
    EXPECT_FALSE(sysctl.pllLocked()) << c.what;
    // A proper feed afterwards still works.
    feed();
    EXPECT_EQ(pllStat(), 0x62u | SC::kPllStatPlle) << c.what;
  }
}

// The connect bit may be fed together with enable; it is remembered, and the crystal goes on
// clocking the core until the lock.
TEST_F(SystemControlTest, ConnectFedBeforeLockSwitchesTheCoreAtLock) {
  sysctl.write(SC::kPllCfg, 0x62, 4);
  sysctl.write(SC::kPllCon, SC::kPllEnable | SC::kPllConnect, 4);
  feed();
  EXPECT_EQ(sysctl.cclkHz(), 10'000'000u);
  advance(SC::kPllLockTime);
  EXPECT_EQ(sysctl.cclkHz(), 30'000'000u);
}

TEST_F(SystemControlTest, RetuningOrDisablingDropsTheLock) {
  startClocks();
  sysctl.write(SC::kPllCfg, 0x63, 4);  // M = 4
  // PLLCON still holds enable and connect from the start-up, so after the new lock the core moves
  // to 40 MHz without another connect.
  feed();
  EXPECT_FALSE(sysctl.pllLocked());
  EXPECT_EQ(sysctl.cclkHz(), 10'000'000u);
  advance(SC::kPllLockTime);
  EXPECT_EQ(sysctl.cclkHz(), 40'000'000u);

  sysctl.write(SC::kPllCon, 0, 4);
  feed();
  // Only the three flags are compared, as the multiplier bits in PLLSTAT are not at issue here.
  EXPECT_EQ(pllStat() & (SC::kPllLock | SC::kPllStatPlle | SC::kPllStatPllc), 0u);
  EXPECT_EQ(sysctl.cclkHz(), 10'000'000u);
}

TEST_F(SystemControlTest, VpbDividerTable) {
  startClocks();
  struct Case {
    uint32_t written;
    uint64_t pclk;
  } const cases[] = {{0, 7'500'000},
                     {1, 30'000'000},
                     {3, 30'000'000} /* reserved: kept */,
                     {2, 15'000'000},
                     {0x13, 15'000'000} /* only bits 0-1 count; 3 reserved */};
  // The order of the rows matters, since a reserved value keeps the divider of the row before: 3
  // follows 1 and stays at 30 MHz, 0x13 follows 2 and stays at 15 MHz.
  for (const auto& c : cases) {
    sysctl.write(SC::kVpbDiv, c.written, 4);
    EXPECT_EQ(sysctl.pclkHz(), c.pclk) << "VPBDIV " << c.written;
  }
  EXPECT_EQ(sysctl.read(SC::kVpbDiv, 4), 2u);
}

TEST_F(SystemControlTest, ScsSelectsFastGpioPerPort) {
  sysctl.write(SC::kScs, SC::kScsGpio1m, 1);
  EXPECT_FALSE(sysctl.fastGpio(0));
  EXPECT_TRUE(sysctl.fastGpio(1));
  sysctl.write(SC::kScs, 3, 1);
  EXPECT_TRUE(sysctl.fastGpio(0));
  EXPECT_FALSE(sysctl.fastGpio(2)) << "ports 2 and 3 have no fast registers";
  EXPECT_EQ(sysctl.read(SC::kScs, 4), 3u);
}

TEST_F(SystemControlTest, MemMapSelectsWhereTheVectorsComeFrom) {
  struct Case {
    uint32_t memmap;
    std::optional<uint32_t> base;
  } const cases[] = {{0, SC::kBootBlock}, {1, std::nullopt}, {2, SC::kRamBase}, {3, SC::kExternalBank0}};
  unsigned told = 0;
  sysctl.onMemMapChange([&] { ++told; });
  for (const auto& c : cases) {
    sysctl.write(SC::kMemMap, c.memmap, 4);
    EXPECT_EQ(sysctl.memMap(), c.memmap);
    EXPECT_EQ(sysctl.vectorAliasBase(), c.base) << "MEMMAP " << c.memmap;
  }
  // Writing the value already held must not call the handler again.
  sysctl.write(SC::kMemMap, 3, 4);
  EXPECT_EQ(told, 4u) << "from the reset value 3 to 0, 1, 2, 3; the last write changes nothing";
}

TEST_F(SystemControlTest, UnmodelledRegistersAreReported) {
  constexpr uint32_t kPconp = 0x0C4;
  EXPECT_EQ(sysctl.read(kPconp, 4), 0u);
  sysctl.write(kPconp, 0xFF, 4);
  // The read and the write of one register are separate entries.
  EXPECT_EQ(trace.unimplementedSeen().size(), 2u);
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented write of SCB+0x0C4"));
}

TEST_F(SystemControlTest, ResetReturnsToTheCrystal) {
  startClocks();
  sysctl.reset();
  EXPECT_EQ(sysctl.cclkHz(), 10'000'000u);
  EXPECT_EQ(sysctl.pclkHz(), 2'500'000u);
  // After a reset no lock may still arrive from the earlier PLL setting.
  advance(SC::kPllLockTime);
  EXPECT_FALSE(sysctl.pllLocked());
}

}  // namespace
}  // namespace dorbo::sim
