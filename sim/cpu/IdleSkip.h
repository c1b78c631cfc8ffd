// Idle fast-forward. The firmware polls for ever, so an idle device would cost
// as much host time as a busy one. This recognises a loop that spins without
// effect: the same instructions from the same loop head, every register
// (cpsr included) the same at the end of an iteration as at its start, no
// store that changed memory, and only device reads without side effect whose
// values hold for a known time. The next iteration then must do exactly the
// same, so whole iterations are skipped by counting their instructions as
// executed, up to the point where something could change (the end of the
// CPU's slice, which is the next clock event, or the first instant a value
// that was read may change). Nothing the firmware can observe differs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace dorbo::sim {

class Cpu;

class IdleSkip {
 public:
  // Longer loops are not looked at (a search bound, not a rule).
  static constexpr uint64_t kMaxIteration = 128;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

  explicit IdleSkip(Cpu& cpu) : cpu_(cpu) {}

  // Forget the loop being watched (a slice starts, an exception is taken).
  void reset() { watching_ = false; }
  // Something with an effect happened during the iteration being watched.
  void noteEffect() { effect_ = true; }
  // A device read whose value stays the same while the CPU's instruction
  // count is below `instructionCount`.
  void noteHoldsUntil(uint64_t instructionCount);
  bool watching() const { return watching_; }
  // Before each instruction, or before each translated block (the loop then
  // is seen at block granularity, with the same counts).
  void step(uint32_t pc);
  uint64_t skippedInstructions() const { return skipped_; }

 private:
  static constexpr size_t kRegs = 17;  // r0-r15 and cpsr, as Cpu::readCoreRegisters gives them
  void watchFrom(uint32_t pc);
  std::array<uint32_t, kRegs> registers() const;

  Cpu& cpu_;
  bool watching_ = false;
  uint32_t head_ = 0;
  uint32_t lastPc_ = 0;
  uint64_t headCount_ = 0;
  std::array<uint32_t, kRegs> atHead_{};
  bool effect_ = false;
  uint64_t holdsUntil_ = kForever;
  uint64_t skipped_ = 0;
};

}  // namespace dorbo::sim
