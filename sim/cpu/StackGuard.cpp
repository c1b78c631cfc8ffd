#include "cpu/StackGuard.h"

#include "cpu/Cpu.h"

namespace dorbo::sim {

void StackGuard::setRanges(std::vector<StackRange> ranges) {
  ranges_ = std::move(ranges);
  reset();
}

void StackGuard::reset() {
  armed_.assign(ranges_.size(), false);
  fault_.reset();
  lastPc_ = 0;
}

bool StackGuard::isStackTop(uint32_t sp) const {
  for (const StackRange& r : ranges_) {
    if (sp == r.top) return true;
  }
  return false;
}

bool StackGuard::check(Cpu& cpu, uint32_t pc) {
  const uint32_t previous = lastPc_;
  lastPc_ = pc;
  if (fault_) return true;  // only the first is reported
  uint32_t mode = cpu.mode();
  if (mode == static_cast<uint32_t>(Mode::System)) mode = static_cast<uint32_t>(Mode::User);
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const StackRange& r = ranges_[i];
    if (r.mode != mode) continue;
    const uint32_t sp = cpu.reg(Cpu::kSp);
    const bool inside = sp >= r.bottom && sp <= r.top;
    if (inside) {
      armed_[i] = true;
    } else if (isStackTop(sp)) {
      // Set to a stack's initial value (start-up code setting the stacks
      // from a mode that cannot switch): an initialisation, not an overflow.
      armed_[i] = false;
    } else if (armed_[i]) {
      fault_ = StackFault{mode, previous, sp};
      return false;
    }
  }
  return true;
}

}  // namespace dorbo::sim
