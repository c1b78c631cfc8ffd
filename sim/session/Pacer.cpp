/*
 * Maps wall time to board time and back along a straight line through the pair wall_ and board_
 * with slope speed_; restart moves that pair, and due does so too when the board lags too far.
 */
#include "session/Pacer.h"

#include <cmath>

namespace dorbo::sim::session {

namespace {

constexpr double kPsPerSecondF = static_cast<double>(kPsPerSecond);

}  // namespace

void Pacer::restart(WallClock::time_point wall, Time board) {
  wall_ = wall;
  board_ = board;
}

Time Pacer::due(WallClock::time_point wall, Time board) {
  if (wall <= wall_) return board_;
  const double seconds = std::chrono::duration<double>(wall - wall_).count();
  const Time due = board_ + static_cast<Time>(seconds * speed_ * kPsPerSecondF);
  const double lagSeconds = std::chrono::duration<double>(kMaxLag).count();
  // The allowed lag grows with the speed: at speed 2, 250 ms of wall time let the board fall 500
  // virtual milliseconds behind.
  if (due > board && static_cast<double>(due - board) > lagSeconds * speed_ * kPsPerSecondF) {
    restart(wall, board);
    return board;
  }
  return due;
}

Pacer::WallClock::time_point Pacer::wallAt(Time t) const {
  if (t <= board_) return wall_;
  const double seconds = static_cast<double>(t - board_) / kPsPerSecondF / speed_;
  return wall_ + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace dorbo::sim::session
