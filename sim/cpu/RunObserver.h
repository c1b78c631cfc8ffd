// Watches a run from beside it: the one way to listen to a board (traces,
// coverage, profiles, the history for reverse execution). Each event has an
// empty default, so an observer overrides what it needs. The CPU tells of
// the blocks it runs and the exceptions it enters, the board of the rest.
// With none that sees blocks attached, a run pays one test of an empty
// list per block.
#pragma once
#include <cstdint>

#include "cpu/Arm.h"

namespace dorbo::sim {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The block [address, address + bytes) begins to run; `executed` counts
  // the instructions before its first one (idle skipping's included).
  // `resumes`: it begins inside the block before, which ran only in part (a
  // slice ended in it), and goes on with that run rather than starting one.
  virtual void blockRuns(uint32_t /*address*/, uint32_t /*bytes*/, bool /*thumb*/, uint64_t /*executed*/,
                         bool /*resumes*/) {}
  // Whether it is told of blocks; asked once, when it is attached. Blocks
  // are told only to those that want them, so that an observer of the other
  // events costs nothing per block.
  virtual bool seesBlocks() const { return true; }
  // Right after the entry of `e` (the registers in the new mode), reckoned
  // from `at` as Cpu::enter has it; `executed` includes the instruction
  // that raised it.
  virtual void exceptionEntered(Exception /*e*/, uint32_t /*at*/, uint64_t /*executed*/) {}
  // A slice begins: the state is whole and can be saved.
  virtual void sliceStart() {}
  // Something from outside (an input, a debugger, a loaded state) changes
  // the board between runs.
  virtual void changedFromOutside() {}
  // The serial port (UART0) lost a received character: its FIFO was full.
  virtual void serialOverrun() {}
  // The serial port sent `byte`, as it leaves the transmitter.
  virtual void serialOutput(uint8_t /*byte*/) {}
};

}  // namespace dorbo::sim
