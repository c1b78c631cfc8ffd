// Timer 0/1 of the LPC2220. The timer counter is never stepped: TC is computed
// from the virtual time since the last re-base, and only the next match is
// scheduled on the clock, so a day of idle virtual time costs nothing.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chip/SystemControl.h"
#include "core/Clock.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class Timer : public Device {
 public:
  // Offsets within the window (timer 0 at 0xE0004000).
  static constexpr uint32_t kIr = 0x00;
  static constexpr uint32_t kTcr = 0x04;
  static constexpr uint32_t kTc = 0x08;
  static constexpr uint32_t kPr = 0x0C;
  static constexpr uint32_t kPc = 0x10;
  static constexpr uint32_t kMcr = 0x14;
  static constexpr uint32_t kMr0 = 0x18;  // MR0..MR3, 4 bytes apart
  static constexpr uint32_t kCcr = 0x28;
  static constexpr uint32_t kCr0 = 0x2C;  // CR0..CR3
  static constexpr uint32_t kEmr = 0x3C;
  static constexpr uint32_t kCtcr = 0x70;

  static constexpr uint32_t kTcrEnable = 1u << 0;
  static constexpr uint32_t kTcrReset = 1u << 1;
  static constexpr unsigned kMatches = 4;
  // MCR: three bits per match register: interrupt, reset, stop.
  static constexpr uint32_t kMcrInterrupt = 1u << 0;
  static constexpr uint32_t kMcrReset = 1u << 1;
  static constexpr uint32_t kMcrStop = 1u << 2;

  Timer(Clock& clock, Trace& trace, SystemControl& sysctl, IrqSink& irq, unsigned channel);

  std::string_view name() const override { return name_; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  uint32_t tc() const;
  uint32_t pc() const;
  uint32_t ir() const { return ir_; }
  bool running() const { return (tcr_ & kTcrEnable) && !(tcr_ & kTcrReset); }

 private:
  // Counting state: total prescaler ticks (pclk cycles) since base, as one
  // number: position = TC * (PR + 1) + PC.
  uint64_t position() const;
  void setPosition(uint64_t pos);
  void rebase();
  void reschedule();
  void onMatch();
  void updateIrq();

  Clock& clock_;
  Trace& trace_;
  SystemControl& sysctl_;
  IrqSink& irq_;
  unsigned channel_;
  std::string name_;

  uint32_t ir_ = 0;
  uint32_t tcr_ = 0;
  uint32_t pr_ = 0;
  uint32_t mcr_ = 0;
  std::array<uint32_t, kMatches> mr_{};
  uint32_t ctcr_ = 0;
  uint32_t emr_ = 0;
  uint32_t ccr_ = 0;

  // TC/PC at baseTime_, counting at baseHz_ when running.
  uint32_t baseTc_ = 0;
  uint32_t basePc_ = 0;
  Time baseTime_ = 0;
  uint64_t baseHz_ = 0;
  uint64_t baseCycle_ = 0;  // pclk cycles at baseTime_ (cyclesAt(baseTime_, baseHz_))
  std::optional<Clock::EventId> event_;
};

}  // namespace dorbo::sim
