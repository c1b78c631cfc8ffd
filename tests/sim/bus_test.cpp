// The board's address map as the CPU sees it: which addresses reach memory or
// a block and which are reserved and abort; flash erased beyond the image;
// the boot alias at 0; RAM garbage at power-on.
#include "core/Bus.h"

#include <gtest/gtest.h>

#include "BoardFixture.h"

namespace dorbo::sim::testing {
namespace {

class BusMap : public BoardFixture {};

TEST_F(BusMap, ReservedAddressesAbortAndMappedOnesDoNot) {
  struct Case {
    uint32_t address;
    bool aborts;
  };
  const Case cases[] = {
      {0x00000000, false}, {0x0000003C, false}, {0x00000040, true},  // the 64-byte boot alias
      {0x3FFFBFFC, true},  {0x3FFFC000, false},                      // fast GPIO
      {0x40000000, false}, {0x4000FFFC, false}, {0x40010000, true},  {0x7FFDFFFC, true},  {0x7FFFE000, false},
      {0x7FFFFFFC, false},  // boot block (read as zero)
      {0x80000000, false}, {0x803FFFFC, false}, {0x80400000, false}, {0x80FFFFFC, false},  // bank 0
      {0x81000000, false},                                                                 // LCD controller
      {0x82000000, false}, {0x82C00000, false}, {0x82FFFFFC, false},                       // bank 2
      {0x83000000, false}, {0x83FFFFFC, false}, {0x84000000, true},  // bank 3: nothing fitted, no abort
      {0xE0000000, false},                                           // watchdog (reported, not modelled)
      {0xE0004008, false}, {0xE000C014, false}, {0xE0028000, false}, {0xE002C000, false}, {0xE0034000, false},
      {0xE01FC080, false}, {0xE0038000, true},  {0xE0200000, true},  // reserved peripheral space
      {0xF0000000, true},  {0xFFE00000, false}, {0xFFE04000, true},  {0xFFFFF000, false},
  };
  for (const Case& c : cases) {
    code(kCode, {arm::kLdrR1R0, arm::kLoop});
    start(kCode, Mode::User);
    board_.setReg(Reg::R0, c.address);
    board_.runFor(10 * kPsPerUs);
    const bool aborted = board_.reg(Reg::PC) == 0x10;
    EXPECT_EQ(aborted, c.aborts) << std::hex << c.address;
    if (aborted) {
      EXPECT_EQ(board_.reg(Reg::CPSR) & psr::kModeMask, static_cast<uint32_t>(Mode::Abort));
    }
  }
}

// Raw bytes go only where one memory region holds them all; elsewhere the
// load says why and changes nothing.
TEST_F(BusMap, LoadBytesRefusesWhatNoOneMemoryRegionHolds) {
  const std::vector<uint8_t> bytes{1, 2, 3, 4};
  struct Case {
    uint32_t address;
    bool loads;
  };
  const Case cases[] = {
      {map::kRam, true},
      {map::kRam + map::kRamSize - 4, true},
      {map::kRam + map::kRamSize - 2, false},  // runs past the end of RAM
      {map::kBank2 + 0x100, true},
      {map::kBank1, false},         // the LCD controller: a device, no memory
      {0xE0004000, false},          // timer 0
      {map::kBank3 + 0x10, false},  // nothing fitted
      {0x50000000, false},          // reserved
  };
  for (const Case& c : cases) {
    std::string error;
    const uint32_t before = board_.read32(c.address);
    EXPECT_EQ(board_.loadBytes(c.address, bytes, &error), c.loads) << std::hex << c.address;
    if (c.loads) {
      EXPECT_EQ(board_.read32(c.address), 0x04030201u) << std::hex << c.address;
    } else {
      EXPECT_NE(error.find("do not lie inside one memory region"), std::string::npos) << error;
      EXPECT_EQ(board_.read32(c.address), before) << std::hex << c.address;
    }
  }
}

// Each window of the map reaches the part its row names, from its first byte
// to its last: a block by its own name (the one its traces and its state
// section carry), memory by the region's.
TEST_F(BusMap, EveryWindowReachesThePartItsRowNames) {
  for (const Window& w : kMemoryMap) {
    for (const uint32_t address : {w.base, w.base + w.size - 1}) {
      const Bus::Region* r = board_.bus().find(address);
      ASSERT_NE(r, nullptr) << w.name << std::hex << " at " << address;
      EXPECT_TRUE(r->contains(address)) << w.name << std::hex << " at " << address;
      EXPECT_EQ(r->device ? r->device->name() : std::string_view(r->name), w.name) << std::hex << address;
    }
  }
}

// An access to the alias's 64 bytes opens its whole page to the CPU until
// the next block; the page's other bytes still abort after that. Unicorn
// keeps what the first access allowed in its TLB, whose slot for page 0 code
// at the start of RAM shares (its next block's fetch evicts the entry) and
// code a page further on does not.
TEST_F(BusMap, TheBootAliasStaysSixtyFourBytesAfterAnAccessToThem) {
  constexpr uint32_t kLdrR1R0Plus4 = 0xE5901004, kStrR1R0Plus4 = 0xE5801004;
  constexpr uint32_t kBranchOverTwo = 0xEA000001;  // a new block two instructions on
  struct Case {
    uint32_t first, second;
    const char* what;
  };
  const Case cases[] = {
      {arm::kLdrR1R0, kLdrR1R0Plus4, "load, load"},
      {arm::kStrR1R0, kStrR1R0Plus4, "store, store"},
      {arm::kStrR1R0, kLdrR1R0Plus4, "store, load"},
      {arm::kLdrR1R0, kStrR1R0Plus4, "load, store"},
  };
  for (const uint32_t at : {kCode, kCode + Bus::kPage}) {
    for (const Case& c : cases) {
      code(at, {c.first, kBranchOverTwo, arm::kNop, arm::kNop, c.second, arm::kLoop});
      start(at, Mode::User);
      board_.setReg(Reg::R0, 0x3C);
      board_.runFor(10 * kPsPerUs);
      EXPECT_EQ(board_.reg(Reg::PC), 0x10u) << c.what << std::hex << " from " << at;
      EXPECT_EQ(board_.reg(Reg::LR), at + 16 + 8) << c.what << ": the abort is the second access's";
    }
  }
}

TEST_F(BusMap, FlashReadsErasedBeyondTheImageAndIgnoresStores) {
  EXPECT_EQ(board_.read32(map::kBank0 + 0x100), 0xFFFFFFFFu);
  EXPECT_EQ(board_.read32(map::kBank2), 0xFFFFFFFFu);
  code(kCode, {arm::kStrR1R0, arm::kLoop});
  start(kCode, Mode::User);
  board_.setReg(Reg::R0, map::kBank0 + 0x100);
  board_.setReg(Reg{1}, 0);
  board_.runFor(10 * kPsPerUs);
  EXPECT_EQ(board_.reg(Reg::PC), kCode + 4);  // no abort
  EXPECT_EQ(board_.read32(map::kBank0 + 0x100), 0xFFFFFFFFu);
}

// Each external bank decodes 16 MiB; the 4 MiB flash chips leave their upper
// address lines unconnected, so they repeat through the window.
TEST_F(BusMap, FlashRepeatsThroughItsBankAndTheEmptyBankReadsAllOnes) {
  constexpr uint32_t kOffset = 0x1230;
  constexpr uint32_t kPattern = 0xC0DE5A17;
  const uint8_t bytes[4] = {0x17, 0x5A, 0xDE, 0xC0};
  board_.loadBytes(map::kBank0 + kOffset, bytes);
  board_.loadBytes(map::kBank2 + map::kBankSize + kOffset, bytes);  // through a repeat
  struct Case {
    uint32_t address;
    uint32_t value;
  };
  const Case cases[] = {
      {map::kBank0 + kOffset, kPattern},
      {map::kBank0 + 1 * map::kBankSize + kOffset, kPattern},
      {map::kBank0 + 3 * map::kBankSize + kOffset, kPattern},
      {map::kBank0 + 2 * map::kBankSize + kOffset + 4, 0xFFFFFFFF},
      {map::kBank2 + kOffset, kPattern},
      {map::kBank2 + 2 * map::kBankSize + kOffset, kPattern},
      {map::kBank3, 0xFFFFFFFF},
      {map::kBank3 + map::kBankWindow - 4, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board_.read32(c.address), c.value) << std::hex << c.address;
    code(kCode, {arm::kLdrR1R0, arm::kLoop});
    start(kCode, Mode::User);
    board_.setReg(Reg::R0, c.address);
    board_.setReg(Reg{1}, 0);
    board_.runFor(10 * kPsPerUs);
    EXPECT_EQ(board_.reg(1), c.value) << std::hex << c.address;
  }
  // Stores through a repeat or into the empty bank change nothing.
  for (const uint32_t address : {map::kBank0 + 3 * map::kBankSize + kOffset, map::kBank3 + kOffset}) {
    code(kCode, {arm::kStrR1R0, arm::kLoop});
    start(kCode, Mode::User);
    board_.setReg(Reg::R0, address);
    board_.setReg(Reg{1}, 0);
    board_.runFor(10 * kPsPerUs);
    EXPECT_EQ(board_.reg(Reg::PC), kCode + 4) << std::hex << address;  // no abort
    EXPECT_EQ(board_.read32(address), address < map::kBank3 ? kPattern : 0xFFFFFFFF) << std::hex << address;
  }
  EXPECT_EQ(board_.read32(map::kBank0 + kOffset), kPattern);
}

TEST_F(BusMap, BootAliasShowsBankZeroUntilMemMapSelectsRam) {
  EXPECT_EQ(board_.read32(0x18), arm::kIrqVector);
  EXPECT_EQ(board_.read32(0x18), board_.read32(map::kBank0 + 0x18));
  board_.write32(map::kRam + 0x18, 0x12345678);
  board_.write32(0xE01FC040, 2);  // MEMMAP: vectors from RAM
  code(kCode, {arm::kLdrR1R0, arm::kLoop});
  start(kCode, Mode::User);
  board_.setReg(Reg::R0, 0x18);
  board_.runFor(10 * kPsPerUs);
  EXPECT_EQ(board_.reg(1), 0x12345678u);
}

TEST_F(BusMap, RamHoldsTheSameGarbageAtEveryPowerOn) {
  const std::vector<uint8_t> first = board_.readBytes(map::kRam, 256);
  EXPECT_NE(std::count(first.begin(), first.end(), 0), 256);
  board_.write32(map::kRam, 0);
  board_.powerOn();
  EXPECT_EQ(board_.readBytes(map::kRam, 256), first);
}

}  // namespace
}  // namespace dorbo::sim::testing
