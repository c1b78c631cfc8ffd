// A block of the chip that the board does not model (watchdog, PWM, I2C,
// SPI, RTC): its window exists, so accesses do not abort as they would at a
// reserved address, but each register touched is reported as unimplemented.
// Reads give 0, writes are dropped.
#pragma once
#include <string>
#include <string_view>

#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class Unmodelled : public Device {
 public:
  Unmodelled(std::string name, Trace& trace) : name_(std::move(name)), trace_(trace) {}
  std::string_view name() const override { return name_; }
  uint32_t read(uint32_t offset, unsigned) override {
    trace_.unimplemented(name_, offset, false);
    return 0;
  }
  void write(uint32_t offset, uint32_t, unsigned) override { trace_.unimplemented(name_, offset, true); }
  // Which registers were reported is the trace's, not the board's state.
  void save(StateWriter&) const override {}
  void load(StateReader&) override {}

 private:
  std::string name_;
  Trace& trace_;
};

}  // namespace dorbo::sim
