// What time travel costs: saving and loading a board state, headless runs
// with the history on against the same runs without, the history's memory
// for a minute of idle and of busy use, and a step back to anywhere in that
// minute, from where a step back replays the most while an application
// keeps the CPU busy, and a reverse-continue that finds nothing over the idle
// main menu's whole history.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace dorbo::bench {

struct TimeTravelCosts {
  size_t stateBytes = 0;
  double saveMs = 0, loadMs = 0;  // the slowest of the repeats
  struct Speeds {
    double without = 0, with = 0;  // virtual seconds per wall second, history off and on
  };
  Speeds idle, busy;  // the idle main menu; an application that never lets the CPU idle
  struct Kept {
    size_t bytes = 0;    // the history's memory at the end of a run
    double seconds = 0;  // how far back it reaches then
  };
  Kept idleHistory, monkeyHistory;
  size_t busyHistoryBytes = 0;  // after busySeconds of the application
  double busySeconds = 0;
  struct StepsBack {
    unsigned count = 0;
    double worstMs = 0, meanMs = 0;
  };
  StepsBack anywhere;  // random places in the monkey's last minute
  StepsBack farthest;  // the instruction before each state of the busy application
  // reverse-continue with one breakpoint that the run never reached, back
  // over the whole history of the idle main menu (reverseSpan of it)
  double reverseContinueSeconds = 0;
  double reverseSpan = 0;
};

// `busyApp`: an application that keeps the CPU busy once started (the
// selftest, polling for its checks).
bool measureTimeTravel(const std::string& firmwareElf, const std::string& busyApp, uint32_t seed,
                       TimeTravelCosts& out, std::string* error);

}  // namespace dorbo::bench
