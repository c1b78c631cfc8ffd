// Vectored interrupt controller (PL190 as on the LPC2220). Hardware lines and
// software raises are OR'ed into the raw status; IntSelect steers a channel to
// FIQ or IRQ; 16 vectored slots with priority by slot number. Reading
// VICVectAddr acknowledges: the slot found is in service and masks itself and
// every lower priority until software writes VICVectAddr to end the interrupt.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class Vic : public Device, public IrqSink {
 public:
  // Offsets within the window at 0xFFFFF000.
  static constexpr uint32_t kIrqStatus = 0x000;
  static constexpr uint32_t kFiqStatus = 0x004;
  static constexpr uint32_t kRawIntr = 0x008;
  static constexpr uint32_t kIntSelect = 0x00C;
  static constexpr uint32_t kIntEnable = 0x010;
  static constexpr uint32_t kIntEnClr = 0x014;
  static constexpr uint32_t kSoftInt = 0x018;
  static constexpr uint32_t kSoftIntClear = 0x01C;
  static constexpr uint32_t kProtection = 0x020;
  static constexpr uint32_t kVectAddr = 0x030;
  static constexpr uint32_t kDefVectAddr = 0x034;
  static constexpr uint32_t kVectAddr0 = 0x100;  // VICVectAddr0..15, 4 bytes apart
  static constexpr uint32_t kVectCntl0 = 0x200;  // VICVectCntl0..15
  static constexpr unsigned kSlots = 16;
  static constexpr unsigned kChannels = 32;
  static constexpr uint32_t kVectEnable = 0x20;
  static constexpr uint32_t kVectChannelMask = 0x1F;

  explicit Vic(Trace& trace);

  std::string_view name() const override { return "VIC"; }
  // Reading the vector address acknowledges the interrupt; the rest read pure.
  ReadEffect readEffect(uint32_t offset, uint32_t, Time) const override {
    return offset == kVectAddr ? kEffectRead : kPureRead;
  }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  // The block's state, in order (core/StateFields.h).
  template <class V>
  void fields(V& v);

  void setLevel(unsigned channel, bool asserted) override;
  // The core's nIRQ and nFIQ inputs (true = requesting), as last worked out:
  // every change of the controller's state updates them.
  bool irq() const { return irqOut_; }
  bool fiq() const { return fiqOut_; }

  uint32_t rawStatus() const { return hardware_ | soft_; }
  uint32_t hardwareLines() const { return hardware_; }  // the blocks' requests, without VICSoftInt
  uint32_t irqStatus() const;
  uint32_t fiqStatus() const;
  // Called whenever irq() or fiq() may have changed, so the CPU can stop its
  // slice and take the interrupt promptly.
  std::function<void()> onChange;

 private:
  // Priority levels: slot numbers 0-15, then kDefaultLevel for sources
  // without an enabled slot. Only levels above (numerically below) the one in
  // service may request an IRQ.
  static constexpr unsigned kDefaultLevel = kSlots;
  static constexpr unsigned kNothingInService = kSlots + 1;
  unsigned levelOf(unsigned channel) const;
  unsigned ceiling() const;
  // Highest-priority requesting level below the ceiling; nullopt if none.
  std::optional<unsigned> requestingLevel() const;
  void changed();
  uint32_t acknowledge();
  void endOfInterrupt();
  uint32_t vectorOf(unsigned level) const;
  void loaded(const StateReader& r);  // what follows from the fields, and the checks between them

  Trace& trace_;
  uint32_t hardware_ = 0;
  uint32_t soft_ = 0;
  uint32_t select_ = 0;
  uint32_t enable_ = 0;
  uint32_t protection_ = 0;
  uint32_t defVectAddr_ = 0;
  std::array<uint32_t, kSlots> vectAddr_{};
  std::array<uint32_t, kSlots> vectCntl_{};
  // Acknowledged priority levels, innermost last; each acknowledgement can
  // only be of a higher priority than the one before, so kSlots + 1 suffice.
  std::array<uint8_t, kSlots + 1> inService_{};
  unsigned inServiceDepth_ = 0;
  bool irqOut_ = false;
  bool fiqOut_ = false;
};

}  // namespace dorbo::sim
