/*
 * Keeps one direction and one output latch per port and lets two register windows act on them.
 * Each window splits an offset into port and register, asks drivenBy whether it may write the
 * port, and passes the access to GpioPorts::write, which applies the byte lanes and the mask.
 * Reads skip that question, so a window also shows a port it does not drive. Pin levels are not
 * stored but worked out at each read from latch, direction and outside inputs.
 */
#include "chip/Gpio.h"

#include <string>

#include "chip/Lanes.h"

namespace dorbo::sim {

namespace {
constexpr uint32_t kAllPulledUp = 0xFFFFFFFF;

// A window's register offset (within its port's block, already checked)
// as the port register it writes.
template <typename Window>
GpioPorts::Register portRegister(uint32_t reg) {
  // Dir is the fallback, so other offsets must be ruled out first: the legacy block has just these
  // four words, and FastGpio::write turns away unknown offsets and handles kMask itself.
  if (reg == Window::kPin) return GpioPorts::Register::Pin;
  if (reg == Window::kSet) return GpioPorts::Register::Set;
  if (reg == Window::kClr) return GpioPorts::Register::Clr;
  return GpioPorts::Register::Dir;
}
}  // namespace

// --- the pins ----------------------------------------------------------------

uint32_t GpioPorts::pins(unsigned port) const {
  const uint32_t external = inputs ? inputs(port, *this) : kAllPulledUp;
  // With direction 0x0F, latch 0x05 and outside levels 0xF3 the port reads 0xF5. An input pin
  // keeps its latch bit unseen until it is turned into an output.
  return (latch_[port] & dir_[port]) | (external & ~dir_[port]);
}

void GpioPorts::reset() {
  dir_.fill(0);
  latch_.fill(0);
}

void GpioPorts::write(unsigned port, Register r, uint32_t offset, uint32_t value, unsigned size,
                      uint32_t masked) {
  // The bits this access may change: its lane, less the masked pins.
  const uint32_t writable = lanes::mask(offset, size) & ~masked;
  // Byte 0x81 written at offset 1 with pin 15 masked: writable is 0x7F00 and bits is 0x0100, so
  // bit 15 stays as it was.
  const uint32_t bits = lanes::place(offset, value, size) & writable;
  switch (r) {
    case Register::Pin:
      // Replaces every writable bit, zeros included; Set and Clr act on the ones alone.
      latch_[port] = (latch_[port] & ~writable) | bits;
      break;
    case Register::Set:
      latch_[port] |= bits;
      break;
    case Register::Clr:
      latch_[port] &= ~bits;
      break;
    case Register::Dir:  // the mask does not cover the direction
      dir_[port] = lanes::merge(dir_[port], offset, value, size);
      break;
  }
}

bool GpioPorts::isFast(unsigned port) const {
  return port < kFastPorts && (!fastSelected || fastSelected(port));
}

bool GpioPorts::drivenBy(unsigned port, bool fastWindow) const {
  // Without a selector both windows may write ports 0 and 1, though isFast names them fast; ports
  // 2 and 3 remain legacy only. With one, exactly one window drives a port.
  if (!fastSelected) return fastWindow ? port < kFastPorts : true;
  return fastWindow == isFast(port);
}

// --- legacy registers ----------------------------------------------------------

LegacyGpio::LegacyGpio(GpioPorts& ports, Trace& trace) : ports_(ports), trace_(trace) {}

uint32_t LegacyGpio::read(uint32_t offset, unsigned size) {
  const unsigned port = offset / kPortStride;
  const uint32_t reg = lanes::wordOffset(offset & kPortReg);
  if (port >= GpioPorts::kPorts || reg == kClr) {  // IOxCLR is write-only
    trace_.unimplemented(name(), offset, false);
    return 0;
  }
  // IOxCLR was turned away above, so what is neither pin nor set is the direction.
  const uint32_t value = reg == kPin   ? ports_.pins(port)
                         : reg == kSet ? ports_.latch(port)
                                       : ports_.dir(port);
  return lanes::extract(value, offset, size);
}

void LegacyGpio::write(uint32_t offset, uint32_t value, unsigned size) {
  const unsigned port = offset / kPortStride;
  const uint32_t reg = lanes::wordOffset(offset & kPortReg);
  if (port >= GpioPorts::kPorts) {
    trace_.unimplemented(name(), offset, true);
    return;
  }
  if (!ports_.drivenBy(port, false)) {
    trace_.log(TraceCat::Unimpl,
               "IO" + std::to_string(port) + " write ignored: SCS gives the port to the fast registers");
    return;
  }
  ports_.write(port, portRegister<LegacyGpio>(reg), offset, value, size, 0);
}

// --- fast registers --------------------------------------------------------------

FastGpio::FastGpio(GpioPorts& ports, Trace& trace) : ports_(ports), trace_(trace) {}

void FastGpio::reset() { mask_.fill(0); }

uint32_t FastGpio::read(uint32_t offset, unsigned size) {
  const unsigned port = offset / kPortStride;
  const uint32_t reg = lanes::wordOffset(offset & kPortReg);
  uint32_t value = 0;
  if (port < GpioPorts::kFastPorts) {
    switch (reg) {
      case kDir:
        value = ports_.dir(port);
        break;
      case kMask:
        value = mask_[port];
        break;
      case kPin:
        value = ports_.pins(port) & ~mask_[port];
        break;
      case kSet:
        value = ports_.latch(port);
        break;
      default:
        trace_.unimplemented(name(), offset, false);
        return 0;  // FIOxCLR is write-only
    }
  } else {
    trace_.unimplemented(name(), offset, false);
    return 0;
  }
  return lanes::extract(value, offset, size);
}

void FastGpio::write(uint32_t offset, uint32_t value, unsigned size) {
  const unsigned port = offset / kPortStride;
  const uint32_t reg = lanes::wordOffset(offset & kPortReg);
  const bool known = port < GpioPorts::kFastPorts &&
                     (reg == kDir || reg == kMask || reg == kPin || reg == kSet || reg == kClr);
  if (!known) {
    trace_.unimplemented(name(), offset, true);
    return;
  }
  // Handled before the drivenBy test: the mask belongs to this window alone, so it can be set up
  // while the legacy registers still drive the port.
  if (reg == kMask) {
    mask_[port] = lanes::merge(mask_[port], offset, value, size);
    return;
  }
  if (!ports_.drivenBy(port, true)) {
    trace_.log(TraceCat::Unimpl,
               "FIO" + std::to_string(port) + " write ignored: SCS leaves the port on the legacy registers");
    return;
  }
  ports_.write(port, portRegister<FastGpio>(reg), offset, value, size, mask_[port]);
}

}  // namespace dorbo::sim
