// UART0/1 of the LPC2220 (16C550-like with the fractional baud divider).
// Characters take their real line time: the transmit shift register empties
// 10 bit times after it was loaded, received bytes arrive one character time
// apart. Only the end of the character on the line is scheduled on the clock.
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
  static constexpr uint32_t kAcr = 0x20;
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
  static constexpr uint32_t kFcrEnable = 1u << 0;
  static constexpr uint32_t kFcrRxReset = 1u << 1;
  static constexpr uint32_t kFcrTxReset = 1u << 2;
  static constexpr uint32_t kIirNone = 0x01;
  static constexpr uint32_t kIirThre = 0x02;
  static constexpr uint32_t kIirRda = 0x04;
  static constexpr uint32_t kIirRls = 0x06;
  static constexpr uint32_t kIirCti = 0x0C;
  static constexpr uint32_t kIirFifosOn = 0xC0;
  static constexpr unsigned kFifoSize = 16;
  static constexpr unsigned kBitsPerChar = 10;  // start, 8 data, stop as the firmware sets it

  Uart(Clock& clock, Trace& trace, SystemControl& sysctl, IrqSink& irq, unsigned channel);

  std::string_view name() const override { return name_; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  void receive(std::span<const uint8_t> bytes);  // bytes arrive on RXD one after another at the line rate
  std::function<void(uint8_t)> onTransmit;       // a character has left TXD completely
  uint32_t lineBaud() const;                     // actual rate from DLL/DLM/FDR and pclk (0 if unset)
  Time characterTime() const;                    // one character on the line (0 if unset)
  size_t rxPending() const { return rxLine_.size(); }  // bytes not yet arrived

 private:
  uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
  bool fifosOn() const { return fcr_ & kFcrEnable; }
  unsigned rxTriggerLevel() const;
  void startShift();
  void shiftDone();
  void scheduleRx();
  void rxArrived();
  void rxTimeout();
  void updateIrq();
  uint32_t readIir();
  uint32_t lsr() const;

  Clock& clock_;
  Trace& trace_;
  SystemControl& sysctl_;
  IrqSink& irq_;
  unsigned channel_;
  std::string name_;

  uint8_t dll_ = 0, dlm_ = 0;
  uint8_t ier_ = 0, lcr_ = 0, fcr_ = 0, mcr_ = 0, scr_ = 0;
  uint8_t fdr_ = 0x10;  // DIVADDVAL 0, MULVAL 1: no fractional part
  uint8_t ter_ = 0x80;

  std::deque<uint8_t> txFifo_;
  std::optional<uint8_t> shifting_;
  std::optional<Clock::EventId> txEvent_;
  bool threPending_ = false;  // THRE interrupt source (cleared by reading IIR or writing THR)

  std::deque<uint8_t> rxFifo_;
  std::deque<uint8_t> rxLine_;  // still to arrive on RXD
  std::optional<Clock::EventId> rxEvent_;
  std::optional<Clock::EventId> ctiEvent_;
  bool ctiPending_ = false;
  bool overrun_ = false;
};

}  // namespace dorbo::sim
