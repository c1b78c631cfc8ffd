// Midnight of T0TC: the firmware has been running all day and the counter
// wraps while a key is held and while an application returns. The ticks, the
// clock, the key repeat and the app finder's two-second wait carry on as on
// any other second.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../../sdk/testapps/mailbox.h"
#include "Firmware.h"
#include "Handheld.h"

namespace dorbo::bench {
namespace {

constexpr sim::Time kMs = sim::kPsPerMs;
constexpr uint32_t kDayMs = 86'400'000;
constexpr uint32_t kT0MR0 = 0xE0004018;
constexpr uint32_t kTickMs = 10;
constexpr uint32_t kRepeatMs = 110, kSecondMs = 1000, kAppDoneMs = 2000;
constexpr uint32_t kSlackMs = 10;  // one tick
constexpr unsigned kHeldKey = 2;   // a digit: the main menu ignores it

std::unique_ptr<sim::Board> boot(const std::vector<std::string>& apps = {}) {
  sim::Board::Options options;
  options.checkStacks = true;
  std::string error;
  auto board = bootToMainMenu(DORBO_FIRMWARE_ELF, apps, options, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

// As if the device had been on all day: `beforeMidnight` ms to go, the next
// tick due one period later.
void lateInTheDay(sim::Board& board, uint32_t beforeMidnight) {
  board.write32(kT0TC, kDayMs - beforeMidnight);
  board.write32(kT0MR0, kDayMs - beforeMidnight + kTickMs);
}

constexpr unsigned kStatusBandRows = 16;  // battery gauge and clock

bool sameBelowStatusBand(const sim::LcdImage& a, const sim::LcdImage& b) {
  for (unsigned y = kStatusBandRows; y < sim::LcdImage::kHeight; ++y)
    for (unsigned x = 0; x < sim::LcdImage::kWidth; ++x)
      if (a.level(x, y) != b.level(x, y)) return false;
  return true;
}

uint64_t nowMs(sim::Board& board) { return board.now() / kMs; }

void expectIntervals(const std::vector<uint64_t>& at, uint64_t period, const char* what) {
  for (size_t i = 1; i < at.size(); ++i) {
    const int64_t gap = static_cast<int64_t>(at[i] - at[i - 1]);
    EXPECT_LE(std::abs(gap - static_cast<int64_t>(period)), static_cast<int64_t>(kSlackMs))
        << what << " " << i << " came " << gap << " ms after the one before";
  }
}

TEST(DayWrap, TicksClockAndKeyRepeatGoOnAcrossMidnight) {
  auto board = boot();
  ASSERT_TRUE(board);
  const uint32_t wr = testing::sym(*board, "TastenWrZeig"), ticks = testing::sym(*board, "Ticks");
  lateInTheDay(*board, 2500);
  board->runFor(500 * kMs);
  board->press(kHeldKey);
  std::vector<uint64_t> entries, seconds, wraps;
  uint32_t lastWr = board->read32(wr), lastTicks = board->read32(ticks), lastClock = board->read32(kT0TC);
  uint64_t midnight = 0;
  for (uint32_t ms = 0; ms < 4000; ++ms) {
    board->runFor(kMs);
    const uint32_t w = board->read32(wr), t = board->read32(ticks), clock = board->read32(kT0TC);
    if (w != lastWr) entries.push_back(nowMs(*board));
    if (t < lastTicks) seconds.push_back(nowMs(*board));
    if (clock < lastClock) {
      wraps.push_back(nowMs(*board));
      midnight = nowMs(*board) - clock;
    }
    lastWr = w;
    lastTicks = t;
    lastClock = clock;
  }
  board->release(kHeldKey);
  std::printf("%zu entries, %zu seconds, midnight at %llu ms\n", entries.size(), seconds.size(),
              static_cast<unsigned long long>(midnight));
  ASSERT_EQ(wraps.size(), 1u) << "T0TC wraps once at midnight";
  EXPECT_EQ(board->read32(testing::sym(*board, "Errors")), 0u);

  // The press, its first repeat before midnight, and every repeat after it
  // on time through the wrap.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_LT(entries[1], midnight) << "the first repeat comes before midnight";
  const std::vector<uint64_t> repeats(entries.begin() + 1, entries.end());
  expectIntervals(repeats, kRepeatMs, "repeat");
  EXPECT_GE(repeats.back() + kRepeatMs + kSlackMs, nowMs(*board)) << "the repeat stopped early";
  // One second event each second, midnight or not.
  ASSERT_GE(seconds.size(), 3u);
  expectIntervals(seconds, kSecondMs, "second");

  // The clock shows the new day.
  board->runUntil([&] { return board->read32(ticks) == 10; }, 1100 * kMs);  // 100 ms after a redraw
  const uint32_t t = board->read32(kT0TC);
  ASSERT_LT(t, 10'000u);
  char text[16];
  std::snprintf(text, sizeof text, "00:00:%02u", (t / 1000) % 60);
  const sim::LcdImage shown = board->lcd();
  const uint32_t scratch = testing::sym(*board, "EndOfRam");     // the far end of the user stack, unused
  const uint32_t clock = testing::sym(*board, "Dorbo_Uhrzeit");  // its rect comes first in the record
  for (size_t i = 0; i <= std::strlen(text); ++i) board->write8(scratch + uint32_t(i), uint8_t(text[i]));
  testing::callFn(*board, "CgFillRect", {clock, 0});
  testing::callFn(*board, "CgStr_at", {33, 0, scratch, 0x35});
  testing::callFn(*board, "ScrBlt", {});
  EXPECT_EQ(shown.differingPixels(board->lcd()), 0u) << "the clock does not show " << text;
}

TEST(DayWrap, TheAppDoneWaitLastsTwoSecondsAcrossMidnight) {
  auto board = boot({testing::buildPath("sdk/testapps/probe-bank2.elf")});
  ASSERT_TRUE(board);
  for (int i = 0; i < 4; ++i) tap(*board, keypos::kDown);
  tap(*board, keypos::kOk);
  ASSERT_TRUE(onScreen(*board, "Appfinder_Mainmenu"));
  ProbeMailbox m{};
  m.request = PROBE_REQUEST;
  m.scenario = PROBE_RETURN;
  m.arg = -5;
  board->loadBytes(PROBE_MAILBOX_ADDRESS, {reinterpret_cast<const uint8_t*>(&m), sizeof m});

  lateInTheDay(*board, 1000);
  const sim::LcdImage list = board->lcd();
  board->press(keypos::kOk);
  const uint32_t state = PROBE_MAILBOX_ADDRESS + offsetof(ProbeMailbox, state);
  ASSERT_EQ(board->runUntil([&] { return board->read32(state) == PROBE_DONE; }, 500 * kMs),
            sim::StopReason::Condition);
  // The box comes up, stays, and the list comes back (the clock in the
  // status band above it goes on changing).
  const auto showsList = [&] { return sameBelowStatusBand(board->lcd(), list); };
  ASSERT_EQ(board->runUntil([&] { return !showsList(); }, 500 * kMs), sim::StopReason::Condition);
  board->release(keypos::kOk);
  const uint64_t shown = nowMs(*board);
  ASSERT_EQ(board->runUntil(showsList, 3 * kAppDoneMs * kMs), sim::StopReason::Condition)
      << "the list did not come back";
  const uint64_t gone = nowMs(*board);
  std::printf("\"App done\" from %llu to %llu ms, T0TC %u\n", static_cast<unsigned long long>(shown),
              static_cast<unsigned long long>(gone), board->read32(kT0TC));
  EXPECT_LT(board->read32(kT0TC), kDayMs - 1000) << "the wait spanned midnight";
  // The list comes back once it is drawn again and sent: 43 ms at the
  // device's pace after the wait.
  constexpr uint32_t kListRedrawMs = 43;
  EXPECT_LE(std::abs(static_cast<int64_t>(gone - shown) - static_cast<int64_t>(kAppDoneMs + kListRedrawMs)),
            static_cast<int64_t>(2 * kSlackMs))
      << "\"App done\" stayed " << gone - shown << " ms";
  EXPECT_TRUE(onScreen(*board, "Appfinder_Mainmenu"));
  EXPECT_EQ(board->read32(testing::sym(*board, "Errors")), 0u);
}

}  // namespace
}  // namespace dorbo::bench
