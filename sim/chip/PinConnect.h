// Pin connect block: which function each pin has. Only stored; the models do
// not reroute signals by it.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "core/Device.h"
#include "core/StateFields.h"
#include "core/Trace.h"

namespace dorbo::sim {

class PinConnect : public Device {
 public:
  // Offsets within the window at 0xE002C000.
  static constexpr uint32_t kPinsel0 = 0x00;
  static constexpr uint32_t kPinsel1 = 0x04;
  static constexpr uint32_t kPinsel2 = 0x14;
  // On the chip PINSEL2 comes out of reset as the boot pins dictate; here it
  // reads 0 until the start-up code writes it (nothing routes by it).

  explicit PinConnect(Trace& trace);

  std::string_view name() const override { return "PINSEL"; }
  ReadEffect readEffect(uint32_t, uint32_t, Time) const override { return kPureRead; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override { saveFields(w, *this); }
  void load(StateReader& r) override { loadFields(r, *this); }
  template <class V>
  void fields(V& v) {
    v("PINSEL", pinsel_);
  }

  uint32_t pinsel(unsigned i) const;  // PINSEL0, 1, 2

 private:
  Trace& trace_;
  std::array<uint32_t, 3> pinsel_{};
};

}  // namespace dorbo::sim
