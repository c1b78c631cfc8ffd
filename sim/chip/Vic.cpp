#include "chip/Vic.h"

#include <cstdio>

#include "chip/Lanes.h"
#include "core/StateFields.h"

namespace dorbo::sim {

Vic::Vic(Trace& trace) : trace_(trace) {}

void Vic::reset() {
  hardware_ = soft_ = select_ = enable_ = protection_ = defVectAddr_ = 0;
  vectAddr_.fill(0);
  vectCntl_.fill(0);
  // Zeroing the depth is enough to empty the stack, since ceiling() looks only at the entry just
  // below the depth.
  inServiceDepth_ = 0;
  changed();
}

template <class V>
void Vic::fields(V& v) {
  v("lines", hardware_);
  v("VICSoftInt", soft_);
  v("VICIntSelect", select_);
  v("VICIntEnable", enable_);
  v("VICProtection", protection_, atMost(1, "VICProtection bits the register does not have"));
  v("VICDefVectAddr", defVectAddr_);
  v("VICVectAddr", vectAddr_);
  v("VICVectCntl", vectCntl_,
    bitsIn(kVectEnable | kVectChannelMask, "VICVectCntl bits the register does not have"));
  v("in service", inService_);
  v("in service depth", inServiceDepth_);
}

void Vic::save(StateWriter& w) const { saveFields(w, *this); }

void Vic::load(StateReader& r) {
  loadFields(r, *this);
  loaded(r);
}

// nIRQ and nFIQ follow from the rest; the board reads them after a load.
void Vic::loaded(const StateReader& r) {
  if (inServiceDepth_ > inService_.size()) throw StateError("the state's VIC section has too deep a nesting");
  // Each acknowledgement is of a higher priority than the one it interrupted.
  for (unsigned i = 0; i < inServiceDepth_; ++i) {
    r.require(inService_[i] <= kDefaultLevel && (i == 0 || inService_[i] < inService_[i - 1]),
              "priority levels in service that no acknowledgements give");
  }
  irqOut_ = requestingLevel().has_value();
  fiqOut_ = fiqStatus() != 0;
}

uint32_t Vic::irqStatus() const { return rawStatus() & enable_ & ~select_; }
uint32_t Vic::fiqStatus() const { return rawStatus() & enable_ & select_; }

// The lowest matching slot wins if several name the same channel. A control word of 0x26 is
// enabled (0x20) and selects channel 6.
unsigned Vic::levelOf(unsigned channel) const {
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    const uint32_t cntl = vectCntl_[slot];
    if ((cntl & kVectEnable) && (cntl & kVectChannelMask) == channel) return slot;
  }
  return kDefaultLevel;
}

unsigned Vic::ceiling() const {
  return inServiceDepth_ ? inService_[inServiceDepth_ - 1] : kNothingInService;
}

// Scans the enabled IRQ channels for the smallest level strictly below the ceiling. With level 5
// in service, a channel at level 3 may request but another at level 5 may not. With nothing in
// service the ceiling is 17, so even the default level 16 gets through.
std::optional<unsigned> Vic::requestingLevel() const {
  const uint32_t pending = irqStatus();
  std::optional<unsigned> best;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if (!((pending >> ch) & 1)) continue;
    const unsigned level = levelOf(ch);
    if (level < ceiling() && (!best || level < *best)) best = level;
  }
  return best;
}

uint32_t Vic::vectorOf(unsigned level) const { return level < kSlots ? vectAddr_[level] : defVectAddr_; }

void Vic::setLevel(unsigned channel, bool asserted) {
  // Shifting a 32-bit value by 32 or more is undefined, so channels out of range are dropped
  // first.
  if (channel >= kChannels) return;
  const uint32_t bit = 1u << channel;
  const uint32_t before = hardware_;
  hardware_ = asserted ? (hardware_ | bit) : (hardware_ & ~bit);
  if (hardware_ != before) changed();
}

void Vic::changed() {
  const bool irqNow = requestingLevel().has_value();
  const bool fiqNow = fiqStatus() != 0;
  if (irqNow == irqOut_ && fiqNow == fiqOut_) return;
  // Stored before onChange runs, so a callback that asks irq() or fiq() sees the new state.
  irqOut_ = irqNow;
  fiqOut_ = fiqNow;
  if (trace_.on(TraceCat::Vic)) {
    char line[96];
    std::snprintf(line, sizeof line, "VIC nIRQ %s nFIQ %s (raw %08X enabled %08X)",
                  irqNow ? "active" : "idle", fiqNow ? "active" : "idle", rawStatus(), enable_);
    trace_.log(TraceCat::Vic, line);
  }
  if (onChange) onChange();
}

