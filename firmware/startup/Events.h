// Event queue: 16-bit event codes from the tick, the key conversion and the
// handlers to the main loop.
#pragma once
#include <stdint.h>

namespace ev {
constexpr uint16_t None = 0;
constexpr uint16_t LeaveScreens = 1;
constexpr uint16_t ScreenOpened = 2;
constexpr uint16_t Redraw = 3;
constexpr uint16_t Second = 4;
constexpr uint16_t FifthSecond = 5;
constexpr uint16_t OpenMainMenu = 201;
constexpr uint16_t OpenAdcMonitor = 202;
constexpr uint16_t OpenAppFinder = 203;
constexpr uint16_t KeyBase = 256;  // + key code
constexpr uint16_t KeyOk = KeyBase + 13;
constexpr uint16_t KeyLeft = KeyBase + 17;
constexpr uint16_t KeyRight = KeyBase + 18;
constexpr uint16_t KeyUp = KeyBase + 19;
constexpr uint16_t KeyDown = KeyBase + 20;
constexpr uint16_t KeyBack = KeyBase + 27;
constexpr unsigned QueueSlots = 32;
// Add_Event that says whether the event found room (false: dropped).
bool post(uint32_t code);
}  // namespace ev

extern "C" {
extern uint16_t EventBuffer[ev::QueueSlots];
extern volatile uint16_t evWZ;
extern volatile uint16_t evRZ;

void Event_Init(void);
int Event_avail(void);
uint16_t Get_Event(void);
void Add_Event(uint32_t code);
}
