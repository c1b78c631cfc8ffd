// A storm of restarts: 10,000 of mixed causes, each at a random moment of
// the running firmware (in the middle of its set-up, the splash, the main
// loop), with now and then the reset pin; then the firmware starts once more
// as it always does, with the accumulated causes in its report, every stack
// at its top and the menu and the monitor working.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "Firmware.h"
#include "FirmwareProbe.h"
#include "Handheld.h"
#include "Stacks.h"
#include "cpu/Cpu.h"

namespace dorbo::bench {
namespace {

using namespace probe;

constexpr unsigned kRestarts = 10'000;
constexpr uint32_t kSeed = 0x570A3;
// Before a fault: mostly a moment into the start's set-up, now and then far
// enough for the splash or the main loop.
constexpr uint32_t kShortRunUs = 2000, kLongRunMs = 300;
constexpr unsigned kLongRunOneIn = 100;
constexpr unsigned kResetPinOneIn = 500;
constexpr uint32_t kAbortMeBits = 0x00FF0041;  // bit 0 and some without a text

struct Cause {
  const char* name;
  void (*enter)(Board&, uint32_t arg);
  uint32_t bits;  // what it ORs into Errors (abort_me: plus its argument's bits)
};

// Code goes in through loadBytes, which also drops what the CPU had
// translated of the old code there (a debugger word write does not).
void placeArmCode(Board& b, uint32_t word) {
  const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  b.loadBytes(CodeArea, bytes);
}
void placeThumbCode(Board& b, uint16_t half) {
  const uint8_t bytes[2] = {uint8_t(half), uint8_t(half >> 8)};
  b.loadBytes(CodeArea, bytes);
}

void callFirmware(Board& b, const char* function, uint32_t r0) {
  b.setReg(Reg::R0, r0);
  enterUser(b, code(dorbo::testing::sym(b, function)), false);
}

const Cause kCauses[] = {
    {"service 8",
     [](Board& b, uint32_t) {
       placeThumbCode(b, thumbSvc(8));
       enterUser(b, CodeArea, true);
     },
     istWarmstart},
    {"service 3",
     [](Board& b, uint32_t) {
       placeThumbCode(b, thumbSvc(3));
       enterUser(b, CodeArea, true);
     },
     istWrongSwi},
    {"service 200 from ARM",
     [](Board& b, uint32_t) {
       placeArmCode(b, armSwi(200));
       enterUser(b, CodeArea, false);
     },
     istWrongSwi},
    {"undefined Thumb instruction",
     [](Board& b, uint32_t) {
       placeThumbCode(b, ThumbUndefined);
       enterUser(b, CodeArea, true);
     },
     istUndefErr},
    {"prefetch abort", [](Board& b, uint32_t) { enterUser(b, Reserved, false); }, istPrefetchErr},
    {"data abort",
     [](Board& b, uint32_t) {
       placeArmCode(b, ArmLoadR0FromR1);
       b.setReg(static_cast<Reg>(1), Reserved);
       enterUser(b, CodeArea, false);
     },
     istDabtErr},
    {"__raise", [](Board& b, uint32_t) { callFirmware(b, "__raise", 0); }, istRaise},
    {"abort_me", [](Board& b, uint32_t arg) { callFirmware(b, "abort_me", arg); }, istAbortMe},
};

// The report's cause texts for the bits of Errors, in their order.
std::string causeTexts(uint32_t errors) {
  static const std::array<std::pair<uint32_t, const char*>, 7> kTexts = {
      {{istAbortMe, "abort"},
       {istWarmstart, "Warmstart, "},
       {istRaise, "raised Lib exc, "},
       {istPrefetchErr, "prefetch Abort, "},
       {istUndefErr, "invalid Instruction, "},
       {istWrongSwi, "wrong SWI num, "},
       {istDabtErr, "data Abort, "}}};
  std::string out;
  for (const auto& [bit, text] : kTexts)
    if (errors & bit) out += text;
  return out;
}

// Instruction by instruction until the restart has entered main: every way
// there is a few dozen instructions (more if an interrupt comes between).
bool stepTo(Board& board, uint32_t address) {
  constexpr unsigned kStepLimit = 5000;
  for (unsigned n = 0; n < kStepLimit; ++n) {
    if (board.reg(Reg::PC) == address) return true;
    board.step();
  }
  return false;
}

TEST(Storm, TenThousandRestartsOfMixedCausesThenANormalStart) {
  auto board = dorbo::testing::bootBoard();  // with the stack guard
  const uint32_t mainEntry = code(dorbo::testing::sym(*board, "main"));
  std::mt19937 random(kSeed);
  uint32_t expected = 0;
  unsigned resets = 0;
  for (unsigned i = 0; i < kRestarts; ++i) {
    board->runFor(random() % kLongRunOneIn == 0 ? (random() % kLongRunMs) * Ms
                                                : (random() % kShortRunUs) * (Ms / 1000));
    ASSERT_TRUE(toUserMode(*board)) << "restart " << i;
    if (random() % kResetPinOneIn == 0) {
      board->resetPin();  // a cold start: the record starts afresh
      expected = 0;
      ++resets;
      continue;
    }
    const Cause& c = kCauses[random() % std::size(kCauses)];
    const uint32_t arg = c.bits == istAbortMe ? (random() & kAbortMeBits) : 0;
    const uint32_t pcBefore = board->reg(Reg::PC);
    c.enter(*board, arg);
    expected |= c.bits | arg;
    ASSERT_FALSE(board->stackFault())
        << "restart " << i << " (" << c.name << "): " << describeStackFault(*board, *board->stackFault());
    ASSERT_TRUE(stepTo(*board, mainEntry))
        << "restart " << i << " (" << c.name << ") did not start main; entered at "
        << board->describe(pcBefore) << ", now at " << board->describe(board->reg(Reg::PC)) << " cpsr "
        << std::hex << board->reg(Reg::CPSR) << " halt: " << board->haltReason() << " ErrAddr "
        << board->read32(ErrAddr) << " Errors " << board->read32(Errors);
  }
  EXPECT_GT(resets, 0u);

  // The start after the last one, left alone.
  const std::string report = nextStartReport(*board);
  ASSERT_NE(expected, 0u);
  const size_t at = report.find(" wegen ");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_EQ(report.substr(at), " wegen " + causeTexts(expected) + "\r\n");
  EXPECT_EQ(board->read32(Errors), expected);
  ASSERT_EQ(board->runUntil([&] { return onScreen(*board, "Dorbo_Mainmenu"); }, 5000 * Ms),
            StopReason::Condition);
  ASSERT_TRUE(toUserMode(*board));
  EXPECT_FALSE(board->stackFault());
  for (const ModeStack& s : kModeStacks) {
    if (s.mode == ModeUser) continue;  // in use by the loop
    EXPECT_EQ(board->cpu().bankedSp(s.mode), dorbo::testing::sym(*board, s.top)) << s.name << " stack";
  }
  board->takeSerialOutput();
  board->sendSerial("d m 40 5f\r");
  EXPECT_EQ(board->runUntil([&] { return board->serialOutput().find("80000040:") != std::string::npos; },
                            3000 * Ms),
            StopReason::Condition);
}

}  // namespace
}  // namespace dorbo::bench
