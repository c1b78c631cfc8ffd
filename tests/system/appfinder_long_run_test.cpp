// The app finder after applications that run for a long time: while one
// runs the tick fills the event queue, and the result box and the list must
// come back all the same, with the keys pressed meanwhile handled after it.
#include <gtest/gtest.h>

#include <cstddef>

#include "app_launch.h"

namespace dorbo::testing {
namespace {

constexpr int32_t kResult = 7;
constexpr sim::Time kBoxShown = 1900 * kMs;  // well into the two seconds
constexpr sim::Time kAfterBox = 300 * kMs;   // past them, with the keys handled
constexpr unsigned kClockRows = 16;          // the clock shows another time after each run

// Pixels that differ below the clock.
unsigned differencesBelowClock(const sim::LcdImage& a, const sim::LcdImage& b) {
  unsigned n = 0;
  for (unsigned y = kClockRows; y < 160; ++y)
    for (unsigned x = 0; x < 128; ++x) n += a.level(x, y) != b.level(x, y);
  return n;
}

struct Pictures {
  sim::LcdImage box, after;
};

// Down is pressed while the box shows; once the box is gone the bar is on the
// second entry. (While a short run lasts a key would only continue the press
// of the OK key that started it.)
// The short run's pictures are also the reference pictures.
Pictures runFor(sim::Time runTime, bool isReference, uint32_t* focussedApp) {
  Handheld h({probePath(0), probePath(2)});
  h.openAppFinder();
  h.request(PROBE_HOLD, kResult);
  EXPECT_TRUE(h.startProbe());
  sim::Board& b = h.board();
  b.runFor(runTime);
  b.write32(PROBE_MAILBOX_ADDRESS + offsetof(ProbeMailbox, proceed), 1);
  EXPECT_TRUE(h.runUntilProbe(PROBE_DONE, 10 * kMs));
  h.tap(kKeyDown);
  b.runFor(kBoxShown - kKeyHold - kKeyGap);
  Pictures p{b.lcd(), {}};
  if (isReference) {
    EXPECT_TRUE(lcdMatches(b, "appfinder_after_run_box"));
  }
  b.runFor(kAfterBox);
  p.after = b.lcd();
  if (isReference) {
    EXPECT_TRUE(lcdMatches(b, "appfinder_after_run_list"));
  }
  *focussedApp = b.read32(sym(b, "FocussedApp"));
  return p;
}

TEST(AppFinderAfterALongRun, TheBoxShowsTwoSecondsAndTheListComesBackAsAfterAShortRun) {
  const sim::Time runTimes[] = {100 * kMs, 5000 * kMs, 7000 * kMs, 60'000 * kMs};
  uint32_t focussed = 0;
  const Pictures shortRun = runFor(runTimes[0], true, &focussed);
  for (const sim::Time runTime : runTimes) {
    SCOPED_TRACE(std::to_string(runTime / kMs) + " ms");
    const Pictures p = runTime == runTimes[0] ? shortRun : runFor(runTime, false, &focussed);
    EXPECT_EQ(differencesBelowClock(p.box, shortRun.box), 0u);
    EXPECT_EQ(differencesBelowClock(p.after, shortRun.after), 0u);
    EXPECT_EQ(focussed, 1u);
  }
}

}  // namespace
}  // namespace dorbo::testing
