// A memory-mapped block of the board: one class per hardware block, reached by
// register offset within its window, saving and loading its state as a
// Stateful. Devices know nothing of the CPU.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Clock.h"
#include "core/State.h"

namespace dorbo::sim {

// Pure reads change nothing and read the same until the next clock event, or
// only until `holdsUntil` when that is set; any other read is an effect.
struct ReadEffect {
  bool pure;
  std::optional<Time> holdsUntil;
};
constexpr ReadEffect kPureRead{true, std::nullopt};
constexpr ReadEffect kEffectRead{false, std::nullopt};

class Device : public Stateful {
 public:
  virtual ~Device() = default;
  virtual std::string_view name() const = 0;
  // size is 1, 2 or 4; offset is relative to the start of the device's window.
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // Power-on and reset-pin state.
  virtual void reset() {}

  // What a CPU read of the register at `offset` that gave `value` (at `now`)
  // did, as skipping idle loops sees it. A block that does not say has effects.
  virtual ReadEffect readEffect(uint32_t /*offset*/, uint32_t /*value*/, Time /*now*/) const {
    return kEffectRead;
  }
};

// The input side of the interrupt controller: a device drives its channel's level.
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void setLevel(unsigned channel, bool asserted) = 0;
};

}  // namespace dorbo::sim
