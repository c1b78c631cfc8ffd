// A memory-mapped block of the board: one class per hardware block, reached by
// register offset within its window, saving and loading its state as a
// Stateful. Devices know nothing of the CPU.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/State.h"

namespace dorbo::sim {

class Device : public Stateful {
 public:
  virtual ~Device() = default;
  virtual std::string_view name() const = 0;
  // size is 1, 2 or 4; offset is relative to the start of the device's window.
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // Power-on and reset-pin state.
  virtual void reset() {}
};

// The input side of the interrupt controller: a device drives its channel's level.
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void setLevel(unsigned channel, bool asserted) = 0;
};

}  // namespace dorbo::sim
