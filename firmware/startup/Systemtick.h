// Timer 0 as the millisecond counter T0TC with a 10 ms tick.
#pragma once
#include <stdint.h>

namespace tick {
constexpr uint32_t PeriodMs = 10;
constexpr uint32_t TicksPerSecond = 100;
constexpr uint32_t DayMs = 86400000;  // T0TC wraps to 0 once it passes DayMs - 1
}  // namespace tick

extern "C" {
extern volatile uint32_t Ticks;
void Systemtick_Init(void);
}
