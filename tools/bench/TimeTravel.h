// What time travel costs: saving and loading a board state, a headless run
// with the history on against one without, the history's memory for a
// minute of idle and of busy use, and a step back to anywhere in that minute.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace dorbo::bench {

struct TimeTravelCosts {
  size_t stateBytes = 0;
  double saveMs = 0, loadMs = 0;  // the slowest of the repeats
  double idleRatio = 0, idleWithHistoryRatio = 0;  // virtual seconds per wall second
  size_t idleHistoryBytes = 0, busyHistoryBytes = 0;
  double idleReachSeconds = 0, busyReachSeconds = 0;  // how far back the history goes at the end
  unsigned steps = 0;                                // steps back measured
  double stepBackWorstMs = 0, stepBackMeanMs = 0;
};

bool measureTimeTravel(const std::string& firmwareElf, uint32_t seed, TimeTravelCosts& out, std::string* error);

}  // namespace dorbo::bench
