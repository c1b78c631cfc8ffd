#include "chip/MemoryController.h"

#include "chip/Lanes.h"

namespace dorbo::sim {

namespace {
constexpr unsigned kWidthBits[] = {8, 16, 32, 32};  // MW 3 is reserved; taken as 32
}

MemoryController::MemoryController(Trace& trace) : trace_(trace) { reset(); }

void MemoryController::reset() {
  bcfg_ = kResetValues;
  ++changes_;
}

uint32_t MemoryController::bcfg(unsigned bank) const { return bank < kBanks ? bcfg_[bank] : 0; }

// Bank 0 after reset holds 0x1000FBEF, whose width field is 1, giving 16. A bank out of range
// reads as 0 through bcfg() and so counts as 8 bits wide.
unsigned MemoryController::busWidthBits(unsigned bank) const {
  return kWidthBits[(bcfg(bank) & kWidthMask) >> kWidthShift];
}

unsigned MemoryController::readCycles(unsigned bank) const {
  constexpr unsigned kReadBase = 3;
  return ((bcfg(bank) >> kWst1Shift) & kWaitMask) + kReadBase;
}

unsigned MemoryController::writeCycles(unsigned bank) const {
  constexpr unsigned kWriteBase = 3;
  return ((bcfg(bank) >> kWst2Shift) & kWaitMask) + kWriteBase;
}

unsigned MemoryController::idleCycles(unsigned bank) const { return (bcfg(bank) & kIdcyMask) + 1; }

unsigned MemoryController::accessCycles(unsigned bank, unsigned bytes, bool write) const {
  const unsigned widthBytes = busWidthBits(bank) / 8;
  const unsigned accesses = (bytes + widthBytes - 1) / widthBytes;
  return idleCycles(bank) + accesses * (write ? writeCycles(bank) : readCycles(bank));
}

unsigned MemoryController::fetchCycles(unsigned bank, unsigned bytes) const {
  const unsigned widthBytes = busWidthBits(bank) / 8;
  return (bytes + widthBytes - 1) / widthBytes * readCycles(bank);
}

uint32_t MemoryController::read(uint32_t offset, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  if (reg >= kBcfg0 + 4 * kBanks) {
    trace_.unimplemented(name(), offset, false);
    return 0;
  }
  return lanes::extract(bcfg_[(reg - kBcfg0) / 4], offset, size);
}

void MemoryController::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  if (reg >= kBcfg0 + 4 * kBanks) {
    trace_.unimplemented(name(), offset, true);
    return;
  }
  uint32_t& bcfg = bcfg_[(reg - kBcfg0) / 4];
  bcfg = lanes::merge(bcfg, offset, value, size) & kWritableMask;
  ++changes_;
}

}  // namespace dorbo::sim
