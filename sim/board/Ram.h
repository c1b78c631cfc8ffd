// The LPC2220's 64 KiB of on-chip static RAM. Power-on leaves it holding
// garbage: a fixed pseudo-random pattern, the same on every power-on, so that
// only the firmware's own clearing makes it zero and runs stay repeatable.
#pragma once
#include <cstdint>
#include <vector>

#include "core/StateFields.h"

namespace dorbo::sim {

class Ram : public Stateful {
 public:
  explicit Ram(uint32_t size) : bytes_(size) { powerOn(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  void powerOn();
  void save(StateWriter& w) const override { saveFields(w, *this); }
  void load(StateReader& r) override { loadFields(r, *this); }
  template <class V>
  void fields(V& v) {
    v("bytes", bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace dorbo::sim
