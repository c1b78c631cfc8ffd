// Watches the stack pointer of every processor mode against that mode's stack
// range, so that an overflow is caught at the instruction that causes it
// instead of as corruption later. A mode is watched from the moment its stack
// pointer first lies in its range (before the start-up code sets it, it holds
// whatever reset left). A stack pointer set to the initial value of any
// mode's stack is being initialised, not overflowing; the mode is watched
// again once it is back in its range.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dorbo::sim {

class Cpu;

struct StackRange {
  uint32_t mode;    // Mode value; user covers system mode too
  uint32_t bottom;  // lowest address the stack may use
  uint32_t top;     // initial stack pointer (full descending: one past the top)
};

struct StackFault {
  uint32_t mode;  // whose stack pointer left its range
  uint32_t pc;    // the instruction that moved it out
  uint32_t sp;
};

class StackGuard {
 public:
  void setRanges(std::vector<StackRange> ranges);
  bool active() const { return !ranges_.empty(); }
  void reset();  // a power-on or reset: no mode watched yet, no fault
  // Before each instruction at `pc`: checks what the previous one left.
  // Returns false at the first fault (then fault() tells it).
  bool check(Cpu& cpu, uint32_t pc);
  const std::optional<StackFault>& fault() const { return fault_; }

 private:
  bool isStackTop(uint32_t sp) const;
  std::vector<StackRange> ranges_;
  std::vector<bool> armed_;
  uint32_t lastPc_ = 0;
  std::optional<StackFault> fault_;
};

}  // namespace dorbo::sim
