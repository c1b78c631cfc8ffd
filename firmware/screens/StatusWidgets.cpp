// The battery gauge and the clock that the built-in screens show at the top.
#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "screens/AdcReading.h"
#include "screens/DorboWorkMenu.h"
#include "startup/Events.h"

namespace {

constexpr unsigned BatteryInput = 5;
constexpr uint32_t EmptyReading = 711;  // the gauge spans 711 (empty) to 871 (full)
constexpr uint32_t ReadingSpan = 160;
constexpr uint32_t FullLevel = 21;  // columns of the bar beyond its first one

constexpr uint32_t MsPerSecond = 1000;

// The clock's eight characters from the seconds of the day: each digit is
// (seconds / divisor) mod base; a base of 0 marks a colon.
struct ClockChar {
  uint32_t divisor, base;
};
constexpr ClockChar ClockLayout[] = {
    {36000, 6}, {3600, 10}, {0, 0}, {600, 6}, {60, 10}, {0, 0}, {10, 6}, {1, 10},
};
constexpr unsigned ClockLength = sizeof(ClockLayout) / sizeof(ClockLayout[0]);

uint32_t batteryLevel(uint32_t reading) {
  if (reading < EmptyReading) return 0;
  const uint32_t level = (reading - EmptyReading) * FullLevel / ReadingSpan;
  return level < FullLevel ? level : FullLevel;
}

// The gauge's rects are given relative to the widget's parent, so the gauge
// stands at the parent's top-left corner.
CgRect inParent(const Panel* self, const CgRect& r) {
  CgRect s = r;
  LocalToScreen(self, &s);
  return s;
}

// Kept out of Dorbo_Uhrzeit_Draw, so that the divisions' state is gone from
// the stack while the text is drawn.
__attribute__((noinline)) void clockText(char (&text)[ClockLength + 1]) {
  // T0TC counts milliseconds and starts again at 0 after each day.
  const uint32_t t = chip::read32(lpc::T0TC) / MsPerSecond;
  for (unsigned i = 0; i < ClockLength; ++i) {
    const ClockChar& c = ClockLayout[i];
    text[i] = c.base == 0 ? ':' : static_cast<char>('0' + t / c.divisor % c.base);
  }
  text[ClockLength] = '\0';
}

}  // namespace

extern "C" {

const CgRect BatR1 = {0, 0, 25, 12};
const CgRect BatR3 = {26, 3, 28, 9};
const CgRect BatR2 = {1, 1, 24, 11};

void Dorbo_Batterie_OnEvent(const Panel* self, uint16_t* cell) {
  if (*cell == ev::Second) self->Draw(self);
}

void Dorbo_Batterie_Draw(const Panel* self) {
  const uint32_t level = batteryLevel(screens::adcReading(BatteryInput));
  const CgRect body = inParent(self, BatR1);
  const CgRect tip = inParent(self, BatR3);
  const CgRect inside = inParent(self, BatR2);
  CgFillRect(&body, gdi::Black);
  CgFillRect(&tip, gdi::Black);
  CgFillRect(&inside, gdi::White);
  const CgRect bar = {static_cast<int16_t>(inside.left + 1), static_cast<int16_t>(inside.top + 1),
                      static_cast<int16_t>(inside.left + 1 + level), static_cast<int16_t>(inside.bottom - 1)};
  CgFillRect(&bar, gdi::Black);
}

void Dorbo_Uhrzeit_OnEvent(const Panel* self, uint16_t* cell) {
  if (*cell == ev::Second) self->Draw(self);
}

void Dorbo_Uhrzeit_Draw(const Panel* self) {
  CgRect r = self->rect;
  LocalToScreen(self, &r);
  CgFillRect(&r, gdi::White);
  char text[ClockLength + 1];
  clockText(text);
  CgStr_at(r.left, r.top, text, look::CaptionMode);
}

}  // extern "C"
