// UART0/1 of the LPC2220 (16C550-like with the fractional baud divider).
// Characters take their real line time at the rate and format set: the
// transmit shift register empties one character time after it was loaded,
// received bytes arrive one character time apart. Only the ends of characters
// (and the delayed THRE interrupt and the receive time-out) are scheduled on
// the clock. Modem control and auto-baud are not modelled.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chip/SystemControl.h"
#include "core/Clock.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class Uart : public Device {
 public:
  // Offsets within the window (UART0 at 0xE000C000).
  static constexpr uint32_t kRbrThrDll = 0x00;
  static constexpr uint32_t kIerDlm = 0x04;
  static constexpr uint32_t kIirFcr = 0x08;
  static constexpr uint32_t kLcr = 0x0C;
  static constexpr uint32_t kMcr = 0x10;
  static constexpr uint32_t kLsr = 0x14;
  static constexpr uint32_t kMsr = 0x18;
  static constexpr uint32_t kScr = 0x1C;
  static constexpr uint32_t kFdr = 0x28;
  static constexpr uint32_t kTer = 0x30;

  static constexpr uint32_t kLcrDlab = 1u << 7;
  static constexpr uint32_t kIerRbr = 1u << 0;
  static constexpr uint32_t kIerThre = 1u << 1;
  static constexpr uint32_t kIerRls = 1u << 2;
  static constexpr uint32_t kLsrRdr = 1u << 0;
  static constexpr uint32_t kLsrOe = 1u << 1;
  static constexpr uint32_t kLsrThre = 1u << 5;
  static constexpr uint32_t kLsrTemt = 1u << 6;
  static constexpr uint32_t kLsrErrors = 0x9E;  // OE, PE, FE, BI, RXFE: a read clears them
  static constexpr uint32_t kFcrEnable = 1u << 0;
  static constexpr uint32_t kFcrRxReset = 1u << 1;
  static constexpr uint32_t kFcrTxReset = 1u << 2;
  static constexpr uint32_t kIirNone = 0x01;
  static constexpr uint32_t kIirThre = 0x02;
  static constexpr uint32_t kIirRda = 0x04;
  static constexpr uint32_t kIirRls = 0x06;
  static constexpr uint32_t kIirCti = 0x0C;
  static constexpr uint32_t kIirFifosOn = 0xC0;
  static constexpr uint32_t kIerMask = kIerRbr | kIerThre | kIerRls;
  static constexpr uint32_t kFcrTriggerShift = 6;
  static constexpr uint32_t kTerTxen = 1u << 7;
  static constexpr uint32_t kLcrWordLengthMask = 3;  // 5 + value data bits
  static constexpr uint32_t kLcrTwoStopBits = 1u << 2;
  static constexpr uint32_t kLcrParity = 1u << 3;
  static constexpr uint32_t kFdrReset = 0x10;  // DIVADDVAL 0, MULVAL 1: no fractional part
  static constexpr unsigned kFifoSize = 16;
  // The receive time-out comes after this many character times without
  // activity (the chip: 3.5 to 4.5).
  static constexpr unsigned kTimeoutCharacters = 4;

  // `name` in traces and states; it interrupts on VIC channel `channel`.
  Uart(Clock& clock, Trace& trace, SystemControl& sysctl, IrqSink& irq, std::string_view name,
       unsigned channel);

  std::string_view name() const override { return name_; }
  // A read of LSR that shows no error is pure; any other read takes something.
  ReadEffect readEffect(uint32_t offset, uint32_t value, Time) const override {
    return offset == kLsr && !(value & kLsrErrors) ? kPureRead : kEffectRead;
  }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  // The block's state, in order (core/StateFields.h).
  template <class V>
  void fields(V& v);

  void receive(std::span<const uint8_t> bytes);  // bytes arrive on RXD one after another at the line rate
  std::function<void(uint8_t)> onTransmit;       // a character has left TXD completely
  std::function<void()> onOverrun;               // a received character was lost: the FIFO was full
  uint32_t lineBaud() const;                     // actual rate from DLL/DLM/FDR and pclk, rounded
  Time characterTime() const;                    // one character on the line at the current format
  size_t rxPending() const { return rxLine_.size(); }  // bytes not yet arrived
  size_t txFifoLevel() const { return txFifo_.size(); }
  size_t rxFifoLevel() const { return rxFifo_.size(); }
  // Bytes still to arrive on RXD are held up to this many; the rest is dropped
  // (and counted in the uart trace), as a line fed faster than it runs would
  // lose them. About a minute of the line at 9600 baud.
  static constexpr size_t kRxLineLimit = 64 * 1024;
  uint64_t rxDropped() const { return rxDropped_; }  // since reset, for being over kRxLineLimit
  bool transmitting() const { return shifting_.has_value(); }
  bool interrupting() const { return pendingInterrupt() != kIirNone; }  // its line into the VIC

 private:
  // The divisor latch value 0 counts as 1.
  uint32_t divisor() const;
  unsigned mulVal() const;
  unsigned divAddVal() const;
  // Line time of `halfBits` half bit times.
  Time halfBitsTime(unsigned halfBits) const;
  unsigned characterHalfBits() const;
  bool fifosOn() const { return fcr_ & kFcrEnable; }
  size_t fifoCapacity() const { return fifosOn() ? kFifoSize : 1; }
  unsigned rxTriggerLevel() const;
  void writeThr(uint8_t byte);
  uint8_t readRbr();
  void startShift();
  void shiftDone();
  void thrEmptied();
  void threRaised();
  void scheduleRx();
  void rxArrived();
  void restartTimeout();
  void timedOut();
  void cancel(std::optional<Clock::EventId>& event);
  uint32_t pendingInterrupt() const;  // IIR bits 3:0
  void updateIrq();
  uint32_t readIir();
  uint32_t lsr() const;
  void loaded(const StateReader& r);  // the checks between the fields

  Clock& clock_;
  Trace& trace_;
  SystemControl& sysctl_;
  IrqSink& irq_;
  unsigned channel_;
  std::string name_;

  uint8_t dll_ = 1, dlm_ = 0;
  uint8_t ier_ = 0, lcr_ = 0, fcr_ = 0, scr_ = 0;
  uint8_t fdr_ = kFdrReset;
  uint8_t ter_ = kTerTxen;

  std::deque<uint8_t> txFifo_;
  std::optional<uint8_t> shifting_;
  std::optional<Clock::EventId> txEvent_;
  bool threPending_ = false;                 // THRE interrupt source (cleared by reading IIR or writing THR)
  bool twoSinceThre_ = false;                // THR held two characters at once since THRE last became 1
  std::optional<Clock::EventId> threEvent_;  // the delayed THRE interrupt of a lone character

  std::deque<uint8_t> rxFifo_;
  std::deque<uint8_t> rxLine_;  // still to arrive on RXD
  uint64_t rxDropped_ = 0;
  std::optional<Clock::EventId> rxEvent_;
  std::optional<Clock::EventId> timeoutEvent_;
  bool timeoutPending_ = false;
  bool overrun_ = false;
};

}  // namespace dorbo::sim
