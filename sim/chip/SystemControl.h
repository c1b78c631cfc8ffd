// System control block of the LPC2220: the PLL with its feed sequence and lock
// time, the VPB divider, the fast-GPIO select, the memory map control and the
// power control's idle mode (the board stops the core until an interrupt).
// Every clock of the chip is derived from here, so clock users register to be
// told when cclk or pclk change and re-base their counters exactly then.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class SystemControl : public Device {
 public:
  // Register offsets within the window at 0xE01FC000.
  static constexpr uint32_t kMemMap = 0x040;
  static constexpr uint32_t kPllCon = 0x080;
  static constexpr uint32_t kPllCfg = 0x084;
  static constexpr uint32_t kPllStat = 0x088;
  static constexpr uint32_t kPllFeed = 0x08C;
  static constexpr uint32_t kPcon = 0x0C0;
  static constexpr uint32_t kVpbDiv = 0x100;
  static constexpr uint32_t kScs = 0x1A0;

  static constexpr uint32_t kPllEnable = 1u << 0;   // PLLE
  static constexpr uint32_t kPllConnect = 1u << 1;  // PLLC
  static constexpr uint32_t kPllLock = 1u << 10;    // PLLSTAT PLOCK
  static constexpr uint32_t kMselMask = 0x1F;
  static constexpr uint32_t kPselMask = 0x60;
  static constexpr uint32_t kFeed1 = 0xAA;
  static constexpr uint32_t kFeed2 = 0x55;
  static constexpr uint32_t kPllStatPlle = 1u << 8;
  static constexpr uint32_t kPllStatPllc = 1u << 9;
  static constexpr uint32_t kPconIdle = 1u << 0;       // IDL: the core clock stops until an interrupt
  static constexpr uint32_t kPconPowerDown = 1u << 1;  // PD: wakes on an external interrupt only
  static constexpr uint32_t kVpbDivMask = 3;
  static constexpr uint32_t kVpbDivReserved = 3;  // writing it keeps the old divider
  static constexpr uint32_t kScsGpio0m = 1u << 0;
  static constexpr uint32_t kScsGpio1m = 1u << 1;
  static constexpr uint32_t kScsMask = kScsGpio0m | kScsGpio1m;
  static constexpr uint32_t kMemMapMask = 3;
  static constexpr uint32_t kMemMapBootLoader = 0;
  static constexpr uint32_t kMemMapUserRam = 2;
  // The boot loader is not emulated: the board comes out of reset as the boot
  // loader leaves a part strapped to boot from external bank 0.
  static constexpr uint32_t kMemMapExternal = 3;
  static constexpr uint32_t kBootBlock = 0x7FFFE000;
  static constexpr uint32_t kRamBase = 0x40000000;
  static constexpr uint32_t kExternalBank0 = 0x80000000;
  static constexpr uint32_t kVectorAliasSize = 0x40;  // the first 64 bytes

  // Virtual time from enabling the PLL (feed that makes PLLE effective) until
  // PLOCK reads 1. Real parts lock within a few hundred microseconds; this
  // figure is a fixed, documented choice so runs stay deterministic.
  static constexpr Time kPllLockTime = 100 * kPsPerUs;

  SystemControl(Clock& clock, Trace& trace, uint64_t crystalHz = 10'000'000);

  std::string_view name() const override { return "SCB"; }
  ReadEffect readEffect(uint32_t, uint32_t, Time) const override { return kPureRead; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  // The block's state, in order (core/StateFields.h).
  template <class V>
  void fields(V& v);

  uint64_t crystalHz() const { return crystalHz_; }
  uint64_t cclkHz() const;             // crystal until the PLL is connected, then M x crystal
  uint64_t pclkHz() const;             // cclk / 4, 1 or 2 by VPBDIV (reset value 0 = /4)
  bool fastGpio(unsigned port) const;  // SCS GPIO0M / GPIO1M
  uint32_t memMap() const { return memMap_; }
  // Where the 64 bytes at address 0 come from under the current MEMMAP;
  // nullopt for the reserved user-flash mode of a part without flash.
  std::optional<uint32_t> vectorAliasBase() const;
  bool pllLocked() const;
  bool pllConnected() const;  // the core runs from the PLL

  // The two feed writes must be consecutive VPB cycles: the board reports
  // every access to another VPB peripheral here, which breaks an open feed.
  void vpbAccessElsewhere() { feedOpened_ = false; }

  // Called after cclk or pclk changed (the new rates are in effect by then).
  void onClockChange(std::function<void()> cb);
  // Called after MEMMAP changed, so the board can re-point the vector alias.
  void onMemMapChange(std::function<void()> cb);

  // Idle mode: set by a write of IDL to PCON, which the board is told of so
  // that the core stops there; the board ends it (the bit reads 0 again)
  // when an interrupt request wakes the core.
  bool idle() const { return pcon_ & kPconIdle; }
  void wake() { pcon_ &= ~kPconIdle; }
  std::function<void()> onIdle;

 private:
  struct Rates {
    uint64_t cclk, pclk;
    bool operator==(const Rates&) const = default;
  };
  Rates rates() const { return {cclkHz(), pclkHz()}; }
  void feed(uint32_t value);
  void applyFeed();
  void notifyIfChanged(Rates before);
  void setMemMap(uint32_t value);
  void onLock();
  uint32_t pllStat() const;
  void loaded(const StateReader& r);  // the checks between the fields

  Clock& clock_;
  Trace& trace_;
  uint64_t crystalHz_;
  std::vector<std::function<void()>> listeners_;
  std::vector<std::function<void()>> memMapListeners_;

  // Written values, and what the last valid feed made effective.
  uint32_t pllConWritten_ = 0;
  uint32_t pllCfgWritten_ = 0;
  uint32_t pllConActive_ = 0;
  uint32_t pllCfgActive_ = 0;
  bool feedOpened_ = false;  // 0xAA seen as the last access to the block
  bool locked_ = false;
  std::optional<Clock::EventId> lockEvent_;
  uint32_t vpbDiv_ = 0;
  uint32_t scs_ = 0;
  uint32_t memMap_ = kMemMapExternal;
  uint32_t pcon_ = 0;
};

}  // namespace dorbo::sim
