// UART0: line set-up with the fractional divider, the interrupt-drained
// transmit ring (producer side; Uart0TxService is the consumer) and polled
// receive.
#include "serial/Serial.h"

#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "startup/Interrupts.h"

extern "C" {
volatile uint8_t V24puffer[serial::RingSize];
volatile uint32_t v24sin;
volatile uint32_t v24sout;
}

namespace {

constexpr uint32_t PinselUartMask = 0x0F;  // P0.0 and P0.1
constexpr uint32_t PinselUartPins = 0x05;  // TxD0, RxD0
constexpr uint32_t LcrDivisorLatch8N1 = 0x83;
constexpr uint32_t Lcr8N1 = 0x03;
constexpr uint32_t FcrEnableAndReset = 0x07;
constexpr uint32_t FcrEnable = 0x01;  // receive trigger at one character
constexpr uint32_t IerThre = 0x02;
constexpr uint32_t Uart0Channel = 1u << lpc::VIC_CH_UART0;
constexpr uint32_t Uart0Slot = lpc::VIC_SLOT_ENABLE | lpc::VIC_CH_UART0;

constexpr int32_t Pclk = static_cast<int32_t>(serial::Pclk);
constexpr int32_t Pclk16 = 16 * Pclk;  // 16 samples per bit
constexpr int32_t FractionOne = 256;   // fraction bytes are in 1/256
constexpr int32_t FractionBias = 255;
constexpr uint8_t NoFraction = 0x10;  // MULVAL 1, DIVADDVAL 0
constexpr int32_t MaxDivisor = 0xFFFF;
constexpr int32_t RoundUpFrom = 14;  // q mod 16 at which the plain divisor rounds up
constexpr int32_t RoundDownTo = 1;   // q mod 16 up to which it rounds down

constexpr uint32_t SendTimeout = 2000000;  // reads of v24sout before a put gives up
constexpr uint32_t RingMask = serial::RingSize - 1;
static_assert((serial::RingSize & RingMask) == 0, "ring indices wrap by masking");

struct LineSetting {
  int32_t divisor;  // 0: the rate cannot be set
  uint8_t divider;  // U0FDR
  int32_t rate;     // what the line really runs at
};

uint8_t fractionByte(unsigned i) { return FracTabelle[i][0]; }
uint8_t dividerByte(unsigned i) { return FracTabelle[i][1]; }

// Rates whose sample clock falls within 2/16 of a whole divisor use the plain
// divisor; the others take about three quarters of it and let the fractional
// divider stretch each bit by the missing third.
LineSetting lineSetting(int32_t baud) {
  if (baud <= 0) return {0, NoFraction, 0};
  const int32_t q = Pclk / baud;
  const int32_t r = q % 16;
  if (r >= RoundUpFrom || r <= RoundDownTo) {
    const int32_t dl = q / 16 + (r >= RoundUpFrom ? 1 : 0);
    if (dl < 1 || dl > MaxDivisor) return {0, NoFraction, 0};
    return {dl, NoFraction, Pclk / (16 * dl)};
  }
  const int32_t dl = q / 16 - q / 64;
  if (dl < 1 || dl > MaxDivisor) return {0, NoFraction, 0};
  const int32_t wanted = Pclk16 / (dl * baud) - FractionBias;
  unsigned i = serial::FracEntries - 1;
  while (i > 0 && fractionByte(i) > wanted) --i;
  return {dl, dividerByte(i), Pclk16 / (dl * (FractionOne + fractionByte(i)))};
}

uint32_t nextSlot(uint32_t index) { return (index + 1) & RingMask; }

bool ringFull() { return nextSlot(v24sin) == v24sout; }

// Bounded: the handler may be masked (inside a service call) or the line
// stopped, and a put must never hang the caller.
bool waitForRoom() {
  for (uint32_t reads = 0; reads < SendTimeout; ++reads) {
    if (!ringFull()) return true;
  }
  return false;
}

// A ring still full after an earlier time-out gets one more chance to drain;
// if it does not, the new character is dropped, because storing it would move
// v24sin onto v24sout and make the whole queue look empty.
bool put(uint8_t c) {
  if (ringFull() && !waitForRoom()) return false;
  const uint32_t in = v24sin;
  V24puffer[in] = c;
  v24sin = nextSlot(in);
  chip::write32(lpc::VICSoftInt, Uart0Channel);
  return waitForRoom();
}

}  // namespace

extern "C" {

// An unsupported rate (zero, negative, or one whose divisor would be 0 or
// exceed 16 bits) leaves the UART and the ring as they are and returns 0, so
// the console that is running keeps working.
int V24_Init(int baud) {
  const LineSetting line = lineSetting(baud);
  if (line.divisor == 0) return 0;

  chip::write32(lpc::PINSEL0, (chip::read32(lpc::PINSEL0) & ~PinselUartMask) | PinselUartPins);
  chip::write32(lpc::U0LCR, LcrDivisorLatch8N1);
  chip::write32(lpc::U0FDR, line.divider);
  chip::write32(lpc::U0DLL, static_cast<uint32_t>(line.divisor) & 0xFF);
  chip::write32(lpc::U0DLM, static_cast<uint32_t>(line.divisor) >> 8);
  chip::write32(lpc::U0FCR, FcrEnableAndReset);
  chip::write32(lpc::U0LCR, Lcr8N1);
  v24sout = 0;
  v24sin = 0;
  chip::write32(lpc::U0FCR, FcrEnable);
  chip::write32(lpc::VICVectAddr10, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Uart0TxService)));
  chip::clearBits32(lpc::VICIntSelect, Uart0Channel);
  chip::write32(lpc::VICVectCntl10, Uart0Slot);
  chip::write32(lpc::VICIntEnable, Uart0Channel);
  chip::write32(lpc::U0IER, IerThre);
  return line.rate;
}

int V24_Txfree(void) {
  int32_t queued = static_cast<int32_t>(v24sin) - static_cast<int32_t>(v24sout);
  if (queued < 0) queued += serial::RingSize;
  return static_cast<int>(serial::RingSize) - queued;
}

int V24_CharOut(int c) { return put(static_cast<uint8_t>(c)) ? c : 0; }

void V24_StrOut(const char* s) {
  while (*s != '\0') put(static_cast<uint8_t>(*s++));
}

void V24_CRLF(void) {
  put('\r');
  put('\n');
}

int V24_CharAvail(void) { return serial::charWaiting() ? 1 : 0; }

int V24_CharIn(void) {
  if (!serial::charWaiting()) return 0;
  return static_cast<int>(chip::read32(lpc::U0RBR) & 0xFF);
}

}  // extern "C"
