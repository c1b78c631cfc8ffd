// The 10 ms tick, one of the two vectored IRQ handlers. Like the serial
// transmitter's it runs in ARM state in IRQ mode, never nested; the Thumb
// functions it calls are reached through interworking veneers that the
// linker adds.
#include "startup/Interrupts.h"

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "keys/Tasten.h"
#include "startup/Events.h"
#include "startup/Systemtick.h"

namespace {
constexpr uint32_t AllTimerFlags = 0xFF;
// Event 5 at 200, 400, 600 and 800 ms; the full second gets event 4 instead.
constexpr uint32_t FifthSecondTicks = tick::TicksPerSecond / 5;
constexpr uint32_t EndOfInterrupt = 0;
}  // namespace

// 10 ms tick: keeps T0TC within the day, scans the keypad, posts 5 at each
// fifth of a second and 4 at the full second.
extern "C" DORBO_IRQ_HANDLER void Timer0Service(void) {
  chip::write32(lpc::T0IR, AllTimerFlags);
  uint32_t now = chip::read32(lpc::T0TC);
  if (now > tick::DayMs - 1) {
    chip::write32(lpc::T0TC, 0);
    now = 0;  // the next match counts from the wrapped counter, not a day ahead
  }
  // From the counter as it is now: a late tick shifts the later ones rather
  // than being made up.
  chip::write32(lpc::T0MR0, now + tick::PeriodMs);

  Tasten_Bonze();

  const uint32_t ticks = Ticks + 1;
  if (ticks >= tick::TicksPerSecond) {
    Ticks = 0;
    Add_Event(ev::Second);
  } else {
    Ticks = ticks;
    if (ticks % FifthSecondTicks == 0) Add_Event(ev::FifthSecond);
  }
  chip::write32(lpc::VICVectAddr, EndOfInterrupt);
}
