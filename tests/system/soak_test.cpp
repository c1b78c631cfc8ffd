// Long use on the emulator: a virtual hour of random keys and serial input
// from a fixed seed, and the proof that skipping idle loops changes nothing
// a user or a peer could see.
//   Longer runs: DORBO_SOAK_SECONDS=36000 ctest --test-dir build -R Soak.Monkey
//                DORBO_SKIP_EQUIVALENCE_SECONDS=600 ctest --test-dir build -R Soak.IdleSkip
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Firmware.h"
#include "Handheld.h"
#include "Monkey.h"
#include "board/LcdController.h"

namespace dorbo::bench {
namespace {

constexpr uint32_t kSeed = 0x5EED2026;
constexpr sim::Time kMs = sim::kPsPerMs;
constexpr uint64_t kDayMs = 86'400'000;
constexpr const char* kBanner = "Dorbo Base 0.02 (GCC)";

double secondsFromEnv(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

std::unique_ptr<sim::Board> boot(bool idleSkip) {
  sim::Board::Options options;
  options.idleSkip = idleSkip;
  options.checkStacks = true;
  std::string error;
  auto board = bootToMainMenu(DORBO_FIRMWARE_ELF, {}, options, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Soak, MonkeyHourKeepsTheFirmwareRunning) {
  const double seconds = secondsFromEnv("DORBO_SOAK_SECONDS", 3600);
  auto board = boot(true);
  ASSERT_TRUE(board);
  Monkey monkey(kSeed);
  const sim::Time start = board->now();
  const uint64_t startMs = board->read32(kT0TC);
  const sim::Time until = start + static_cast<sim::Time>(seconds * sim::kPsPerSecond);
  int64_t drift = 0;
  while (board->now() < until) {
    const sim::Time before = board->now();
    const uint32_t clockBefore = board->read32(kT0TC);
    monkey.act(*board);
    ASSERT_EQ(board->read32(kErrors), 0u) << "restarted after " << monkey.actions() << " actions";
    ASSERT_FALSE(board->stackFault()) << describeStackFault(*board, *board->stackFault());
    // The clock is T0TC: it keeps counting with virtual time, a day long.
    const int64_t stepMs = static_cast<int64_t>((board->now() - before) / kMs);
    const int64_t clockStep = static_cast<int64_t>((board->read32(kT0TC) + kDayMs - clockBefore) % kDayMs);
    ASSERT_LE(std::abs(clockStep - stepMs), 2) << "clock moved " << clockStep << " ms in " << stepMs << " ms";
    drift = static_cast<int64_t>((board->read32(kT0TC) + kDayMs - startMs) % kDayMs) -
            static_cast<int64_t>((board->now() - start) / kMs);
  }
  std::printf("clock drift after %.0f s: %lld ms\n", seconds, static_cast<long long>(drift));
  EXPECT_GT(monkey.keyPresses(), 1000u);
  EXPECT_GT(monkey.serialBytes(), 1000u);
  EXPECT_EQ(count(board->serialOutput(), kBanner), 1u) << "the firmware started again";

  // The monitor still answers.
  board->runFor(3000 * kMs);
  board->takeSerialOutput();
  board->sendSerial("\rd m 40 5f\r");
  ASSERT_EQ(board->runUntil([&] { return board->serialOutput().find("80000040:") != std::string::npos; },
                            5000 * kMs),
            sim::StopReason::Condition)
      << board->serialOutput().substr(board->serialOutput().size() > 200 ? board->serialOutput().size() - 200
                                                                         : 0);
}

// What leaves the board: every byte to the LCD controller and the serial
// line, and the picture after each action.
struct Observed {
  std::vector<uint8_t> lcdCommands, lcdData;
  std::vector<sim::LcdImage> frames;
  std::string serial;
  uint64_t instructions = 0;
};

Observed observe(bool idleSkip, double seconds) {
  Observed seen;
  auto board = boot(idleSkip);
  if (!board) return seen;
  Monkey monkey(kSeed);
  const sim::Time until = board->now() + static_cast<sim::Time>(seconds * sim::kPsPerSecond);
  sim::LcdController& lcd = board->lcdController();
  while (board->now() < until) {
    monkey.act(*board);
    seen.lcdCommands.insert(seen.lcdCommands.end(), lcd.commandLog().begin(), lcd.commandLog().end());
    seen.lcdData.insert(seen.lcdData.end(), lcd.dataLog().begin(), lcd.dataLog().end());
    lcd.clearLog();
    seen.frames.push_back(board->lcd());
  }
  seen.serial = board->serialOutput();
  seen.instructions = board->instructionsExecuted();
  return seen;
}

TEST(Soak, IdleSkipChangesNoSerialByteAndNoLcdFrame) {
  // Without the skip the emulator runs near real time: a shorter stretch.
  const double seconds = secondsFromEnv("DORBO_SKIP_EQUIVALENCE_SECONDS", 12);
  const Observed with = observe(true, seconds), without = observe(false, seconds);
  ASSERT_FALSE(with.frames.empty());
  EXPECT_EQ(with.serial, without.serial);
  EXPECT_TRUE(with.lcdCommands == without.lcdCommands)
      << with.lcdCommands.size() << " against " << without.lcdCommands.size();
  EXPECT_TRUE(with.lcdData == without.lcdData)
      << with.lcdData.size() << " against " << without.lcdData.size();
  ASSERT_EQ(with.frames.size(), without.frames.size());
  for (size_t i = 0; i < with.frames.size(); ++i)
    EXPECT_TRUE(with.frames[i] == without.frames[i]) << "frame " << i;
  EXPECT_EQ(with.instructions, without.instructions);
  EXPECT_GT(with.lcdData.size(), 0u);
  EXPECT_GT(with.serial.size(), 0u);
}

}  // namespace
}  // namespace dorbo::bench
