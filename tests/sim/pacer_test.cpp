// Pacing of virtual time to the wall clock: what is due when, the way back
// from board time to wall time that a sleeping run needs, and the give-up of a
// lag too long to catch up.
#include "session/Pacer.h"

#include <gtest/gtest.h>

namespace dorbo::testing {
namespace {

using sim::kPsPerMs;
using sim::Time;
using sim::session::Pacer;
using std::chrono::milliseconds;

const Pacer::WallClock::time_point kStart{std::chrono::seconds(1000)};

TEST(Pacer, DueTimeAndItsWallTimeAtEachSpeed) {
  struct Case {
    double speed;
    milliseconds wall;  // after the start
    Time due;           // board time then, the start at 5 s
  };
  constexpr Time kBoard = 5000 * kPsPerMs;
  for (const Case c :
       {Case{1, milliseconds(40), kBoard + 40 * kPsPerMs},
        Case{0.1, milliseconds(200), kBoard + 20 * kPsPerMs},
        Case{4, milliseconds(50), kBoard + 200 * kPsPerMs}, Case{1, milliseconds(0), kBoard}}) {
    Pacer pacer(c.speed);
    pacer.restart(kStart, kBoard);
    EXPECT_EQ(pacer.due(kStart + c.wall, kBoard), c.due) << "speed " << c.speed;
    using Ms = std::chrono::duration<double, std::milli>;
    const double back = Ms(pacer.wallAt(c.due) - kStart).count();
    EXPECT_NEAR(back, static_cast<double>(c.wall.count()), 1e-3) << "speed " << c.speed;
  }
}

TEST(Pacer, BoardTimeAlreadyPastIsDueAtOnce) {
  Pacer pacer(1);
  pacer.restart(kStart, 100 * kPsPerMs);
  EXPECT_EQ(pacer.wallAt(50 * kPsPerMs), kStart);
  EXPECT_EQ(pacer.due(kStart - milliseconds(5), 100 * kPsPerMs), 100 * kPsPerMs);
}

// The allowed lag is wall time: at a high speed one frame's wait is many
// virtual seconds, which must not count as having fallen behind.
TEST(Pacer, GivesUpOnlyALagLongerThanTheLimitInWallTime) {
  struct Case {
    double speed;
    milliseconds behind;
    bool givesUp;
  };
  for (const Case c : {Case{1, milliseconds(200), false}, Case{1, milliseconds(300), true},
                       Case{50, milliseconds(33), false}, Case{50, milliseconds(300), true},
                       Case{0.1, milliseconds(240), false}, Case{0.1, milliseconds(260), true}}) {
    Pacer pacer(c.speed);
    pacer.restart(kStart, 0);
    const auto wall = kStart + c.behind;
    const Time due = pacer.due(wall, 0);
    EXPECT_EQ(due == 0, c.givesUp) << "speed " << c.speed << ", " << c.behind.count() << " ms behind";
    if (c.givesUp) {
      // Pacing goes on from where the board is.
      EXPECT_EQ(pacer.due(wall + milliseconds(10), 0), static_cast<Time>(10 * c.speed * kPsPerMs));
    }
  }
}

}  // namespace
}  // namespace dorbo::testing
