// Timer 0 as the millisecond counter T0TC, with a match interrupt every 10 ms
// that Timer0Service re-arms itself.
#include "startup/Systemtick.h"

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "startup/Interrupts.h"

extern "C" {
volatile uint32_t Ticks;
}

namespace {
// pclk 15 MHz: the counter advances every 15,001 clocks, taken as 1 ms.
constexpr uint32_t PrescaleMs = 15000;
constexpr uint32_t TimerChannelBit = 1u << lpc::VIC_CH_TIMER0;
constexpr uint32_t MatchInterrupt = 1;  // MR0I only: no reset, no stop on match
constexpr uint32_t CounterEnable = 1;
}  // namespace

extern "C" void Systemtick_Init(void) {
  chip::write32(lpc::T0PR, PrescaleMs);
  chip::write32(lpc::T0TC, 0);
  Ticks = 0;
  chip::write32(lpc::T0MR0, tick::PeriodMs);
  chip::write32(lpc::VICVectAddr11, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Timer0Service)));
  chip::clearBits32(lpc::VICIntSelect, TimerChannelBit);
  chip::write32(lpc::VICVectCntl11, lpc::VIC_SLOT_ENABLE | lpc::VIC_CH_TIMER0);
  chip::write32(lpc::VICIntEnable, TimerChannelBit);
  chip::write32(lpc::T0MCR, MatchInterrupt);
  chip::write32(lpc::T0TCR, CounterEnable);
}
