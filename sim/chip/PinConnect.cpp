/*
 * Keeps three pin function words whose offsets are not contiguous, so read and write first look
 * the word-aligned offset up in a table and trace the access when it is not there.
 */
#include "chip/PinConnect.h"

#include "chip/Lanes.h"

namespace dorbo::sim {

namespace {
// The position in this table is the index into pinsel_, so the order matters: offset 0x16 rounds
// to 0x14 and selects entry 2, upper halfword.
constexpr uint32_t kOffsets[] = {PinConnect::kPinsel0, PinConnect::kPinsel1, PinConnect::kPinsel2};

// Index into pinsel_ of a register offset; -1 when there is none.
int indexOf(uint32_t reg) {
  for (unsigned i = 0; i < std::size(kOffsets); ++i) {
    if (kOffsets[i] == reg) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

PinConnect::PinConnect(Trace& trace) : trace_(trace) {}

void PinConnect::reset() { pinsel_.fill(0); }

uint32_t PinConnect::pinsel(unsigned i) const { return i < pinsel_.size() ? pinsel_[i] : 0; }

uint32_t PinConnect::read(uint32_t offset, unsigned size) {
  const int i = indexOf(lanes::wordOffset(offset));
  if (i < 0) {
    trace_.unimplemented(name(), offset, false);
    return 0;
  }
  return lanes::extract(pinsel_[i], offset, size);
}

void PinConnect::write(uint32_t offset, uint32_t value, unsigned size) {
  const int i = indexOf(lanes::wordOffset(offset));
  if (i < 0) {
    trace_.unimplemented(name(), offset, true);
    return;
  }
  pinsel_[i] = lanes::merge(pinsel_[i], offset, value, size);
}

}  // namespace dorbo::sim
