#include "cpu/IdleSkip.h"

#include <algorithm>
#include <cstring>

#include "core/Bus.h"
#include "cpu/Cpu.h"
#include "cpu/Stores.h"

namespace dorbo::sim {

void IdleSkip::reset() {
  watching_ = false;
  // A state loaded from earlier: a back-off of this run does not apply there.
  if (quietUntil_ > cpu_.executed() + kLongestBackOff * kMaxIteration) quietUntil_ = 0;
}

bool IdleSkip::quiet() const { return cpu_.executed() < quietUntil_; }

void IdleSkip::noteHoldsUntil(uint64_t cycleCount) { holdsUntil_ = std::min(holdsUntil_, cycleCount); }

void IdleSkip::beginIteration() {
  headCount_ = cpu_.executed();
  headCycles_ = cpu_.cycles();
  effect_ = false;
  stores_ = false;
  breakpoint_ = false;
  haveMemory_ = false;
  holdsUntil_ = kForever;
}

void IdleSkip::forEachWritable(const std::function<void(const Bus::Region&, size_t at)>& f) const {
  size_t at = 0;
  for (const Bus::Region& r : bus_.regions()) {
    // Whole regions only: a partly mapped page shows memory that a whole one has.
    if (!r.memory || !r.writable || r.valid != r.size) continue;
    f(r, at);
    at += r.size;
  }
}

void IdleSkip::keepMemory() {
  forEachWritable([this](const Bus::Region& r, size_t at) {
    if (memoryAtHead_.size() < at + r.size) memoryAtHead_.resize(at + r.size);
    std::memcpy(memoryAtHead_.data() + at, r.memory, r.size);
  });
  haveMemory_ = true;
}

bool IdleSkip::memoryKept() const {
  bool same = true;
  forEachWritable([&](const Bus::Region& r, size_t at) {
    same = same && std::memcmp(memoryAtHead_.data() + at, r.memory, r.size) == 0;
  });
  return same;
}

void IdleSkip::watchFrom(uint32_t pc) {
  watching_ = true;
  sameVisits_ = 0;
  if (pc != head_) {
    // A new head: what was learnt of the last one's probe does not hold.
    head_ = pc;
    copyAfter_ = kSameVisitsBeforeCopy;
    moves_ = 0;
    iteration_ = 1;
    nextBackOff_ = kFirstBackOff;
    readAllAtHead(false);
  } else if (const uint32_t probe = cpu_.reg(static_cast<unsigned>(probe_)); probe != probeValue_) {
    // ... whose probe moved meanwhile: the loop does work. (An exception
    // in each iteration brings it here, not to atHead.)
    noteIteration();
    probeMoved(probe);
    haveRegisters_ = false;
  } else {
    readAllAtHead(true);
  }
  beginIteration();
}

void IdleSkip::readAllAtHead(bool learnProbe) {
  Registers now{};
  cpu_.readCoreRegisters(now);
  if (learnProbe && haveRegisters_ && now != atHead_) {
    // The probe stayed but another register moved since the last visit.
    probe_ = static_cast<size_t>(std::mismatch(now.begin(), now.end(), atHead_.begin()).first - now.begin());
  }
  atHead_ = now;
  haveRegisters_ = true;
  probeValue_ = atHead_[probe_];
}

void IdleSkip::probeMoved(uint32_t now) {
  probeValue_ = now;
  if (++moves_ < kMovesBeforeBackOff) return;
  moves_ = 0;
  quietUntil_ = cpu_.executed() + nextBackOff_ * iteration_;
  nextBackOff_ = std::min(nextBackOff_ * 2, kLongestBackOff);
}

bool IdleSkip::mayStore(uint32_t pc, uint32_t bytes, bool thumb) {
  const Bus::Region* r = bus_.find(pc, codeRegion_);
  if (!r || !r->memory || !r->contains(pc + bytes - 1)) return true;  // cannot tell
  return codeMayStore(r->memory + (pc - r->base), bytes, thumb);
}

void IdleSkip::step(uint32_t pc, uint32_t bytes, bool thumb) {
  if (quiet()) return;
  follow(pc);
  // The code about to run belongs to the iteration now being watched.
  if (!watching_) return;
  if (!breakpoint_ && cpu_.hasBreakpoints() && cpu_.hasBreakpointIn(pc, pc + bytes)) breakpoint_ = true;
  if (!stores_ && mayStore(pc, bytes, thumb)) stores_ = true;
}

void IdleSkip::stepBlock(uint32_t pc) {
  if (quiet()) return;
  follow(pc);
  if (!watching_) return;
  if (!breakpoint_ && cpu_.hasBreakpoints() && cpu_.hasBreakpointIn(pc, pc + cpu_.blockBytes()))
    breakpoint_ = true;
  if (!stores_ && cpu_.blockMayStore()) stores_ = true;
}

void IdleSkip::follow(uint32_t pc) {
  const uint32_t last = lastPc_;
  lastPc_ = pc;
  if (!watching_) {
    // A backward jump (or one to itself): the head of a loop, perhaps.
    if (pc <= last) watchFrom(pc);
    return;
  }
  const uint64_t length = cpu_.executed() - headCount_;
  if (pc != head_) {
    if (length > kMaxIteration) watching_ = false;
    return;
  }
  if (length > 0) atHead();
}

// A visit after a back-off or a long absence closes no iteration of the loop's length.
void IdleSkip::noteIteration() {
  if (const uint64_t length = cpu_.executed() - headCount_; length > 0 && length <= kMaxIteration)
    iteration_ = length;
}

void IdleSkip::atHead() {
  noteIteration();
  const uint32_t probe = cpu_.reg(static_cast<unsigned>(probe_));
  if (probe != probeValue_) {
    // The loop did work; compare in full only once the probe stays put.
    probeMoved(probe);
    sameVisits_ = 0;
    haveRegisters_ = false;
    beginIteration();
    return;
  }
  moves_ = 0;
  nextBackOff_ = kFirstBackOff;
  Registers now{};
  cpu_.readCoreRegisters(now);
  const bool same = haveRegisters_ && now == atHead_;
  if (!same || effect_) {
    sameVisits_ = 0;
    if (haveRegisters_ && now != atHead_) {
      probe_ =
          static_cast<size_t>(std::mismatch(now.begin(), now.end(), atHead_.begin()).first - now.begin());
      probeValue_ = now[probe_];
    }
    atHead_ = now;
    haveRegisters_ = true;
    beginIteration();
    return;
  }
  ++sameVisits_;
  if (stores_ && !(haveMemory_ && memoryKept())) {
    // It stored: whether that changed memory shows from the next iteration,
    // against memory as it is now. Copying RAM costs more than many
    // iterations, so only a loop that came back the same more than once
    // gets a copy, and one whose stores changed RAM after all waits twice as
    // long each time before the next.
    if (haveMemory_) copyAfter_ = std::min(copyAfter_ * 2, kMostVisitsBeforeCopy);
    beginIteration();
    if (sameVisits_ >= copyAfter_) keepMemory();
    return;
  }
  if (breakpoint_) {
    // The next pass would stop there.
    beginIteration();
    return;
  }
  // One iteration changed nothing: the next ones will not either until the
  // slice ends or a value read may change.
  const uint64_t length = cpu_.executed() - headCount_;
  const uint64_t cycles = cpu_.cycles() - headCycles_;
  const uint64_t at = cpu_.cycles();
  uint64_t room = cpu_.remainingCycles();
  if (holdsUntil_ != kForever) room = std::min(room, holdsUntil_ > at ? holdsUntil_ - at : 0);
  const uint64_t iterations = std::min(cpu_.remaining() / length, room / std::max<uint64_t>(1, cycles));
  if (iterations) {
    cpu_.addSkipped(iterations * length, iterations * cycles);
    skipped_ += iterations * length;
  }
  beginIteration();
}

}  // namespace dorbo::sim
