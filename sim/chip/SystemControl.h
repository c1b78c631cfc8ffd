// System control block of the LPC2220: the PLL with its feed sequence and lock
// time, the VPB divider, the fast-GPIO select and the memory map control.
// Every clock of the chip is derived from here, so clock users register to be
// told when cclk or pclk change and re-base their counters exactly then.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class SystemControl : public Device {
 public:
  // Register offsets within the window at 0xE01FC000.
  static constexpr uint32_t kMamCr = 0x000;
  static constexpr uint32_t kMamTim = 0x004;
  static constexpr uint32_t kPllCon = 0x080;
  static constexpr uint32_t kPllCfg = 0x084;
  static constexpr uint32_t kPllStat = 0x088;
  static constexpr uint32_t kPllFeed = 0x08C;
  static constexpr uint32_t kPcon = 0x0C0;
  static constexpr uint32_t kPconp = 0x0C4;
  static constexpr uint32_t kVpbDiv = 0x100;
  static constexpr uint32_t kExtInt = 0x140;
  static constexpr uint32_t kExtWake = 0x144;
  static constexpr uint32_t kExtMode = 0x148;
  static constexpr uint32_t kExtPolar = 0x14C;
  static constexpr uint32_t kRsid = 0x180;
  static constexpr uint32_t kScs = 0x1A0;
  static constexpr uint32_t kMemMap = 0x040;

  static constexpr uint32_t kPllEnable = 1u << 0;    // PLLE
  static constexpr uint32_t kPllConnect = 1u << 1;   // PLLC
  static constexpr uint32_t kPllLock = 1u << 10;     // PLLSTAT PLOCK
  static constexpr uint32_t kMselMask = 0x1F;
  static constexpr uint32_t kPselMask = 0x60;
  static constexpr uint32_t kFeed1 = 0xAA;
  static constexpr uint32_t kFeed2 = 0x55;
  static constexpr uint32_t kScsGpio0m = 1u << 0;
  static constexpr uint32_t kScsGpio1m = 1u << 1;

  // Virtual time from enabling the PLL (feed that makes PLLE effective) until
  // PLOCK reads 1. Real parts lock within a few hundred microseconds; this
  // figure is a fixed, documented choice so runs stay deterministic.
  static constexpr Time kPllLockTime = 100 * kPsPerUs;

  SystemControl(Clock& clock, Trace& trace, uint64_t crystalHz = 10'000'000);

  std::string_view name() const override { return "SCB"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  uint64_t crystalHz() const { return crystalHz_; }
  uint64_t cclkHz() const;             // crystal until the PLL is connected, then M x crystal
  uint64_t pclkHz() const;             // cclk / 4, 1 or 2 by VPBDIV (reset value 0 = /4)
  bool fastGpio(unsigned port) const;  // SCS GPIO0M / GPIO1M
  uint32_t memMap() const { return memMap_; }
  bool pllLocked() const;

  // Called after cclk or pclk changed (old rates are gone by then).
  void onClockChange(std::function<void()> cb);

 private:
  void feed(uint8_t value);
  void applyFeed();
  void clocksMayHaveChanged(uint64_t oldCclk, uint64_t oldPclk);

  Clock& clock_;
  Trace& trace_;
  uint64_t crystalHz_;
  std::vector<std::function<void()>> listeners_;

  // Written values, and what the last valid feed made effective.
  uint32_t pllConWritten_ = 0;
  uint32_t pllCfgWritten_ = 0;
  uint32_t pllConActive_ = 0;
  uint32_t pllCfgActive_ = 0;
  uint8_t feedState_ = 0;            // 0: idle, 1: 0xAA seen
  Time lockAt_ = 0;                  // when PLOCK comes up (valid while PLLE is active)
  uint32_t vpbDiv_ = 0;
  uint32_t scs_ = 0;
  uint32_t memMap_ = 0;
  uint32_t mamCr_ = 0;
  uint32_t mamTim_ = 0x07;
  uint32_t pconp_ = 0;
};

}  // namespace dorbo::sim
