// Line coverage of the real image against counts known without it: probes on
// the tick handler's entry and on Add_Event count what ran, and the day wrap
// is forced a known number of times.
#include "observe/Coverage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Firmware.h"

namespace dorbo::testing {
namespace {

using sim::Board;
using sim::Reg;

constexpr sim::Time kMs = sim::kPsPerMs;
constexpr uint32_t kT0TC = 0xE0004008, kT0MR0 = 0xE0004018;
constexpr uint32_t kDayMs = 86400000;
constexpr uint32_t kSecondEvent = 4;

// The number of the first line of `file` that holds `text` (0: none).
uint32_t lineOf(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  uint32_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return number;
  }
  ADD_FAILURE() << "no \"" << text << "\" in " << file;
  return 0;
}

// The tick handler's lines:
//   if (now > tick::DayMs - 1) {
//     chip::write32(lpc::T0TC, 0);     <- an inlined call in a branch taken only at the day's end
//   ...
//   if (ticks >= tick::TicksPerSecond) {
//     Ticks = 0;                       <- movhi/strhi: conditional instructions only
//     Add_Event(ev::Second);           <- movhi/bhi
//   } else {
//     Ticks = ticks;
TEST(Coverage, TheTickHandlersLinesCountWhatRanNotWhatWasTranslated) {
  struct Case {
    const char* what;
    int dayWraps;  // forced by setting the counter just before the day's end
  };
  const Case cases[] = {{"no day wrap: the wrap's call site has code and never ran", 0},
                        {"three day wraps", 3}};
  const std::string source = sourcePath("firmware/startup/Interrupts.cpp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto board = bootBoard();
    sim::observe::Coverage coverage(*board);
    board->addObserver(&coverage);
    uint64_t ticks = 0, seconds = 0;
    board->addProbe(sym(*board, "Timer0Service"), [&] { ++ticks; });
    board->addProbe(sym(*board, "Add_Event"), [&] { seconds += board->reg(Reg::R0) == kSecondEvent; });
    board->runFor(2500 * kMs);
    for (int i = 0; i < c.dayWraps; ++i) {
      // Two ticks before the end of the day; the third wraps.
      board->write32(kT0TC, kDayMs - 25);
      board->write32(kT0MR0, kDayMs - 20);
      board->runFor(700 * kMs);
    }
    board->runFor(2500 * kMs);
    board->removeObserver(&coverage);
    const sim::observe::Tracefile t = coverage.tracefile();
    ASSERT_TRUE(t.files().count(source));
    const auto& lines = t.files().at(source).lines;
    const auto count = [&](const char* text) -> int64_t {
      const auto it = lines.find(lineOf(source, text));
      return it == lines.end() ? -1 : static_cast<int64_t>(it->second);
    };
    ASSERT_GE(seconds, 4u);
    ASSERT_GT(ticks, 100 * seconds);
    EXPECT_EQ(count("Ticks = 0;"), static_cast<int64_t>(seconds));
    EXPECT_EQ(count("Add_Event(ev::Second);"), static_cast<int64_t>(seconds));
    EXPECT_EQ(count("Ticks = ticks;"), static_cast<int64_t>(ticks - seconds));
    // Call sites of inlined register accesses count as their code does.
    EXPECT_EQ(count("uint32_t now = chip::read32(lpc::T0TC);"), static_cast<int64_t>(ticks));
    EXPECT_EQ(count("chip::write32(lpc::T0TC, 0);"), c.dayWraps);
  }
}

}  // namespace
}  // namespace dorbo::testing
