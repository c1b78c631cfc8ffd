// What the handheld's memory costs the core, in cclk cycles: code and
// literals in on-chip RAM (and the boot block) one cycle a read, in the
// external banks what the memory controller's BCFG settings make an access of
// the bank's width; a device access on an external bank the controller's
// bus cycles, one on the VPB the bridge's.
#pragma once
#include <cstdint>
#include <optional>

#include "chip/MemoryController.h"
#include "chip/SystemControl.h"
#include "cpu/CycleModel.h"

namespace dorbo::sim {

class BoardTiming : public cycles::MemoryTiming {
 public:
  // A VPB transfer takes an address and a data phase of pclk each.
  static constexpr unsigned kVpbPclks = 2;

  // `aliasBase`: what the boot alias at 0 shows (the board's, kept current).
  BoardTiming(const MemoryController& emc, const SystemControl& scb, const std::optional<uint32_t>& aliasBase)
      : emc_(emc), scb_(scb), aliasBase_(aliasBase) {}

  unsigned readCycles(uint32_t address, unsigned bytes) const override;
  unsigned deviceCycles(uint32_t address, unsigned bytes, bool write) const override;
  uint64_t changes() const override { return emc_.changes(); }

 private:
  const MemoryController& emc_;
  const SystemControl& scb_;
  const std::optional<uint32_t>& aliasBase_;
};

}  // namespace dorbo::sim
