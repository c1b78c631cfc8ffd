// The firmware's one thread of ordinary execution: entered by Restart in user
// mode and Thumb state after every start, it brings the machine and the
// modules up in a fixed order, shows the splash screen, opens the main menu
// and runs the event loop for ever.
#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "gdi/fonts.h"
#include "gdi/gdi.h"
#include "keys/Tasten.h"
#include "menu/menu.h"
#include "screens/DorboWorkMenu.h"
#include "serial/Serial.h"
#include "serial/cmd.h"
#include "startup/Events.h"
#include "startup/Restartreport.h"
#include "startup/Startup.h"
#include "startup/Systemtick.h"
#include "startup/setup.h"

namespace {

constexpr int ConsoleBaud = 9600;
constexpr uint32_t CaptionAtMs = 1000;  // T0TC since Systemtick_Init
constexpr uint32_t MainMenuAtMs = 3000;
constexpr int CaptionX = 9, CaptionY = 137;
constexpr uint32_t CaptionFont = 3;  // Helvetica_Bold_12
constexpr uint32_t CaptionMode = gdi::Invert | CaptionFont;

// T0TC advances in hardware, so this needs no tick interrupt.
void waitForMs(uint32_t ms) {
  while (chip::read32(lpc::T0TC) < ms) {
  }
}

void showSplash() {
  CgPicture_at(0, 0, reinterpret_cast<const CgPicture*>(Startbild));
  ScrBlt();
  LichtEin();
}

void showCaption() {
  CgFillRect(&R1, gdi::LightGrey);
  CgFillRect(&R2, gdi::DarkGrey);
  CgFillRect(&R3, gdi::Black);
  CgStr_at(CaptionX, CaptionY, Manifest, CaptionMode);
  ScrBlt();
}

// Keys become events one per pass and reach the screen in a later pass,
// behind the events queued before them. A key event that finds the queue
// full (an application that ran for seconds leaves it full of ticks, and the
// tick refills each slot the loop frees) waits here for room instead of being
// lost; no further key is taken meanwhile, so keys keep their order.
uint16_t heldKeyEvent;

void convertOneKey() {
  if (heldKeyEvent == ev::None) {
    if (!IsKeyAvailable()) return;
    const uint32_t code = TranslateKeynum(GetKey());
    if (code == 0) return;
    heldKeyEvent = static_cast<uint16_t>(ev::KeyBase + code);
  }
  if (ev::post(heldKeyEvent)) heldKeyEvent = ev::None;
}

}  // namespace

int main() {
  setup();
  V24_Init(ConsoleBaud);
  V24_CRLF();
  V24_StrOut(Manifest);
  V24_CRLF();
  Restart_Report();

  Systemtick_Init();
  Event_Init();
  Tasten_Init();
  InitCmd();
  init_GDI();

  showSplash();
  waitForMs(CaptionAtMs);
  showCaption();
  waitForMs(MainMenuAtMs);

  // Opening a screen draws into the frame buffer only; the routed redraw
  // sends the changed pages to the LCD.
  DispatchEvent(ev::OpenMainMenu);
  DispatchEvent(ev::Redraw);

  for (;;) {
    // Talk has nothing to do without a received character: asking here keeps
    // the idle loop free of calls that push to the stack.
    if (cmd::inputWaiting()) Talk();
    if (Event_avail()) DispatchEvent(Get_Event());
    convertOneKey();
  }
}
