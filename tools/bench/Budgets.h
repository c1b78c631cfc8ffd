// The budgets the firmware and the emulator must keep, and the whole bench
// run that measures every figure into a report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "Report.h"

namespace dorbo::bench {

constexpr uint32_t kImageLimit = 0x80010000;
constexpr uint32_t kIrqStackBudget = 80;
constexpr uint32_t kSupervisorStackBudget = 256;
constexpr uint32_t kFirmwareUserStackBudget = 512;
constexpr double kFillAdvantageBudget = 8;    // pixel writes / CgFillRect, full screen
constexpr double kIdleSpeedBudget = 300;      // virtual per wall seconds, idle main menu
constexpr double kIdleCpuBudget = 0.05;       // of one core, an interactive run on the idle main menu
constexpr double kWatchedSpeedBudget = 0.30;  // headless with coverage or a profile / without
constexpr double kStateMsBudget = 10;         // saving or loading a board state
constexpr double kHistorySpeedBudget = 0.8;   // headless speed kept with the history on
constexpr size_t kHistoryBytesBudget = size_t{64} << 20;  // a minute of history
constexpr double kHistoryReachBudget = 60;                // virtual seconds back
constexpr double kStepBackMsBudget = 200;                 // a reverse-stepi anywhere in that minute
constexpr double kArithShareBudget = 0.5;  // arithmetic kernel on the board / bare Unicorn without a count
constexpr double kStoreShareBudget = 0.9;  // store kernel, the same
constexpr double kServiceNsBudget = 300;   // one service call, there and back
constexpr double kBusyHeadlessBudget = 3;  // selftest, virtual per wall seconds, headless
constexpr double kBusyTracedBudget = 2;    // ... with the fault trace on
constexpr double kFrontEndBudget = 1;  // a CPU-bound application in the window and the terminal: real time
constexpr double kFarBreakpointShare = 0.5;   // idle main menu with one far breakpoint / without
constexpr double kReverseContinueBudget = 2;  // seconds: reverse-continue over the idle history, no stop
constexpr uint64_t kBytesPerPage = 4 + 256;   // page and column commands, two planes
constexpr unsigned kPages = 20;

struct BenchInputs {
  std::string firmware, probe;  // probe: the test application that calls every service
  std::string busyApp;          // an application that keeps the CPU busy (the selftest)
  std::string kernels;          // the bench-kernels application
  std::string simulator;        // the dorbo-sim program, for the front ends' idle load and speed
  std::string coverage;         // the system tests' tracefile (make coverage); empty: not reported
  std::string sources;          // the firmware's source directory, whose lines the share counts
  std::set<std::string> only;   // the parts of the report to measure; empty: all
  double soakSeconds = 120;
  uint32_t soakSeed = 20261222;
};

// Every measurement into `report`, calling `measured` after each section;
// false when one could not be made (the report then says which).
bool runBench(const BenchInputs& in, Report& report, const std::function<void()>& measured = {});

}  // namespace dorbo::bench
