// Timer 0/1 of the LPC2220. The timer counter is never stepped: TC and PC are
// computed from the peripheral-clock cycles since the last re-base, and only
// the next match is scheduled on the clock, so a day of idle virtual time
// costs nothing. A pclk change re-bases the count at that instant.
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
  static constexpr uint32_t kMr1 = kMr0 + 4;
  // Capture, external match and counter control (0x28 and up) are not modelled.

  static constexpr uint32_t kTcrEnable = 1u << 0;
  static constexpr uint32_t kTcrReset = 1u << 1;
  static constexpr unsigned kMatches = 4;
  static constexpr uint32_t kTcrMask = kTcrEnable | kTcrReset;
  // MCR: three bits per match register: interrupt, reset, stop.
  static constexpr unsigned kMcrBitsPerMatch = 3;
  static constexpr uint32_t kMcrInterrupt = 1u << 0;
  static constexpr uint32_t kMcrReset = 1u << 1;
  static constexpr uint32_t kMcrStop = 1u << 2;
  static constexpr uint32_t kMcrMask = 0xFFF;
  // `name` in traces and states; it interrupts on VIC channel `channel`.
  Timer(Clock& clock, Trace& trace, SystemControl& sysctl, IrqSink& irq, std::string_view name,
        unsigned channel);

  std::string_view name() const override { return name_; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  // The block's state, in order (core/StateFields.h).
  template <class V>
  void fields(V& v);
  // A running counter (TC) holds until the prescaler next wraps, the
  // prescale counter (PC) only until the next pclk edge; the rest read pure.
  ReadEffect readEffect(uint32_t offset, uint32_t value, Time now) const override;

  uint32_t tc() const { return now().tc; }
  uint32_t pc() const { return now().pc; }
  uint32_t ir() const { return ir_; }
  bool running() const { return (tcr_ & kTcrEnable) && !(tcr_ & kTcrReset); }
  // When the next match action is due (nullopt: none scheduled).
  std::optional<Time> nextMatchTime() const { return eventAt_; }

 private:
  struct Count {
    uint32_t tc, pc;
  };
  Count now() const;
  uint64_t stepsSinceBase() const;  // TC changes since the base (0 when stopped)
  uint64_t cyclesPerStep() const { return uint64_t{pr_} + 1; }
  uint32_t matchControl(unsigned n) const { return (mcr_ >> (kMcrBitsPerMatch * n)) & 7; }
  // Fixes the current count as the new base (at now, at the current pclk).
  void rebase();
  void rebaseTo(Count c);
  void reschedule();
  // When the next match action is due from the count and the settings as they are.
  std::optional<Time> dueTime() const;
  void onEvent();
  void match(uint32_t tc);
  void updateIrq();
  void loaded(const StateReader& r);  // what follows from the fields, and the checks between them
  // Count steps (TC changes) from the base until TC next becomes `value`.
  uint64_t stepsUntilTc(uint32_t value) const;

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

  // The count at base time; counting from there at baseHz_ when enabled.
  Count base_{0, 0};
  uint64_t baseHz_ = 0;
  uint64_t baseCycle_ = 0;  // cyclesAt(base time, baseHz_)
  // A reset on match holds TC at the match value for one prescale period,
  // then it becomes 0: that step is the next event while this is set.
  bool zeroPending_ = false;
  std::optional<Clock::EventId> event_;
  std::optional<Time> eventAt_;
};

}  // namespace dorbo::sim
