// Virtual time held to the wall clock at a chosen speed: how far the board may
// run at a given moment, and at what wall time a given board time falls due,
// so that a paced run sleeps while nothing is due instead of spinning.
#pragma once
#include <chrono>

#include "core/Clock.h"

namespace dorbo::sim::session {

class Pacer {
 public:
  using WallClock = std::chrono::steady_clock;

  // A board that falls further behind than this much wall time (a slow host,
  // a long breakpoint) gives up catching up and goes on from where it is.
  static constexpr std::chrono::milliseconds kMaxLag{250};

  explicit Pacer(double speed) : speed_(speed) {}

  // Board time `board` is due at wall time `wall`: pacing starts afresh.
  void restart(WallClock::time_point wall, Time board);
  // The board time due at `wall`. A board at `board` that lags more than
  // kMaxLag behind it restarts the pacing there.
  Time due(WallClock::time_point wall, Time board);
  // The wall time at which board time `t` falls due.
  WallClock::time_point wallAt(Time t) const;
  double speed() const { return speed_; }

 private:
  double speed_;
  WallClock::time_point wall_{};
  Time board_ = 0;
};

}  // namespace dorbo::sim::session
