// How fast the emulator runs the firmware: virtual seconds per wall second
// on the boot, an idle main menu and the monkey soak; and instructions per
// second of the whole board against bare Unicorn running the same function
// with nothing but memory behind it.
#pragma once
#include <cstdint>
#include <string>

namespace dorbo::bench {

// What watches the run: a debugger's watchpoint on a word the code does not
// touch, a breakpoint on a function the run
// never calls (kFarBreakpoint), or the observer beside the CPU that
// --coverage or --profile attaches.
enum class Watch { Nothing, Watchpoint, Breakpoint, Coverage, Profile };
constexpr const char* kFarBreakpoint = "Messagebox";  // the idle main menu and the monkey never show one

struct RunSpeed {
  double virtualSeconds = 0;
  double wallSeconds = 0;
  uint64_t executed = 0;  // instructions run during the measured stretch
  uint64_t skipped = 0;   // counted as run by the idle fast-forward
  double ratio() const { return wallSeconds > 0 ? virtualSeconds / wallSeconds : 0; }
};

struct CoreSpeed {
  uint64_t instructions = 0;  // per run of the function
  unsigned runs = 0;
  double boardPerSecond = 0;    // through Board::call
  double watchedPerSecond = 0;  // the same with one watchpoint set (elsewhere)
  double unicornPerSecond = 0;  // bare Unicorn, same code, same instructions
};

bool measureBoot(const std::string& firmwareElf, bool idleSkip, RunSpeed& out, std::string* error);
bool measureIdleMenu(const std::string& firmwareElf, bool idleSkip, double virtualSeconds, RunSpeed& out,
                     std::string* error, Watch watch = Watch::Nothing);
bool measureSoak(const std::string& firmwareElf, uint32_t seed, double virtualSeconds, RunSpeed& out,
                 std::string* error, Watch watch = Watch::Nothing);
// A full-screen CgFillRect, `runs` times on each (bare Unicorn unwatched).
bool measureCore(const std::string& firmwareElf, unsigned runs, CoreSpeed& out, std::string* error,
                 Watch watch = Watch::Nothing);

}  // namespace dorbo::bench
