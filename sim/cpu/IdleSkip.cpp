#include "cpu/IdleSkip.h"

#include <algorithm>

#include "cpu/Cpu.h"

namespace dorbo::sim {

std::array<uint32_t, IdleSkip::kRegs> IdleSkip::registers() const {
  std::array<uint32_t, kRegs> r{};
  cpu_.readCoreRegisters(r);
  return r;
}

void IdleSkip::noteHoldsUntil(uint64_t instructionCount) { holdsUntil_ = std::min(holdsUntil_, instructionCount); }

void IdleSkip::watchFrom(uint32_t pc) {
  watching_ = true;
  head_ = pc;
  headCount_ = cpu_.executed();
  atHead_ = registers();
  effect_ = false;
  holdsUntil_ = kForever;
}

void IdleSkip::step(uint32_t pc) {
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
  if (effect_ || length == 0 || registers() != atHead_) {
    watchFrom(pc);
    return;
  }
  // One iteration changed nothing: the next ones will not either until the
  // slice ends or a value read may change.
  const uint64_t now = cpu_.executed();
  uint64_t room = cpu_.remaining();
  if (holdsUntil_ != kForever) room = std::min(room, holdsUntil_ > now ? holdsUntil_ - now : 0);
  const uint64_t iterations = room / length;
  if (iterations) {
    cpu_.addExecuted(iterations * length);
    skipped_ += iterations * length;
  }
  watchFrom(pc);
}

}  // namespace dorbo::sim
