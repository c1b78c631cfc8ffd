// The ADC monitor: the eight analogue inputs as numbers, refreshed five times
// a second, below the battery gauge and the clock.
#include "screens/AdcReading.h"
#include "screens/DorboWorkMenu.h"
#include "screens/Records.h"
#include "serial/Conv.h"
#include "startup/Events.h"

using namespace records;

namespace {

constexpr uint32_t LineMode = gdi::Black | look::FontSimple6x13;
constexpr int TextIndent = 10;
constexpr int TextTop = 2;
constexpr int LineGap = 1;
constexpr int32_t ReadingWidth = 4;
constexpr int32_t ReadingBufferSize = 10;
constexpr char Label[] = "ADC0: ";  // the digit is patched in per input
constexpr unsigned LabelDigit = 3;
constexpr unsigned LabelLength = sizeof(Label) - 1;

}  // namespace

extern "C" {

const char ADCsee_exit_static[] = "Ende";

const Panel* ADCsee_Mainmenu_focussed;

// rect, prev, next, parent, child, flags, data, OnKey, OnEvent, Draw
const Panel ADCsee_Mainmenu = {FullScreen,
                               nullptr,
                               nullptr,
                               nullptr,
                               &ADCsee_Batterie,
                               ScreenRoot,
                               focus(&ADCsee_Mainmenu_focussed),
                               PanelKeyHandler,
                               PanelEventHandler,
                               PanelDrawProc};
const Panel ADCsee_Batterie = {
    {1, 1, 31, 14}, nullptr, &ADCsee_Uhrzeit, &ADCsee_Mainmenu,       nullptr,
    Widget,         nullptr, nullptr,         Dorbo_Batterie_OnEvent, Dorbo_Batterie_Draw};
const Panel ADCsee_Uhrzeit = {
    {33, 0, 100, 15}, &ADCsee_Batterie, &ADCsee_Results, &ADCsee_Mainmenu,      nullptr,
    Widget,           nullptr,          nullptr,         Dorbo_Uhrzeit_OnEvent, Dorbo_Uhrzeit_Draw};
const Panel ADCsee_Results = {
    {0, 20, 127, 139}, &ADCsee_Uhrzeit, &ADCsee_exit, &ADCsee_Mainmenu,       nullptr,
    ResultView,        nullptr,         nullptr,      ADCsee_Results_OnEvent, ADCsee_Results_Draw};
// Its bottom lies one row below the screen; drawing clips the bottom outline.
const Panel ADCsee_exit = {
    {67, 141, 118, 160},         &ADCsee_Results,   nullptr, &ADCsee_Mainmenu, nullptr, Button,
    caption(ADCsee_exit_static), ADCsee_exit_OnKey, nullptr, ButtonDrawProc};

void ADCsee_Results_OnEvent(const Panel* self, uint16_t* cell) {
  if (*cell == ev::Second || *cell == ev::FifthSecond) self->Draw(self);
}

void ADCsee_Results_Draw(const Panel* self) {
  // All eight readings are taken first, so the lines show one moment. They
  // have ten bits each; half-words keep the frame, which lies under every
  // line drawn, small.
  uint16_t readings[screens::AdcInputs];
  for (unsigned i = 0; i < screens::AdcInputs; ++i)
    readings[i] = static_cast<uint16_t>(screens::adcReading(i));

  int x, y, bottom;
  {
    // Scoped so that the line buffer below can reuse its slot.
    CgRect r = self->rect;
    LocalToScreen(self, &r);
    CgFillRect(&r, gdi::White);
    if ((self->flags & panel::FRAMED) != 0) Umrande(&r, gdi::Black);
    x = r.left + TextIndent;
    y = r.top + TextTop;
    bottom = r.bottom;
  }
  const int pitch = Get_dY(Get_Font(LineMode)) + LineGap;
  for (unsigned i = 0; i < screens::AdcInputs && y < bottom; ++i, y += pitch) {
    char line[LabelLength + ReadingBufferSize];
    for (unsigned k = 0; k < LabelLength; ++k) line[k] = Label[k];
    line[LabelDigit] = static_cast<char>('0' + i);
    LONGtoStr(readings[i], ReadingWidth, line + LabelLength, ReadingBufferSize);
    CgStr_at(x, y, line, LineMode);
  }
}

// Leaving posts the main menu; the key itself stays unconsumed.
void ADCsee_exit_OnKey(const Panel*, uint16_t* cell) {
  if (*cell == ev::KeyBack || *cell == ev::KeyOk) Add_Event(ev::OpenMainMenu);
}

}  // extern "C"
