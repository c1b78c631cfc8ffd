// The CPU's cycle count: each translated block's cycles worked out once from
// the core's cycle table and the memory the code is fetched from, device
// accesses charged where they happen, and the cycle budget turned into the
// instruction at which it is used up.
#include <algorithm>
#include <cstring>

#include "cpu/Cpu.h"
#include "cpu/CycleModel.h"

namespace dorbo::sim {

void Cpu::setCycleTiming(const cycles::MemoryTiming* timing, unsigned flatCycles) {
  timing_ = timing;
  flatCycles_ = std::max(1u, flatCycles);
  ++codeChanges_;  // every block's cycles are worked out again
  marksChanged();
}

uint64_t Cpu::timingChanges() const { return timing_ ? timing_->changes() : 0; }

void Cpu::workOutCycles(BlockFacts& f) const {
  f.timingChanges = timingChanges();
  f.fallThroughCycles = 0;
  auto& before = f.cyclesBefore;
  before.assign(1, 0);
  if (!timing_) {
    for (uint32_t i = 1; i <= f.instructions; ++i) before.push_back(i * flatCycles_);
    return;
  }
  const unsigned size = f.thumb ? kThumbBytes : kArmBytes;
  const unsigned fetch = timing_->readCycles(f.address, size);
  const auto literal = [this](const std::optional<cycles::Literal>& l) -> uint32_t {
    // Its data access is charged one cycle by the table; the memory it
    // reads costs what that memory costs.
    return l ? timing_->readCycles(l->address, l->bytes) - 1 : 0;
  };
  uint32_t total = 0;
  uint32_t at = f.address;
  for (uint32_t i = 0; i < f.instructions; ++i) {
    uint64_t c = 0;
    if (f.thumb) {
      const uint16_t half = thumbHalf(at);
      c = cycles::of(cycles::thumb(half), fetch) + literal(cycles::thumbLiteral(half, at));
      at += kThumbBytes;
      // A BL pair that ends the block is one instruction of Unicorn's.
      if (i + 1 == f.instructions && at + kThumbBytes == f.address + f.bytes) {
        c += cycles::of(cycles::thumb(thumbHalf(at)), fetch);
        at += kThumbBytes;
      }
    } else {
      const uint32_t word = armWord(at);
      c = cycles::of(cycles::arm(word), fetch) + literal(cycles::armLiteral(word, at));
      at += kArmBytes;
    }
    total += static_cast<uint32_t>(c);
    before.push_back(total);
  }
  if (f.instructions == 0) return;
  const uint32_t last = f.address + f.bytes - size;
  f.fallThroughCycles = fetch * (f.thumb ? cycles::thumbFallThroughFetches(thumbHalf(last))
                                         : cycles::armFallThroughFetches(armWord(last)));
}

void Cpu::armFallThrough(const BlockFacts& f) {
  fallThroughAt_ = f.address + f.bytes;
  fallThroughCycles_ = f.fallThroughCycles;
}

void Cpu::fellThrough(uint32_t pc) {
  if (fallThroughCycles_ && pc == fallThroughAt_) cycles_ -= fallThroughCycles_;
  fallThroughCycles_ = 0;
}

void Cpu::chargeDevice(uint32_t address, unsigned size, bool write) {
  if (!timing_) return;
  const uint64_t c = timing_->deviceCycles(address, size, write);
  cycles_ += c;
  blockExtra_ += c;
}

void Cpu::limitByCycles(uint64_t index) {
  if (cycleLimit_ == kNoCycleLimit || !blockFacts_) return;
  if (cycles_ >= cycleLimit_) {
    limit_ = std::min(limit_, executed_);
    return;
  }
  // The first instruction from `index` on after which the count reaches the limit.
  const auto& before = blockFacts_->cyclesBefore;
  if (index >= before.size()) return;
  const uint64_t want = cycleLimit_ - cycles_ + before[index];
  if (want > before.back()) return;  // beyond this block
  const auto from = before.begin() + static_cast<ptrdiff_t>(index);
  const auto it = std::lower_bound(from, before.end(), static_cast<uint32_t>(want));
  limit_ = std::min(limit_, executed_ + static_cast<uint64_t>(it - from));
}

void Cpu::setRemaining(uint64_t remaining, uint64_t cycles) {
  settlePlainRun();
  quick_ = false;
  budgetLimit_ = executed_ + remaining;
  limit_ = budgetLimit_;
  cycleLimit_ = cycles == kNoCycleLimit ? kNoCycleLimit : cycles_ + cycles;
  // Each instruction takes a cycle at least.
  if (cycleLimit_ != kNoCycleLimit) limit_ = std::min(limit_, executed_ + cycles);
  if (inEngine_) limitByCycles(indexInBlock());
}

uint64_t Cpu::remainingCycles() const {
  if (cycleLimit_ == kNoCycleLimit) return kNoCycleLimit;
  return cycleLimit_ > cycles_ ? cycleLimit_ - cycles_ : 0;
}

void Cpu::addSkipped(uint64_t instructions, uint64_t cycles) {
  settlePlainRun();
  quick_ = false;
  executed_ += instructions;
  cycles_ += cycles;
  if (!inEngine_ || pending_ != Pending::None) return;
  // The budget as the board set it, met from here (on the block path the
  // block starts again and limits itself there).
  limit_ = budgetLimit_;
  if (cycleLimit_ != kNoCycleLimit) limit_ = std::min(limit_, executed_ + remainingCycles());
  if (perInstruction_) limitByCycles(blockIndex_);
}

void Cpu::uncountStarted() {
  if (perInstruction_) {
    --executed_;
    cycles_ -= lastCost_;
    --blockIndex_;
  } else {
    setCount(executed_ - 1);
  }
}

}  // namespace dorbo::sim
