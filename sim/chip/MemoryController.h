// External memory controller: the bank configuration registers BCFG0-3.
// Stored and readable; the board may look at a bank's bus width.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "core/Device.h"
#include "core/StateFields.h"
#include "core/Trace.h"

namespace dorbo::sim {

class MemoryController : public Device {
 public:
  // Offsets within the window at 0xFFE00000.
  static constexpr uint32_t kBcfg0 = 0x00;
  static constexpr unsigned kBanks = 4;
  static constexpr uint32_t kWidthShift = 28;  // MW: 0 = 8, 1 = 16, 2 = 32 bit
  static constexpr uint32_t kWidthMask = 3u << kWidthShift;
  static constexpr uint32_t kIdcyMask = 0xF;  // bits 3:0
  static constexpr unsigned kWst1Shift = 5;   // bits 9:5
  static constexpr unsigned kWst2Shift = 11;  // bits 15:11
  static constexpr uint32_t kWaitMask = 0x1F;
  // IDCY, WST1, RBLE, WST2, WP, BM and MW; the bus and write-protect error
  // flags (bits 24, 25) are not modelled.
  static constexpr uint32_t kWritableMask = 0x3C00FFEF;
  // Reset values: the slowest timing everywhere; bank 0 as wide as the
  // boot pins of this board strap it (16 bits), banks 1 to 3 per the manual.
  static constexpr std::array<uint32_t, 4> kResetValues = {0x1000FBEF, 0x2000FBEF, 0x1000FBEF, 0x0000FBEF};

  explicit MemoryController(Trace& trace);

  std::string_view name() const override { return "EMC"; }
  ReadEffect readEffect(uint32_t, uint32_t, Time) const override { return kPureRead; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override { saveFields(w, *this); }
  void load(StateReader& r) override {
    ++changes_;
    loadFields(r, *this);
  }
  template <class V>
  void fields(V& v) {
    v("BCFG", bcfg_, bitsIn(kWritableMask, "BCFG bits the registers do not have"));
  }

  uint32_t bcfg(unsigned bank) const;
  unsigned busWidthBits(unsigned bank) const;  // 8, 16 or 32
  // The bus cycles (cclk) of one access of the bank's width, as the bank's
  // timing fields set them: a read WST1 + 3, a write WST2 + 3 (address
  // set-up, WST2 + 1 with the strobes low, one with them high), and the idle
  // cycles IDCY + 1 kept before an access that follows one to another bank.
  unsigned readCycles(unsigned bank) const;
  unsigned writeCycles(unsigned bank) const;
  unsigned idleCycles(unsigned bank) const;
  // The cycles of an access of `bytes` from another bank's code: the idle
  // cycles, then as many accesses of the bank's width as the bytes take.
  unsigned accessCycles(unsigned bank, unsigned bytes, bool write) const;
  // An instruction fetch of `bytes` from the bank (no idle cycles: code
  // stays in its bank).
  unsigned fetchCycles(unsigned bank, unsigned bytes) const;
  // Goes up with every write of a BCFG register, reset and load: the timing
  // may have changed.
  uint64_t changes() const { return changes_; }

 private:
  Trace& trace_;
  std::array<uint32_t, kBanks> bcfg_{};
  uint64_t changes_ = 0;
};

}  // namespace dorbo::sim
