// General-purpose I/O of the LPC2220. One port state is shared by the legacy
// registers (IO0..IO3 on the VPB) and the fast registers (FIO0, FIO1 on the
// local bus); SCS decides which window drives ports 0 and 1.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/Device.h"
#include "core/StateFields.h"
#include "core/Trace.h"

namespace dorbo::sim {

class GpioPorts : public Stateful {
 public:
  static constexpr unsigned kPorts = 4;
  static constexpr unsigned kFastPorts = 2;

  uint32_t dir(unsigned port) const { return dir_[port]; }
  uint32_t latch(unsigned port) const { return latch_[port]; }
  // Outputs read their latch, inputs the external level.
  uint32_t pins(unsigned port) const;

  void setDir(unsigned port, uint32_t value) { dir_[port] = value; }
  void setLatch(unsigned port, uint32_t value) { latch_[port] = value; }
  void reset();
  void save(StateWriter& w) const override { saveFields(w, *this); }
  void load(StateReader& r) override { loadFields(r, *this); }
  template <class V>
  void fields(V& v) {
    v("IODIR", dir_);
    v("latches", latch_);
  }

  // The registers both windows have, and what a write to one does: `value`
  // of `size` bytes at byte `offset` within the register; pins set in
  // `masked` (FIOxMASK; none for the legacy window) keep their latch.
  enum class Register { Pin, Set, Clr, Dir };
  void write(unsigned port, Register r, uint32_t offset, uint32_t value, unsigned size, uint32_t masked);

  // The board supplies the levels of input pins (keypad sense lines); called
  // on every pin read. Unset: every input is pulled up (reads 1).
  std::function<uint32_t(unsigned port, const GpioPorts&)> inputs;
  // Whether the fast registers drive `port` (SCS GPIOxM). Unset: both windows
  // reach every port.
  std::function<bool(unsigned port)> fastSelected;

  // Which register window drives `port`: the fast one for ports 0 and 1 when
  // SCS selects it, the legacy one otherwise. Pin levels read through either.
  bool isFast(unsigned port) const;
  bool drivenBy(unsigned port, bool fastWindow) const;

 private:
  std::array<uint32_t, kPorts> dir_{};
  std::array<uint32_t, kPorts> latch_{};
};

// IOxPIN, IOxSET, IOxDIR, IOxCLR at 0xE0028000, 0x10 per port. Writing IOxPIN
// sets the output latch directly, as on the chip.
class LegacyGpio : public Device {
 public:
  static constexpr uint32_t kPin = 0x0;
  static constexpr uint32_t kSet = 0x4;
  static constexpr uint32_t kDir = 0x8;
  static constexpr uint32_t kClr = 0xC;
  static constexpr uint32_t kPortStride = 0x10;
  static constexpr uint32_t kPortReg = kPortStride - 1;

  LegacyGpio(GpioPorts& ports, Trace& trace);

  std::string_view name() const override { return "GPIO"; }
  ReadEffect readEffect(uint32_t, uint32_t, Time) const override { return kPureRead; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  // The latches and directions are the ports' state.
  void save(StateWriter&) const override {}
  void load(StateReader&) override {}

 private:
  GpioPorts& ports_;
  Trace& trace_;
};

// FIOxDIR, FIOxMASK, FIOxPIN, FIOxSET, FIOxCLR at 0x3FFFC000, 0x20 per port;
// byte and halfword lanes of each register are separately addressable. Bits
// set in FIOxMASK are left alone by FIOxPIN, FIOxSET and FIOxCLR writes and
// read as 0 from FIOxPIN.
class FastGpio : public Device {
 public:
  static constexpr uint32_t kDir = 0x00;
  static constexpr uint32_t kMask = 0x10;
  static constexpr uint32_t kPin = 0x14;
  static constexpr uint32_t kSet = 0x18;
  static constexpr uint32_t kClr = 0x1C;
  static constexpr uint32_t kPortStride = 0x20;
  static constexpr uint32_t kPortReg = kPortStride - 1;

  FastGpio(GpioPorts& ports, Trace& trace);

  std::string_view name() const override { return "FIO"; }
  ReadEffect readEffect(uint32_t, uint32_t, Time) const override { return kPureRead; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override { saveFields(w, *this); }
  void load(StateReader& r) override { loadFields(r, *this); }
  template <class V>
  void fields(V& v) {
    v("FIOMASK", mask_);
  }

  uint32_t mask(unsigned port) const { return mask_[port]; }

 private:
  GpioPorts& ports_;
  Trace& trace_;
  std::array<uint32_t, GpioPorts::kFastPorts> mask_{};
};

}  // namespace dorbo::sim
