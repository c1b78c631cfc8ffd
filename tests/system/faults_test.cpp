// Misbehaving applications and the emulator's stack guard: an application
// that executes an undefined instruction, reads reserved address space,
// jumps where nothing is mapped, or spins and then calls service 8 ends in a
// warm start whose report names the cause and the right address, and the
// menu works afterwards. An overflow is caught at the instruction that makes it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "Firmware.h"
#include "Handheld.h"
#include "board/Image.h"
#include "board/LcdController.h"

namespace dorbo::bench {
namespace {

constexpr sim::Time kMs = sim::kPsPerMs;
constexpr sim::Time kSettle = 5000 * kMs;
constexpr uint32_t kUnmapped = 0x30000000;  // where the jumping application goes
constexpr uint32_t kArmPrefetchOffset = 4, kThumbUndefinedOffset = 2, kDataAbortOffset = 8;

struct Misbehaviour {
  const char* app;
  const char* cause;
  uint32_t cause_bit;
  // The recorded address from the faulting instruction's address (fault),
  // the dispatcher's return point (swiReturn).
  uint32_t (*recorded)(uint32_t fault, uint32_t swiReturn);
};

const Misbehaviour kMisbehaviours[] = {
    {"faulty-undefined", "invalid Instruction, ", 0x08, [](uint32_t f, uint32_t) { return f + kThumbUndefinedOffset; }},
    {"faulty-reserved", "data Abort, ", 0x20, [](uint32_t f, uint32_t) { return f + kDataAbortOffset; }},
    {"faulty-unmapped", "prefetch Abort, ", 0x04, [](uint32_t, uint32_t) { return kUnmapped + kArmPrefetchOffset; }},
    {"faulty-spin", "Warmstart, ", 0x01, [](uint32_t, uint32_t r) { return r; }},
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
  return board.runUntil([&] { return onScreen(board, "Appfinder_Mainmenu"); }, kSettle) == sim::StopReason::Condition;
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
    ASSERT_EQ(board->runUntil([&] { return board->serialOutput().find(expected) != std::string::npos; }, kSettle),
              sim::StopReason::Condition)
        << board->takeSerialOutput();
    EXPECT_EQ(board->read32(kErrors), m.cause_bit);
    EXPECT_FALSE(board->stackFault());

    // The warm start comes up as a cold one would, and the menu answers.
    ASSERT_EQ(board->runUntil([&] { return onScreen(*board, "Dorbo_Mainmenu"); }, kSettle), sim::StopReason::Condition);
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

}  // namespace
}  // namespace dorbo::bench