// The read of VICVectAddr that the IRQ vector makes: the handler of the
// highest-priority request, which from now on is in service.
uint32_t Vic::acknowledge() {
  const std::optional<unsigned> level = requestingLevel();
  // A read with nothing requesting (spurious) still enters the default level,
  // so that the handler's end-of-interrupt write stays paired with it.
  const unsigned acked = level.value_or(kDefaultLevel);
  // Only a level below the ceiling is pushed, which keeps the stack strictly falling and within
  // its 17 entries.
  if (acked < ceiling() && inServiceDepth_ < inService_.size()) inService_[inServiceDepth_++] = acked;
  if (trace_.on(TraceCat::Vic)) {
    char line[64];
    std::snprintf(line, sizeof line, "VIC acknowledge level %u -> %08X", acked, vectorOf(acked));
    trace_.log(TraceCat::Vic, line);
  }
  const uint32_t vector = vectorOf(acked);
  // The pushed level is now the ceiling and the other requests are no more urgent, so nIRQ goes
  // idle until a higher priority arrives or the interrupt ends.
  changed();
  return vector;
}

// Drops the innermost level, and does nothing to an empty stack. A source that is still asserted
// requests again at once through changed().
void Vic::endOfInterrupt() {
  if (inServiceDepth_) --inServiceDepth_;
  if (trace_.on(TraceCat::Vic)) trace_.log(TraceCat::Vic, "VIC end of interrupt");
  changed();
}

uint32_t Vic::read(uint32_t offset, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  uint32_t value = 0;
  if (reg >= kVectAddr0 && reg < kVectAddr0 + 4 * kSlots) {
    value = vectAddr_[(reg - kVectAddr0) / 4];
  } else if (reg >= kVectCntl0 && reg < kVectCntl0 + 4 * kSlots) {
    value = vectCntl_[(reg - kVectCntl0) / 4];
  } else {
    switch (reg) {
      case kIrqStatus:
        value = irqStatus();
        break;
      case kFiqStatus:
        value = fiqStatus();
        break;
      case kRawIntr:
        value = rawStatus();
        break;
      case kIntSelect:
        value = select_;
        break;
      case kIntEnable:
        value = enable_;
        break;
      case kSoftInt:
        value = soft_;
        break;
      case kProtection:
        value = protection_;
        break;
      case kVectAddr:
        // This read has a side effect: each one acknowledges, whatever its size, including one
        // made by a debugger through the bus.
        value = acknowledge();
        break;
      case kDefVectAddr:
        value = defVectAddr_;
        break;
      default:
        trace_.unimplemented(name(), offset, false);
        return 0;
    }
  }
  return lanes::extract(value, offset, size);
}

void Vic::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  const uint32_t v = lanes::place(offset, value, size);
  if (reg >= kVectAddr0 && reg < kVectAddr0 + 4 * kSlots) {
    uint32_t& slot = vectAddr_[(reg - kVectAddr0) / 4];
    slot = lanes::merge(slot, offset, value, size);
  } else if (reg >= kVectCntl0 && reg < kVectCntl0 + 4 * kSlots) {
    uint32_t& cntl = vectCntl_[(reg - kVectCntl0) / 4];
    cntl = lanes::merge(cntl, offset, value, size) & (kVectEnable | kVectChannelMask);
  } else {
    switch (reg) {
      case kIntSelect:
        select_ = lanes::merge(select_, offset, value, size);
        break;
      case kIntEnable:
        // Ones set bits and zeros leave them alone; clearing goes through kIntEnClr. The soft
        // interrupt pair works the same way.
        enable_ |= v;
        break;
      case kIntEnClr:
        enable_ &= ~v;
        break;
      case kSoftInt:
        soft_ |= v;
        break;
      case kSoftIntClear:
        soft_ &= ~v;
        break;
      case kProtection:
        protection_ = v & 1;
        break;
      case kVectAddr:
        endOfInterrupt();
        // The written value is not used, and endOfInterrupt() has already called changed().
        return;
      case kDefVectAddr:
        defVectAddr_ = lanes::merge(defVectAddr_, offset, value, size);
        break;
      default:
        trace_.unimplemented(name(), offset, true);
        return;
    }
  }
  changed();
}

}  // namespace dorbo::sim
