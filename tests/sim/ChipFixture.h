// Shared pieces of the block tests: one virtual clock with its trace, the
// system control block that every clock user needs, and an interrupt line
// recorder standing in for the VIC.
#pragma once
#include <array>
#include <cstdint>

#include "chip/SystemControl.h"
#include "core/Clock.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim::testing {

class IrqRecorder : public IrqSink {
 public:
  void setLevel(unsigned channel, bool asserted) override {
    if (level[channel] != asserted) ++edges;
    level[channel] = asserted;
  }
  std::array<bool, 32> level{};
  unsigned edges = 0;
};

struct ChipFixture {
  Clock clock;
  Trace trace{clock};
  SystemControl sysctl{clock, trace};

  void advance(Time dt) { clock.advanceTo(clock.now() + dt); }

  // What the start-up code does: PLL to M = 3 (30 MHz), connect after lock,
  // then the peripheral clock at half the core clock (15 MHz).
  void startClocks() {
    sysctl.write(SystemControl::kPllCfg, 0x62, 4);
    sysctl.write(SystemControl::kPllCon, SystemControl::kPllEnable, 4);
    feed();
    advance(SystemControl::kPllLockTime);
    sysctl.write(SystemControl::kPllCon, SystemControl::kPllEnable | SystemControl::kPllConnect, 4);
    feed();
    sysctl.write(SystemControl::kVpbDiv, 2, 1);
  }
  void feed() {
    sysctl.write(SystemControl::kPllFeed, SystemControl::kFeed1, 4);
    sysctl.write(SystemControl::kPllFeed, SystemControl::kFeed2, 4);
  }
};

constexpr uint64_t kPclk = 15'000'000;

}  // namespace dorbo::sim::testing
