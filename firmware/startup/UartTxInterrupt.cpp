// UART0 transmit interrupt, the consumer side of the serial transmit ring.
// ARM state, IRQ mode, never nested with the tick.
#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "serial/Serial.h"
#include "startup/Interrupts.h"

namespace {
constexpr uint32_t UartChannelBit = 1u << lpc::VIC_CH_UART0;
constexpr uint32_t EndOfInterrupt = 0;
}  // namespace

// Serial transmitter: one character per interrupt, and only into an empty
// holding register, so the UART's FIFO never holds more than one of ours.
// The put operations raise the channel by software to start an idle line.
extern "C" DORBO_IRQ_HANDLER void Uart0TxService(void) {
  chip::write32(lpc::VICSoftIntClear, UartChannelBit);
  (void)chip::read32(lpc::U0IIR);  // reading acknowledges the transmit interrupt
  const uint32_t out = v24sout;
  if (v24sin != out && (chip::read32(lpc::U0LSR) & lpc::U0LSR_THRE) != 0) {
    chip::write32(lpc::U0THR, V24puffer[out]);
    v24sout = (out + 1) % serial::RingSize;
  }
  chip::write32(lpc::VICVectAddr, EndOfInterrupt);
}
