#include "session/Pacer.h"

#include <algorithm>
#include <limits>

namespace dorbo::sim::session {

namespace {

constexpr double kPsPerSecondF = static_cast<double>(kPsPerSecond);
// Far enough ahead to be never, near enough to be held by a Time and by the
// wall clock's durations.
constexpr double kNeverSeconds = 1e9;

// `base` plus a duration given in (double) picoseconds, saturated at the end of time.
Time later(Time base, double ps) {
  const double room = static_cast<double>(std::numeric_limits<Time>::max() - base);
  return ps >= room ? std::numeric_limits<Time>::max() : base + static_cast<Time>(ps);
}

}  // namespace

void Pacer::restart(WallClock::time_point wall, Time board) {
  wall_ = wall;
  board_ = board;
}

Time Pacer::due(WallClock::time_point wall, Time board) {
  if (wall <= wall_) return board_;
  const double seconds = std::chrono::duration<double>(wall - wall_).count();
  const Time due = later(board_, seconds * speed_ * kPsPerSecondF);
  const double lagSeconds = std::chrono::duration<double>(kMaxLag).count();
  if (due > board && static_cast<double>(due - board) > lagSeconds * speed_ * kPsPerSecondF) {
    restart(wall, board);
    return board;
  }
  return due;
}

Pacer::WallClock::time_point Pacer::wallAt(Time t) const {
  if (t <= board_) return wall_;
  const double seconds = std::min(static_cast<double>(t - board_) / kPsPerSecondF / speed_, kNeverSeconds);
  return wall_ + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace dorbo::sim::session
