// The main menu: its panel tree and the buttons' key handlers.
#include "screens/DorboWorkMenu.h"

#include "screens/Records.h"
#include "startup/Events.h"

using namespace records;

extern "C" {

const char Dorbo_Tastentest_static[] = "Tastentest";
const char Dorbo_Lichtein_static[] = "Licht ein";
const char Dorbo_Lichtaus_static[] = "Licht aus";
const char Dorbo_ADCsee_static[] = "ADC Moni";
const char Dorbo_Appfinder_static[] = "App Finder";

// The records are const, so the focus lives outside them: the root's data field holds this
// variable's address. It starts out null.
const Panel* Dorbo_Mainmenu_focussed;

// rect, prev, next, parent, child, flags, data, OnKey, OnEvent, Draw
const Panel Dorbo_Mainmenu = {FullScreen,
                              nullptr,
                              nullptr,
                              nullptr,
                              &Dorbo_Tastentest,
                              ScreenRoot,
                              focus(&Dorbo_Mainmenu_focussed),
                              PanelKeyHandler,
                              PanelEventHandler,
                              PanelDrawProc};
const Panel Dorbo_Tastentest = {{20, 20, 100, 40},
                                nullptr,
                                &Dorbo_Lichtein,
                                &Dorbo_Mainmenu,
                                nullptr,
                                Button,
                                caption(Dorbo_Tastentest_static),
                                Dorbo_Tastentest_OnKey,
                                nullptr,
                                ButtonDrawProc};
const Panel Dorbo_Lichtein = {{20, 42, 100, 62},
                              &Dorbo_Tastentest,
                              &Dorbo_Lichtaus,
                              &Dorbo_Mainmenu,
                              nullptr,
                              Button,
                              caption(Dorbo_Lichtein_static),
                              Dorbo_Lichtein_OnKey,
                              nullptr,
                              ButtonDrawProc};
const Panel Dorbo_Lichtaus = {{20, 64, 100, 84},
                              &Dorbo_Lichtein,
                              &Dorbo_ADCsee,
                              &Dorbo_Mainmenu,
                              nullptr,
                              Button,
                              caption(Dorbo_Lichtaus_static),
                              Dorbo_Lichtaus_OnKey,
                              nullptr,
                              ButtonDrawProc};
const Panel Dorbo_ADCsee = {
    {20, 86, 100, 106},           &Dorbo_Lichtaus,    &Dorbo_Appfinder, &Dorbo_Mainmenu, nullptr, Button,
    caption(Dorbo_ADCsee_static), Dorbo_ADCsee_OnKey, nullptr,          ButtonDrawProc};
const Panel Dorbo_Appfinder = {{20, 108, 100, 128},
                               &Dorbo_ADCsee,
                               &Dorbo_Batterie,
                               &Dorbo_Mainmenu,
                               nullptr,
                               Button,
                               caption(Dorbo_Appfinder_static),
                               Dorbo_Appfinder_OnKey,
                               nullptr,
                               ButtonDrawProc};
const Panel Dorbo_Batterie = {
    {1, 1, 31, 14}, &Dorbo_Appfinder, &Dorbo_Uhrzeit, &Dorbo_Mainmenu,        nullptr,
    Widget,         nullptr,          nullptr,        Dorbo_Batterie_OnEvent, Dorbo_Batterie_Draw};
const Panel Dorbo_Uhrzeit = {
    {33, 0, 100, 15}, &Dorbo_Batterie, nullptr, &Dorbo_Mainmenu,       nullptr,
    Widget,           nullptr,         nullptr, Dorbo_Uhrzeit_OnEvent, Dorbo_Uhrzeit_Draw};

// Setting the cell to None marks OK as handled; other keys stay in it untouched.
void Dorbo_Lichtein_OnKey(const Panel*, uint16_t* cell) {
  if (*cell != ev::KeyOk) return;
  LichtEin();
  *cell = ev::None;
}

void Dorbo_Lichtaus_OnKey(const Panel*, uint16_t* cell) {
  if (*cell != ev::KeyOk) return;
  LichtAus();
  *cell = ev::None;
}

// The switch to another screen happens when the main loop takes the posted
// event; the OK event itself is left to the root, which ignores it.
void Dorbo_ADCsee_OnKey(const Panel*, uint16_t* cell) {
  if (*cell == ev::KeyOk) Add_Event(ev::OpenAdcMonitor);
}

// Leaves KeyOk in the cell, as Dorbo_ADCsee_OnKey does.
void Dorbo_Appfinder_OnKey(const Panel*, uint16_t* cell) {
  if (*cell == ev::KeyOk) Add_Event(ev::OpenAppFinder);
}

}  // extern "C"
