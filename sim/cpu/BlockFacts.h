// What does not change about a translated block while its code stays the
// same, worked out once when the block is first seen and kept: the hook at
// each block start then looks it up instead of decoding the code again.
// Kept for code in memory that only the loaders and the debugger change
// (flash, the boot block), which tell the CPU (Cpu::invalidate); a block in
// RAM may be rewritten by the code itself, so its facts are worked out each
// time it starts.
//
// Its cycles are as fixed as its instruction count while the memory timing
// stays the same (the bank settings; MemoryTiming::changes()).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dorbo::sim {

struct BlockFacts {
  // The key: Unicorn's block (its first address and size) in one state.
  uint32_t address = 0;
  uint32_t bytes = 0;  // 0: the slot holds nothing
  bool thumb = false;
  uint64_t codeChanges = 0;  // Cpu::codeChanges() when it was worked out

  uint32_t instructions = 0;        // as Unicorn counts them: a Thumb BL pair is one
  std::optional<uint32_t> blxPair;  // the prefix of a Thumb BLX pair that ends it
  bool keepsState = false;          // its last instruction cannot leave ARM or Thumb state
  uint64_t timingChanges = 0;       // MemoryTiming::changes() when its cycles were worked out
  // The cycles of its first i instructions, for i = 0 to instructions: a
  // partial run and a device access inside the block are charged exactly.
  std::vector<uint32_t> cyclesBefore;
  // Whether it holds an instruction that may store (idle skipping asks),
  // worked out the first time it is asked.
  bool storesKnown = false;
  bool mayStore = true;
  // It touches no memory (no load, store or coprocessor instruction), so
  // the fast engine may run it (Engine.h); kept facts only.
  bool fast = false;
  // ... and it ends in a branch back: a loop, where the run moves onto the
  // fast engine.
  bool fastEntry = false;
  // The CPU's count of breakpoint and probe changes when none was found in
  // it: the block hook skips the site lookups while the count stays.
  uint64_t siteFreeAt = UINT64_MAX;
  // What its last instruction, a conditional branch, does not take when it
  // falls through (the next block starts at its end); 0 for any other.
  uint32_t fallThroughCycles = 0;
  // The CPU's quick stamp when the block was last found plain (Cpu::startsQuickly),
  // and the engines it may start quickly on (bit 0 the counted, bit 1 the fast).
  uint64_t quickAt = 0;
  unsigned quickEngines = 0;
  // It may join a plain run (Cpu::joinsPlainRun): it runs on the fast engine,
  // keeps the state, and the instruction before it is no conditional branch
  // that falls through into it; kept facts only.
  bool joinsPlainRuns = false;
};

// Facts of the blocks seen, one slot per address (a power of two of them).
class BlockFactsTable {
 public:
  static constexpr size_t kSlots = 4096;
  static size_t index(uint32_t address) { return (address >> 1) & (kSlots - 1); }
  BlockFacts& slot(uint32_t address) { return slots_[index(address)]; }

 private:
  std::array<BlockFacts, kSlots> slots_{};
};

// Whether the instruction that ends a block leaves the state (ARM or Thumb)
// as it was: a branch or a branch with link does. Anything else that can end
// a block (a return, an indirect jump, a write of the CPSR) may not.
bool armKeepsState(uint32_t lastInstruction);
bool thumbKeepsState(uint16_t lastInstruction);
// Whether an instruction may read or write memory or reach a coprocessor
// (taken broadly: a false yes costs only speed).
bool armTouchesMemory(uint32_t instruction);
bool thumbTouchesMemory(uint16_t instruction);
// Whether it is a branch (not a branch with link) to an address before it.
bool armBranchesBack(uint32_t instruction);
bool thumbBranchesBack(uint16_t instruction);

}  // namespace dorbo::sim
