// The engine's own cost, kernel by kernel: the loops of the bench-kernels
// application run on the whole board (as an application's code runs, ticks
// and all) and on bare Unicorn with the same CPU model, in the same run;
// the cost of one service call; and the busy selftest application's speed
// through the run loop of a headless dorbo-sim, with and without the fault
// trace that the window and the terminal have on.
#pragma once
#include <cstdint>
#include <string>

namespace dorbo::bench {

struct KernelSpeed {
  uint64_t instructions = 0;   // of the kernel, per measured run (the same on each)
  double boardMips = 0;        // median of the runs
  double bareMips = 0;         // bare Unicorn without an instruction count
  double bareCountedMips = 0;  // ... with one (Unicorn then counts every instruction)
};

struct EngineCosts {
  KernelSpeed arith;               // four data-processing instructions a block
  KernelSpeed store;               // two word stores to RAM a block
  double serviceNs = 0;            // wall time of one service call, there and back
  double serviceInstructions = 0;  // what the firmware runs for it, the kernel's loop included
  double busyHeadless = 0;         // selftest, virtual per wall seconds
  double busyTraced = 0;           // the same with the fault trace on
};

// `kernels`: the bench-kernels application; `busyApp`: the selftest.
bool measureEngine(const std::string& firmwareElf, const std::string& kernels, const std::string& busyApp,
                   EngineCosts& out, std::string* error);

}  // namespace dorbo::bench
