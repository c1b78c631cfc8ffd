// The 10-bit ADC of the LPC2220. Conversions are not scheduled as events: the
// result registers are computed at the time they are read from the time the
// converter was started, its clock and the channels it cycles through.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "chip/SystemControl.h"
#include "core/Clock.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class Adc : public Device {
 public:
  // Offsets within the window at 0xE0034000.
  static constexpr uint32_t kAdcr = 0x00;
  static constexpr uint32_t kAdgdr = 0x04;
  static constexpr uint32_t kAdstat = 0x30;
  static constexpr uint32_t kAdinten = 0x0C;
  static constexpr uint32_t kAddr0 = 0x10;  // ADDR0..ADDR7, 4 bytes apart
  static constexpr unsigned kChannels = 8;

  static constexpr uint32_t kSelMask = 0xFF;
  static constexpr uint32_t kClkDivShift = 8;
  static constexpr uint32_t kClkDivMask = 0xFF << kClkDivShift;
  static constexpr uint32_t kBurst = 1u << 16;
  static constexpr uint32_t kClksShift = 17;  // CLKS: 11 clocks (10 bits) down to 4 clocks (3 bits)
  static constexpr uint32_t kClksMask = 7u << kClksShift;
  static constexpr uint32_t kPdn = 1u << 21;
  static constexpr uint32_t kStartShift = 24;
  static constexpr uint32_t kStartMask = 7u << kStartShift;
  static constexpr uint32_t kStartNow = 1u << kStartShift;
  static constexpr uint32_t kResultShift = 6;
  static constexpr uint32_t kResultMask = 0x3FFu << kResultShift;
  static constexpr uint32_t kOverrun = 1u << 30;
  static constexpr uint32_t kDone = 1u << 31;
  static constexpr uint16_t kMaxValue = 0x3FF;

  Adc(Clock& clock, Trace& trace, SystemControl& sysctl);

  std::string_view name() const override { return "ADC"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // Level on AIN`ch` as a 10-bit value; seen by conversions that start later.
  void setInput(unsigned ch, uint16_t v);
  Time conversionTime() const;  // one conversion at the current settings

 private:
  struct Result {
    uint32_t reg = 0;  // ADDRn as last computed
  };
  void catchUp();
  void restart();

  Clock& clock_;
  Trace& trace_;
  SystemControl& sysctl_;
  uint32_t adcr_ = 0x00000001;
  std::array<uint16_t, kChannels> input_{};
  std::array<uint32_t, kChannels> addr_{};
  uint32_t global_ = 0;
  Time startTime_ = 0;        // when the current burst / single conversion started
  uint64_t conversionsDone_ = 0;  // of the current run, already folded into addr_
  uint32_t inten_ = 0x100;
};

}  // namespace dorbo::sim
