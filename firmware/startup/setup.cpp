// One-shot hardware set-up on every start: pin functions, peripheral clock,
// GPIO directions and levels, default interrupt vector, ADC in burst mode.
// It reads nothing, so cold and warm starts end in the same state.
#include "startup/setup.h"

#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "startup/Startup.h"

namespace {

struct RegWrite {
  uint32_t addr;
  uint32_t value;
  uint8_t bytes;  // access width
};

// The order matters: directions before levels, CLR before SET.
constexpr RegWrite PortSetup[] = {
    {lpc::PINSEL0, 0x80058055, 4},  // UART0, I2C, PWM2, UART1, EINT2
    {lpc::PINSEL1, 0x014000A8, 4},  // SPI1, AIN0, AIN1
    {lpc::VPBDIV, 2, 1},            // pclk = cclk / 2 = 15 MHz
    {lpc::SCS, 3, 1},               // ports 0 and 1 on the fast GPIO registers
    {lpc::FIO0MASK, 0, 4},
    {lpc::FIO1MASK, 0, 4},
    {lpc::FIO0DIR, 0x000A0955, 4},
    {lpc::FIO0CLR, 0xFFFFFFFF, 4},
    {lpc::FIO0SET, 0x7BF5F37F, 4},  // backlight (P0.4) off, P0.6 high, P0.11 low
    {lpc::FIO1DIR, 0x08000003, 4},
    {lpc::FIO1CLR, 0xFFFFFFFF, 4},
    {lpc::FIO1SET, 0xFFFFFFFF, 4},
    {lpc::IO2DIR, 0x01FE0000, 4},  // P2.17-P2.24, the keypad columns among them
    {lpc::IO2CLR, 0xFFFFFFFF, 4},
    {lpc::IO2SET, 0, 4},
    {lpc::IO3DIR, 0xCF8FFFFF, 4},
    {lpc::IO3CLR, 0xFFFFFFFF, 4},
    {lpc::IO3SET, 0, 4},
};

// Inputs 0-7, clock divider 4 (15 MHz / 5), burst, 10 bits, powered up.
constexpr uint32_t AdcBurstAllInputs = 0x002104FF;

void apply(const RegWrite& w) {
  if (w.bytes == 1)
    chip::write8(w.addr, static_cast<uint8_t>(w.value));
  else
    chip::write32(w.addr, w.value);
}

}  // namespace

extern "C" void setup(void) {
  for (const RegWrite& w : PortSetup) apply(w);
  chip::write32(lpc::VICDefVectAddr, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&IRQ_HandlerDummy)));
  chip::write32(lpc::ADCR, AdcBurstAllInputs);
}
