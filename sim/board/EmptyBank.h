// An external memory bank with nothing fitted (bank 3 on this handheld). The
// memory controller still decodes its 16 MiB and drives the chip select, so
// an access completes instead of aborting; no chip drives the data bus, and
// the board's pull-ups make every read all ones. Writes go nowhere.
// Instruction fetches from here are not modelled: they abort.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/Device.h"

namespace dorbo::sim {

class EmptyBank : public Device {
 public:
  static constexpr uint32_t kFloatingBus = 0xFFFFFFFF;

  std::string_view name() const override { return "bank 3 (empty)"; }
  ReadEffect readEffect(uint32_t, uint32_t, Time) const override { return kPureRead; }
  uint32_t read(uint32_t, unsigned size) override {
    return size >= 4 ? kFloatingBus : kFloatingBus & ((1u << (8 * size)) - 1);
  }
  void write(uint32_t, uint32_t, unsigned) override {}
  void save(StateWriter&) const override {}
  void load(StateReader&) override {}
};

}  // namespace dorbo::sim
