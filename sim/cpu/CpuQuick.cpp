// Quick block starts and plain runs: a block after a plain one only moves
// the counts, and on the fast engine a string of blocks that end in a branch
// is counted in sum (Cpu.h says when each holds).
#include <algorithm>

#include "cpu/Cpu.h"

namespace dorbo::sim {

void Cpu::notePlain(BlockFacts& f) {
  if (&f == &uncached_ || f.blxPair || !blockObservers_.empty() || pending_ != Pending::None) return;
  quick_ = f.keepsState;
  if (f.quickAt == quickStamp_) return;  // marked already, and nothing it rests on has moved since
  f.quickAt = quickStamp_;
  f.quickEngines = (f.fastEntry ? 0u : 1u) | (f.fast ? 2u : 0u);
  if (f.joinsPlainRuns) {
    plainSlots_[BlockFactsTable::index(f.address)] = PlainSlot{
        plainWhere(f.address, f.bytes), plainRunKey(f.thumb), f.instructions, f.cyclesBefore.back(), &f};
  }
}

void Cpu::startFastBlock(uint32_t address, uint32_t size) {
  settlePlainRun();
  if (!quick_ || !startsQuickly(address, size)) onBlockStart(address, size);
  startPlainRun();
}

void Cpu::startPlainRun() {
  if (!quick_) return;  // (called on the fast engine only)
  plainRun_ = PlainRun{true,           blockEnd_,
                       blockCycleEnd_, std::min({limit_, splitLimit_, blockQuietUntil_}),
                       cycleLimit_,    plainRunKey(blockThumb_),
                       blockFacts_};
}

void Cpu::leavePlainRun() {
  plainRun_.on = false;
  BlockFacts& f = *plainRun_.last;
  blockFacts_ = &f;
  blockAddress_ = f.address;
  blockBytes_ = f.bytes;
  blockThumb_ = f.thumb;
  blockInstructions_ = f.instructions;
  blockEnd_ = plainRun_.executed;
  blockStart_ = executed_ = blockEnd_ - f.instructions;
  blockCycleEnd_ = plainRun_.cycles;
  blockCycleStart_ = cycles_ = blockCycleEnd_ - f.cyclesBefore.back();
  blockExtra_ = 0;
  armFallThrough(f);
  quick_ = stateKnown_ = f.keepsState;
  knownThumb_ = f.thumb;
}

}  // namespace dorbo::sim
