// The 10-bit ADC of the LPC2220. Conversions are not scheduled as events: the
// result registers are computed at the time they are read from the time the
// converter was started, its clock and the channels it cycles through. A new
// input level is seen by every conversion that ends after it was set.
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
  static constexpr uint32_t kChnShift = 24;  // ADGDR: channel of the result
  static constexpr uint32_t kStatOverrunShift = 8;
  static constexpr uint32_t kStatAdint = 1u << 16;
  static constexpr unsigned kMaxClocks = 11;  // CLKS 0: 11 clocks, 10 bits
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
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  // The block's state, in order (core/StateFields.h).
  template <class V>
  void fields(V& v);

  // Level on AIN`ch` as a 10-bit value; seen by conversions that start later.
  void setInput(unsigned ch, uint16_t v);
  uint16_t input(unsigned ch) const { return input_[ch]; }
  Time conversionTime() const;  // one conversion at the current settings

 private:
  void catchUp();  // folds every conversion finished by now into the registers
  void restart();  // a new run from now at the current settings
  bool bursting() const;
  unsigned resultBits() const { return kMaxClocks - 1 - ((adcr_ & kClksMask) >> kClksShift); }
  uint64_t cyclesPerConversion() const;
  uint32_t quantised(unsigned ch) const;
  void fold(unsigned ch, uint64_t conversions);
  void loaded(const StateReader& r);  // the checks between the fields

  Clock& clock_;
  Trace& trace_;
  SystemControl& sysctl_;
  uint32_t adcr_ = 0x00000001;
  std::array<uint16_t, kChannels> input_{};
  std::array<uint32_t, kChannels> addr_{};
  uint32_t global_ = 0;
  // The current run: burst, or one software-started conversion.
  bool running_ = false;
  uint64_t runHz_ = 0;
  uint64_t runCycle_ = 0;                       // pclk cycle at which the run started
  uint64_t runCyclesPerConv_ = 1;               // at the run's settings
  std::array<unsigned, kChannels> sequence_{};  // the selected channels, lowest first
  unsigned sequenceLength_ = 0;
  uint64_t folded_ = 0;  // conversions of the run already in the registers
};

}  // namespace dorbo::sim
