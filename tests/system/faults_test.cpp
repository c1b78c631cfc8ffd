// Misbehaving applications and the emulator's stack guard: an application
// that executes an undefined instruction, reads reserved address space,
// jumps where nothing is mapped, or spins and then calls service 8 ends in a
// warm start whose report names the cause and the right address, and the
// menu works afterwards. An overflow is caught at the instruction that makes it.
// And interrupts before every instruction of the user-mode side of the three
// rings (event queue, key buffer, transmit ring) lose or double nothing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "Firmware.h"
#include "FirmwareProbe.h"
#include "Handheld.h"
#include "board/Image.h"
#include "board/LcdController.h"

namespace dorbo::bench {
namespace {

constexpr sim::Time kMs = sim::kPsPerMs;
constexpr sim::Time kSettle = 5000 * kMs;
constexpr uint32_t kUnmapped = 0x30000000;  // where the jumping application goes
constexpr uint32_t kArmPrefetchOffset = 4, kThumbUndefinedOffset = 2, kArmUndefinedOffset = 4,
                   kDataAbortOffset = 8;

struct Misbehaviour {
  const char* app;
  const char* cause;
  uint32_t cause_bit;
  // The recorded address from the faulting instruction's address (fault),
  // the dispatcher's return point (swiReturn).
  uint32_t (*recorded)(uint32_t fault, uint32_t swiReturn);
};

const Misbehaviour kMisbehaviours[] = {
    {"faulty-undefined", "invalid Instruction, ", 0x08,
     [](uint32_t f, uint32_t) { return f + kThumbUndefinedOffset; }},
    {"faulty-reserved", "data Abort, ", 0x20, [](uint32_t f, uint32_t) { return f + kDataAbortOffset; }},
    {"faulty-unmapped", "prefetch Abort, ", 0x04,
     [](uint32_t, uint32_t) { return kUnmapped + kArmPrefetchOffset; }},
    {"faulty-spin", "Warmstart, ", 0x01, [](uint32_t, uint32_t r) { return r; }},
    // The ARMv5 instructions an ARM7TDMI-S takes as undefined.
    {"faulty-clz", "invalid Instruction, ", 0x08,
     [](uint32_t f, uint32_t) { return f + kArmUndefinedOffset; }},
    {"faulty-blx-register", "invalid Instruction, ", 0x08,
     [](uint32_t f, uint32_t) { return f + kArmUndefinedOffset; }},
    {"faulty-ldrd", "invalid Instruction, ", 0x08,
     [](uint32_t f, uint32_t) { return f + kArmUndefinedOffset; }},
    {"faulty-thumb-blx", "invalid Instruction, ", 0x08,
     [](uint32_t f, uint32_t) { return f + kThumbUndefinedOffset; }},
};

std::string appElf(const std::string& name) { return testing::buildPath("sdk/apps/faulty/" + name + ".elf"); }

uint32_t faultAddress(const std::string& elf) {
  std::string error;
  const auto image = sim::readImage(elf, 0, &error);
  EXPECT_TRUE(image) << error;
  const auto value = image ? image->symbols.value("faulty_fault") : std::nullopt;
  EXPECT_TRUE(value) << elf << " has no faulty_fault";
  return value.value_or(0) & ~1u;
}

std::unique_ptr<sim::Board> bootWith(const std::string& app) {
  sim::Board::Options options;
  options.checkStacks = true;
  std::string error;
  auto board = bootToMainMenu(DORBO_FIRMWARE_ELF, {app}, options, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

bool openAppFinder(sim::Board& board) {
  for (int i = 0; i < 4; ++i) tap(board, keypos::kDown);
  tap(board, keypos::kOk);
  return board.runUntil([&] { return onScreen(board, "Appfinder_Mainmenu"); }, kSettle) ==
         sim::StopReason::Condition;
}

std::string reportLine(uint32_t address, const char* cause) {
  char text[64];
  std::snprintf(text, sizeof text, "Restart bei %08" PRIX32 " wegen %s\r\n", address, cause);
  return text;
}

TEST(Faults, EachMisbehavingAppEndsInACleanWarmStartWithItsCause) {
  for (const Misbehaviour& m : kMisbehaviours) {
    SCOPED_TRACE(m.app);
    const std::string elf = appElf(m.app);
    auto board = bootWith(elf);
    ASSERT_TRUE(board);
    ASSERT_TRUE(openAppFinder(*board));
    board->takeSerialOutput();
    tap(*board, keypos::kOk);  // the one entry of the list
    const std::string expected =
        reportLine(m.recorded(faultAddress(elf), testing::sym(*board, "SWI_Return")), m.cause);
    ASSERT_EQ(
        board->runUntil([&] { return board->serialOutput().find(expected) != std::string::npos; }, kSettle),
        sim::StopReason::Condition)
        << board->takeSerialOutput();
    EXPECT_EQ(board->read32(kErrors), m.cause_bit);
    EXPECT_FALSE(board->stackFault());

    // The warm start comes up as a cold one would, and the menu answers.
    ASSERT_EQ(board->runUntil([&] { return onScreen(*board, "Dorbo_Mainmenu"); }, kSettle),
              sim::StopReason::Condition);
    board->runFor(500 * kMs);
    const uint32_t focus = testing::sym(*board, "Dorbo_Mainmenu_focussed");
    const uint32_t before = board->read32(focus);
    const uint64_t bytes = board->lcdController().dataBytes();
    tap(*board, keypos::kDown);
    EXPECT_NE(board->read32(focus), before);
    EXPECT_GT(board->lcdController().dataBytes(), bytes);
  }
}

// A user stack pointer put just above the stack's end: the firmware's first
// push in a call goes below it, and the guard names that instruction.
TEST(Faults, TheStackGuardStopsAtTheInstructionThatLeavesTheStack) {
  auto board = testing::bootBoard();
  board->runUntil([&] { return onScreen(*board, "Dorbo_Mainmenu"); }, kSettle);
  ASSERT_TRUE(toUserMode(*board));
  const uint32_t end = testing::sym(*board, "EndOfRam");
  board->setReg(sim::Reg::SP, end + 4);
  const uint32_t function = testing::sym(*board, "StringWidth");
  const uint32_t text = 0x4000A000;
  board->write32(text, 0x00414141);  // "AAA"
  board->call(function, std::vector<uint32_t>{text, testing::sym(*board, "Helvetica_12")}, 10 * kMs);
  ASSERT_TRUE(board->stackFault());
  const sim::StackFault& f = *board->stackFault();
  EXPECT_EQ(f.mode, kUserMode);
  EXPECT_LT(f.sp, end);
  EXPECT_NE(board->describe(f.pc).find("StringWidth"), std::string::npos) << board->describe(f.pc);
}

// --- interrupts at every instruction ---------------------------------------

constexpr unsigned kTimerChannel = 4, kUartChannel = 6;
constexpr uint32_t kT0MCR = 0xE0004014;
constexpr uint32_t kEventSlots = 32, kKeySlots = 8, kRingSize = 256;
constexpr uint32_t kTicksBeforeFifth = 19;  // the next tick posts event 5
constexpr uint16_t kFifthSecond = 5;
constexpr uint32_t kCallLimit = 10;  // ms

struct Range {
  uint32_t begin, end;
};

Range functionRange(sim::Board& board, const char* name) {
  const uint32_t at = probe::code(testing::sym(board, name));
  const sim::Symbol* s = board.symbols().at(at);
  EXPECT_TRUE(s && s->size > 0) << name << " has no size";
  return {at, at + (s ? s->size : 0)};
}

// A board in its main loop with the regular tick stopped: only the injected
// interrupts run the handlers.
std::unique_ptr<sim::Board> quietBoard() {
  auto board = probe::bootToMainLoop();
  board->write32(kT0MCR, 0);
  board->runFor(500 * kMs);  // let the banner and the prompt go out
  return board;
}

// The event queue's consumer against the tick, which posts event 5.
TEST(InterruptRace, TheTickBeforeAnyInstructionOfGetEventLosesNothing) {
  auto board = quietBoard();
  const uint32_t buffer = testing::sym(*board, "EventBuffer"), wz = testing::sym(*board, "evWZ"),
                 rz = testing::sym(*board, "evRZ"), ticks = testing::sym(*board, "Ticks");
  const Range get = functionRange(*board, "Get_Event");
  unsigned taken = 0;
  for (uint32_t at = get.begin; at < get.end; at += 2) {
    for (uint32_t start : {0u, kEventSlots - 1}) {  // and across the index wrap
      SCOPED_TRACE(board->describe(at) + " from slot " + std::to_string(start));
      probe::write16(*board, buffer + 2 * start, 300);
      probe::write16(*board, buffer + 2 * ((start + 1) % kEventSlots), 301);
      probe::write16(*board, rz, static_cast<uint16_t>(start));
      probe::write16(*board, wz, static_cast<uint16_t>((start + 2) % kEventSlots));
      board->write32(ticks, kTicksBeforeFifth);
      board->injectInterruptBefore(at, kTimerChannel);
      EXPECT_EQ(static_cast<uint16_t>(testing::callFn(*board, "Get_Event")), 300u);
      if (board->read32(ticks) == kTicksBeforeFifth) continue;  // no instruction starts here
      ++taken;
      std::vector<uint16_t> left;
      for (uint32_t i = board->read16(rz); i != board->read16(wz); i = (i + 1) % kEventSlots)
        left.push_back(board->read16(buffer + 2 * i));
      EXPECT_EQ(left, (std::vector<uint16_t>{301, kFifthSecond}));
    }
  }
  EXPECT_GE(taken, 2 * 8u) << "the tick was taken at too few places";
}

// The key buffer's consumer against the tick's scan, which enters a held
// key at every auto-repeat.
TEST(InterruptRace, TheTickBeforeAnyInstructionOfGetKeyLosesNoKey) {
  auto board = quietBoard();
  const uint32_t wr = testing::sym(*board, "TastenWrZeig"), rd = testing::sym(*board, "TastenRdZeig"),
                 ticks = testing::sym(*board, "Ticks");
  const uint32_t idle = probe::code(testing::sym(*board, "IsKeyAvailable"));
  const auto tickNow = [&] {
    board->injectInterruptBefore(idle, kTimerChannel);
    testing::callFn(*board, "IsKeyAvailable");
  };
  const auto entered = [&] { return board->read32(wr); };
  constexpr unsigned kHeld = 2;
  constexpr unsigned kLimit = 200;  // ticks: the first repeat comes long before
  board->press(kHeld);
  // Up to the press's entry and its first repeat, then measure the period
  // of the repeats after it.
  for (int entry = 0; entry < 2; ++entry) {
    unsigned n = 0;
    for (uint32_t before = entered(); entered() == before && n < kLimit; ++n) tickNow();
    testing::callFn(*board, "GetKey");
  }
  unsigned period = 0;
  for (uint32_t before = entered(); entered() == before && period < kLimit; ++period) tickNow();
  ASSERT_LT(period, kLimit) << "a held key does not repeat";
  ASSERT_GT(period, 1u);

  while ((board->read32(wr) + kKeySlots - board->read32(rd)) % kKeySlots > 1)
    testing::callFn(*board, "GetKey");
  const Range get = functionRange(*board, "GetKey");
  unsigned taken = 0;
  for (uint32_t at = get.begin; at < get.end; at += 2) {
    SCOPED_TRACE(board->describe(at));
    // Right after an entry with one key waiting; the tick that enters the
    // next one comes inside GetKey.
    const uint32_t waiting = entered();
    for (unsigned i = 0; i + 1 < period; ++i) tickNow();
    ASSERT_EQ(entered(), waiting) << "the repeat period changed";
    const uint32_t tickCount = board->read32(ticks);
    board->injectInterruptBefore(at, kTimerChannel);
    EXPECT_EQ(static_cast<uint32_t>(testing::callFn(*board, "GetKey")), kHeld);
    if (board->read32(ticks) == tickCount) {
      tickNow();  // no instruction starts here: the entering tick comes after
    } else {
      ++taken;
    }
    EXPECT_EQ((board->read32(wr) + kKeySlots - board->read32(rd)) % kKeySlots, 1u)
        << "one key entered, one taken";
  }
  board->release(kHeld);
  EXPECT_GE(taken, 8u) << "the tick was taken at too few places";
}

// The transmit ring's producer against the transmit interrupt: every
// character goes out once, in order.
TEST(InterruptRace, TheTransmitInterruptBeforeAnyInstructionOfAPutLosesNoCharacter) {
  auto board = quietBoard();
  const uint32_t in = testing::sym(*board, "v24sin"), out = testing::sym(*board, "v24sout");
  const auto put = board->symbol("_ZN12_GLOBAL__N_13putEh");
  ASSERT_TRUE(put) << "the ring's put operation has no symbol";
  std::vector<Range> ranges = {functionRange(*board, "V24_CharOut")};
  const sim::Symbol* putSymbol = board->symbols().at(*put & ~1u);
  ASSERT_TRUE(putSymbol);
  ranges.push_back({*put & ~1u, (*put & ~1u) + putSymbol->size});

  std::string expected;
  board->takeSerialOutput();
  char next = 'A';
  for (const Range& r : ranges)
    for (uint32_t at = r.begin; at < r.end; at += 2)
      for (uint32_t start : {0u, kRingSize - 1}) {  // and across the index wrap
        board->write32(in, start);                  // the line is idle: the ring is empty
        board->write32(out, start);
        board->injectInterruptBefore(at, kUartChannel);
        testing::callFn(*board, "V24_CharOut", {static_cast<uint32_t>(next)});
        testing::callFn(*board, "V24_CharOut", {static_cast<uint32_t>(next + 1)});
        expected += next;
        expected += static_cast<char>(next + 1);
        next = next == 'W' ? 'A' : static_cast<char>(next + 2);
        board->runUntil([&] { return board->read32(in) == board->read32(out); }, kCallLimit * kMs);
        board->runFor(2 * kMs);  // the last character's time on the line
      }
  EXPECT_EQ(board->takeSerialOutput(), expected);
}

}  // namespace
}  // namespace dorbo::bench
