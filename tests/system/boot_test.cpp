// The real firmware from power-on: the banner on the serial line, RAM the
// firmware does not use left zero by its clearing, every mode's stack pointer
// at its top once the main loop runs, and the restart report for each cause
// that the processor raises (the CPU's exception entry and link-register
// offsets seen through the firmware's own restart record).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Firmware.h"
#include "board/Board.h"
#include "chip/SystemControl.h"
#include "cpu/Cpu.h"

namespace dorbo {
namespace {

using sim::Board;
using sim::kPsPerMs;
using testing::bootBoard;
using testing::sym;

constexpr char kBanner[] = "\r\nDorbo Base 0.02 (GCC)\r\n";
constexpr sim::Time kBootTime = 200 * kPsPerMs;  // banner and the main loop running
constexpr uint32_t kScratch = 0x40000100;        // RAM that the firmware leaves alone
constexpr uint32_t kReserved = 0x30000000;

std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Runs until the CPU is in user mode at a slice boundary (no handler half done).
void runToUserMode(Board& b) {
  const auto inUser = [&b] {
    return (b.reg(sim::Reg::CPSR) & sim::psr::kModeMask) == uint32_t(sim::Mode::User);
  };
  ASSERT_EQ(b.runUntil(inUser, 100 * kPsPerMs), sim::StopReason::Condition);
}

TEST(Boot, ColdStartSendsTheBannerAndNoRestartReport) {
  auto board = bootBoard();
  board->runFor(kBootTime);
  const std::string out = board->serialOutput();
  ASSERT_GE(out.size(), std::strlen(kBanner)) << out;
  EXPECT_EQ(out.substr(0, std::strlen(kBanner)), kBanner);
  EXPECT_EQ(out.find("Restart bei"), std::string::npos) << out;
  EXPECT_FALSE(board->stackFault()) << board->haltReason();
}

// The word stores of the cold start, from reset to the RAM clear, seen one
// instruction at a time: each `str rd, [rn, #imm]` about to run is decoded,
// so the order, the values and the feed writes show as the bus gets them.
struct Store {
  uint32_t address, value;
  bool pllLocked;  // at the time of the store
  bool operator==(const Store&) const = default;
};

void PrintTo(const Store& s, std::ostream* os) {
  *os << hex8(s.address) << " := " << hex8(s.value) << (s.pllLocked ? " (locked)" : "");
}

std::vector<Store> coldStartStores(Board& b) {
  constexpr uint32_t kStoreWordImmMask = 0x0E500000, kStoreWordImm = 0x04000000;  // L = 0, B = 0, I = 0
  constexpr uint32_t kUp = 1u << 23, kImmMask = 0xFFF;
  const uint32_t ramClear = sym(b, "iloop");
  std::vector<Store> stores;
  for (unsigned steps = 0; b.reg(sim::Reg::PC) != ramClear && steps < 100000; ++steps) {
    const uint32_t insn = b.read32(b.reg(sim::Reg::PC));
    if ((insn & kStoreWordImmMask) == kStoreWordImm) {
      const uint32_t base = b.reg((insn >> 16) & 0xF), offset = insn & kImmMask;
      stores.push_back({(insn & kUp) ? base + offset : base - offset, b.reg((insn >> 12) & 0xF),
                        b.systemControl().pllLocked()});
    }
    b.step();
  }
  EXPECT_EQ(b.reg(sim::Reg::PC), ramClear) << "the RAM clear was not reached";
  return stores;
}

TEST(Boot, ColdStartSetsThePllThenThePinsAndTheBanksInOrder) {
  constexpr uint32_t PLLCON = 0xE01FC080, PLLCFG = 0xE01FC084, PLLFEED = 0xE01FC08C, PINSEL2 = 0xE002C014;
  constexpr uint32_t BCFG0 = 0xFFE00000, BCFG1 = 0xFFE00004, BCFG2 = 0xFFE00008;
  // M = 3, P = 4: the 30 MHz core clock with the oscillator at 240 MHz.
  constexpr uint32_t PllCfg = 0x42;
  auto board = bootBoard();
  const std::vector<Store> expected = {
      {PLLCFG, PllCfg, false},   {PLLCON, 1, false},          {PLLFEED, 0xAA, false},
      {PLLFEED, 0x55, false},    {PLLCON, 3, true},           {PLLFEED, 0xAA, true},
      {PLLFEED, 0x55, true},     {PINSEL2, 0x0DE049D4, true}, {BCFG0, 0x10001000, true},
      {BCFG1, 0x00001445, true}, {BCFG2, 0x10001000, true},
  };
  EXPECT_EQ(coldStartStores(*board), expected);
  EXPECT_TRUE(board->systemControl().pllConnected());
  EXPECT_EQ(board->systemControl().cclkHz(), 30'000'000u);
  board->runFor(kBootTime);
  EXPECT_EQ(board->systemControl().pclkHz(), 15'000'000u);
}

TEST(Boot, RamTheFirmwareDoesNotUseReadsZero) {
  auto board = bootBoard();
  // Power-on garbage first: the firmware's clearing is what makes it zero.
  EXPECT_NE(board->read32(0x40000000), 0u);
  board->runFor(kBootTime);
  struct Range {
    const char* from;
    const char* to;
  };
  for (const Range r : {Range{"StartOfRam", "VarStart"}, Range{"_bss_end", "EndOfRam"}}) {
    const uint32_t from = sym(*board, r.from), to = sym(*board, r.to);
    ASSERT_LT(from, to);
    const std::vector<uint8_t> bytes = board->readBytes(from, to - from);
    const auto nonZero = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
    EXPECT_EQ(nonZero, bytes.end()) << "non-zero byte at 0x" << hex8(from + uint32_t(nonZero - bytes.begin()))
                                    << " between " << r.from << " and " << r.to;
  }
}

TEST(Boot, ModeStackPointersStandAtTheirTops) {
  auto board = bootBoard();
  board->runFor(kBootTime);
  runToUserMode(*board);
  struct Stack {
    sim::Mode mode;
    const char* top;
  };
  for (const Stack s : {Stack{sim::Mode::Undefined, "Undef_Stack"}, Stack{sim::Mode::Abort, "Abort_Stack"},
                        Stack{sim::Mode::Fiq, "FIQ_Stack"}, Stack{sim::Mode::Irq, "IRQ_Stack"},
                        Stack{sim::Mode::Supervisor, "Supvi_Stack"}}) {
    EXPECT_EQ(board->cpu().bankedSp(uint32_t(s.mode)), sym(*board, s.top)) << s.top;
  }
  const uint32_t userSp = board->reg(sim::Reg::SP);
  EXPECT_LE(userSp, sym(*board, "User_Stack"));
  EXPECT_GT(userSp, sym(*board, "EndOfRam"));
}

// A fault raised by a few instructions placed in scratch RAM and run in user
// mode from the running main loop; the firmware restarts and reports it.
struct FaultCase {
  const char* name;
  bool thumb;
  std::vector<uint32_t> code;  // words (ARM) or halfwords (Thumb) at kScratch
  uint32_t r0;
  uint32_t recordedOffset;  // ErrAddr - kScratch, or the absolute ErrAddr when absolute
  bool absolute;
  const char* causes;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Restart : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Restart, ReportsTheCauseAndTheRecordedAddress) {
  const FaultCase& c = GetParam();
  auto board = bootBoard();
  board->runFor(kBootTime);
  runToUserMode(*board);
  std::vector<uint8_t> bytes;
  for (uint32_t w : c.code) {
    for (unsigned i = 0; i < (c.thumb ? 2u : 4u); ++i) bytes.push_back(uint8_t(w >> (8 * i)));
  }
  board->loadBytes(kScratch, bytes);
  board->takeSerialOutput();
  board->setReg(sim::Reg::CPSR, uint32_t(sim::Mode::User) | (c.thumb ? sim::psr::kThumb : 0));
  board->setReg(sim::Reg::R0, c.r0);
  board->setReg(sim::Reg::PC, kScratch);
  board->runFor(kBootTime);
  const uint32_t recorded = c.absolute ? c.recordedOffset : kScratch + c.recordedOffset;
  const std::string report = "Restart bei " + hex8(recorded) + " wegen " + c.causes + "\r\n";
  const std::string out = board->takeSerialOutput();
  EXPECT_NE(out.find(std::string(kBanner) + report), std::string::npos) << out;
  EXPECT_EQ(board->read32(sym(*board, "ErrAddr")), recorded);
  EXPECT_FALSE(board->stackFault()) << board->haltReason();
}

constexpr uint32_t kArmUndefined = 0xE7F000F0;
constexpr uint32_t kArmNop = 0xE1A00000;
constexpr uint32_t kArmLoadR0 = 0xE5900000;  // ldr r0, [r0]
constexpr uint32_t kArmBxR0 = 0xE12FFF10;
constexpr uint32_t kArmSwi48 = 0xEF000030;
constexpr uint16_t kThumbUndefined = 0xDE00;
constexpr uint16_t kThumbNop = 0x46C0;

INSTANTIATE_TEST_SUITE_P(
    Causes, Restart,
    ::testing::Values(
        FaultCase{"UndefinedArm", false, {kArmNop, kArmUndefined}, 0, 4 + 4, false, "invalid Instruction, "},
        FaultCase{
            "UndefinedThumb", true, {kThumbNop, kThumbUndefined}, 0, 2 + 2, false, "invalid Instruction, "},
        FaultCase{"DataAbort", false, {kArmNop, kArmLoadR0}, kReserved, 4 + 8, false, "data Abort, "},
        FaultCase{"PrefetchAbort", false, {kArmBxR0}, kReserved, kReserved + 4, true, "prefetch Abort, "},
        FaultCase{"ServiceNumberTooHigh", false, {kArmNop, kArmSwi48}, 0, 4 + 4, false, "wrong SWI num, "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Boot, CausesAccumulateAcrossWarmStartsInBitOrder) {
  auto board = bootBoard();
  board->runFor(kBootTime);
  for (const uint32_t word : {kArmLoadR0, kArmUndefined}) {
    runToUserMode(*board);
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    board->loadBytes(kScratch, bytes);
    board->setReg(sim::Reg::CPSR, uint32_t(sim::Mode::User));
    board->setReg(sim::Reg::R0, kReserved);
    board->setReg(sim::Reg::PC, kScratch);
    board->takeSerialOutput();
    board->runFor(kBootTime);
  }
  EXPECT_NE(board->takeSerialOutput().find("Restart bei " + hex8(kScratch + 4) +
                                           " wegen invalid Instruction, data Abort, \r\n"),
            std::string::npos);
}

TEST(Boot, ResetPinAndPowerCycleStartCold) {
  auto board = bootBoard();
  board->runFor(kBootTime);
  runToUserMode(*board);
  const uint8_t undefined[4] = {uint8_t(kArmUndefined), uint8_t(kArmUndefined >> 8),
                                uint8_t(kArmUndefined >> 16), uint8_t(kArmUndefined >> 24)};
  board->loadBytes(kScratch, undefined);
  board->setReg(sim::Reg::CPSR, uint32_t(sim::Mode::User));
  board->setReg(sim::Reg::PC, kScratch);
  board->runFor(kBootTime);
  ASSERT_NE(board->read32(sym(*board, "Errors")), 0u);  // a warm start happened
  board->takeSerialOutput();
  // The reset pin: the cold start clears the record, so no report.
  board->resetPin();
  board->runFor(kBootTime);
  std::string out = board->takeSerialOutput();
  EXPECT_EQ(out.substr(0, std::strlen(kBanner)), kBanner);
  EXPECT_EQ(out.find("Restart bei"), std::string::npos) << out;
  EXPECT_EQ(board->read32(sym(*board, "Errors")), 0u);
  // Power-on: time and the serial record start again from zero.
  board->powerOn();
  EXPECT_EQ(board->now(), 0u);
  EXPECT_EQ(board->serialOutput(), "");
  board->runFor(kBootTime);
  EXPECT_EQ(board->serialOutput().substr(0, std::strlen(kBanner)), kBanner);
}

}  // namespace
}  // namespace dorbo
