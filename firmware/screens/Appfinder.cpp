// The app finder screen: its panel tree, the flash scan and the "esc" button.
#include "screens/Appfinder.h"

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "screens/DorboWorkMenu.h"
#include "screens/Records.h"
#include "startup/Events.h"

using namespace records;

namespace {

// Images are looked for 64 KiB into the firmware's flash and then every MiB;
// the rest of bank 0 is skipped for the start of bank 2.
constexpr uint32_t FirstProbe = lpc::CS_Area0 + 0x10000;
constexpr uint32_t ProbeStep = 0x100000;
constexpr uint32_t Bank0ProbeEnd = 0x80100000;  // from here up to bank 2 nothing is probed
constexpr uint32_t LastProbe = lpc::CS_Area2 + 0xFFFF;

bool isAppHeader(uint32_t addr) {
  return chip::read32(addr) == app::MagicLo && chip::read32(addr + app::HeaderMagicHi) == app::MagicHi &&
         chip::read32(addr + app::HeaderSelf) == addr;
}

}  // namespace

extern "C" {

uint32_t Appliste[app::MaxApps];
uint32_t AppAnzahl;
int32_t ListenOffset;
int32_t FocussedApp;
const Panel* Appfinder_Mainmenu_focussed;

const char Appfinder_exit_static[] = "esc";

// rect, prev, next, parent, child, flags, data, OnKey, OnEvent, Draw
const Panel Appfinder_Mainmenu = {FullScreen,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  &Appfinder_Batterie,
                                  ScreenRoot,
                                  focus(&Appfinder_Mainmenu_focussed),
                                  PanelKeyHandler,
                                  PanelEventHandler,
                                  PanelDrawProc};
const Panel Appfinder_Batterie = {
    {1, 1, 31, 14}, nullptr, &Appfinder_Uhrzeit,     &Appfinder_Mainmenu, nullptr, Widget,
    nullptr,        nullptr, Dorbo_Batterie_OnEvent, Dorbo_Batterie_Draw};
const Panel Appfinder_Uhrzeit = {
    {33, 0, 100, 15}, &Appfinder_Batterie,   &Appfinder_Liste,  &Appfinder_Mainmenu, nullptr, Widget, nullptr,
    nullptr,          Dorbo_Uhrzeit_OnEvent, Dorbo_Uhrzeit_Draw};
const Panel Appfinder_Liste = {
    {0, 20, 127, 159}, &Appfinder_Uhrzeit,    &Appfinder_exit,         &Appfinder_Mainmenu, nullptr, List,
    nullptr,           Appfinder_Liste_OnKey, Appfinder_Liste_OnEvent, Appfinder_Liste_Draw};
const Panel Appfinder_exit = {{98, 0, 127, 18},
                              &Appfinder_Liste,
                              nullptr,
                              &Appfinder_Mainmenu,
                              nullptr,
                              Button,
                              caption(Appfinder_exit_static),
                              Appfinder_exit_OnKey,
                              nullptr,
                              ButtonDrawProc};

void ScanRomForApps(void) {
  uint32_t count = 0;
  uint32_t addr = FirstProbe;
  do {
    Appliste[count] = 0;
    if (isAppHeader(addr)) Appliste[count++] = addr;
    addr += ProbeStep;
    if (addr >= Bank0ProbeEnd && addr < lpc::CS_Area2) addr = lpc::CS_Area2;
  } while (addr <= LastProbe && count < app::MaxApps);
  AppAnzahl = count;
}

// The list is rebuilt each time the screen opens.
void Appfinder_Liste_OnEvent(const Panel*, uint16_t* cell) {
  if (*cell != ev::ScreenOpened) return;
  AppAnzahl = 0;
  ListenOffset = 0;
  FocussedApp = -1;
  ScanRomForApps();
  if (AppAnzahl > 0) FocussedApp = 0;
}

void Appfinder_exit_OnKey(const Panel*, uint16_t* cell) {
  if (*cell == ev::KeyOk || *cell == ev::KeyBack) Add_Event(ev::OpenMainMenu);
}

}  // extern "C"
