// Idle skipping and determinism with the real firmware: the same inputs give
// the same serial output, LCD and RAM, bit for bit, with skipping on and off
// and from one run to the next; skipping does skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Firmware.h"
#include "board/Board.h"

namespace dorbo {
namespace {

using sim::kPsPerMs;
using sim::kPsPerSecond;

struct Outcome {
  std::string serial;
  sim::LcdImage lcd;
  std::vector<uint8_t> ram;
  uint64_t instructions = 0;
  uint64_t skipped = 0;
};

// Boot, idle past the start-up pictures, talk to the monitor, idle again.
Outcome play(std::unique_ptr<sim::Board> board) {
  board->runFor(4 * kPsPerSecond);
  board->sendSerial("D 80000040\r");
  board->runFor(500 * kPsPerMs);
  board->press(20);
  board->runFor(100 * kPsPerMs);
  board->release(20);
  board->runFor(1500 * kPsPerMs);
  EXPECT_FALSE(board->stackFault()) << board->haltReason();
  return {board->serialOutput(), board->lcd(), board->readBytes(sim::map::kRam, sim::map::kRamSize),
          board->instructionsExecuted(), board->idleSkippedInstructions()};
}

Outcome scenario(bool idleSkip) {
  return play(testing::bootBoard(sim::Board::Options{.idleSkip = idleSkip}));
}

// Without the stack guard: the CPU sees only the start of each translated
// block unless asked for every instruction.
Outcome scenarioUnguarded(bool idleSkip, bool perInstruction) {
  auto board = std::make_unique<sim::Board>(
      sim::Board::Options{.idleSkip = idleSkip, .perInstruction = perInstruction});
  std::string error;
  EXPECT_TRUE(board->loadFirmware(DORBO_FIRMWARE_ELF, &error)) << error;
  board->powerOn();
  return play(std::move(board));
}

TEST(IdleSkip, ChangesNoResultOfTheFirmware) {
  const Outcome plain = scenario(false);
  const Outcome skipping = scenario(true);
  EXPECT_EQ(skipping.serial, plain.serial);
  EXPECT_TRUE(skipping.lcd == plain.lcd) << skipping.lcd.differingPixels(plain.lcd) << " pixels differ";
  EXPECT_TRUE(skipping.ram == plain.ram) << "RAM differs";
  EXPECT_EQ(skipping.instructions, plain.instructions);
  EXPECT_EQ(plain.skipped, 0u);
  // An idle handheld is mostly skipped.
  EXPECT_GT(skipping.skipped, skipping.instructions / 2);
}

TEST(IdleSkip, TheBlockPathGivesTheResultsOfEveryInstructionObserved) {
  const Outcome guarded = scenario(false);
  struct Way {
    const char* name;
    bool idleSkip, perInstruction;
  };
  const Way ways[] = {{"block path", false, false}, {"block path, idle skip", true, false}};
  for (const Way& w : ways) {
    const Outcome o = scenarioUnguarded(w.idleSkip, w.perInstruction);
    EXPECT_EQ(o.serial, guarded.serial) << w.name;
    EXPECT_TRUE(o.lcd == guarded.lcd)
        << w.name << ": " << o.lcd.differingPixels(guarded.lcd) << " pixels differ";
    EXPECT_TRUE(o.ram == guarded.ram) << w.name << ": RAM differs";
    EXPECT_EQ(o.instructions, guarded.instructions) << w.name;
  }
}

TEST(IdleSkip, RunsRepeatExactly) {
  const Outcome first = scenario(true);
  const Outcome second = scenario(true);
  EXPECT_EQ(first.serial, second.serial);
  EXPECT_TRUE(first.ram == second.ram);
  EXPECT_EQ(first.instructions, second.instructions);
  EXPECT_EQ(first.skipped, second.skipped);
}

}  // namespace
}  // namespace dorbo
