// Built-in screens: main menu with battery gauge and clock, key test,
// backlight buttons, ADC monitor and the main menu's app-finder button.
#pragma once
#include "menu/menu.h"

extern "C" {
// Declared ahead of their definitions because the records point at each other in both directions.
extern const Panel Dorbo_Mainmenu, Dorbo_Tastentest, Dorbo_Lichtein, Dorbo_Lichtaus, Dorbo_ADCsee,
    Dorbo_Appfinder, Dorbo_Batterie, Dorbo_Uhrzeit;
extern const Panel* Dorbo_Mainmenu_focussed;
extern const char Dorbo_Tastentest_static[], Dorbo_Lichtein_static[], Dorbo_Lichtaus_static[],
    Dorbo_ADCsee_static[], Dorbo_Appfinder_static[];
// BatR1 to BatR3 count from the parent's corner; R1 to R3 are screen positions, each nested four
// pixels inside the one before.
extern const CgRect BatR1, BatR2, BatR3, R1, R2, R3;
extern const char HeyCaption[8];

void Dorbo_Batterie_OnEvent(const Panel* self, uint16_t* cell);
// Readings from 711 to 871 map to levels 0 to 21, clamped at both ends: 791 gives 80 * 21 / 160 =
// 10.
void Dorbo_Batterie_Draw(const Panel* self);
void Dorbo_Uhrzeit_OnEvent(const Panel* self, uint16_t* cell);
void Dorbo_Uhrzeit_Draw(const Panel* self);
// On OK, holds up the main loop until the back key is pressed, then posts Redraw because its box
// has covered the menu.
void Dorbo_Tastentest_OnKey(const Panel* self, uint16_t* cell);
void Dorbo_Lichtein_OnKey(const Panel* self, uint16_t* cell);
void Dorbo_Lichtaus_OnKey(const Panel* self, uint16_t* cell);
void Dorbo_ADCsee_OnKey(const Panel* self, uint16_t* cell);
void Dorbo_Appfinder_OnKey(const Panel* self, uint16_t* cell);

// ADC monitor
extern const Panel ADCsee_Mainmenu, ADCsee_Batterie, ADCsee_Uhrzeit, ADCsee_Results, ADCsee_exit;
extern const Panel* ADCsee_Mainmenu_focussed;
extern const char ADCsee_exit_static[];
void ADCsee_Results_OnEvent(const Panel* self, uint16_t* cell);
void ADCsee_Results_Draw(const Panel* self);
void ADCsee_exit_OnKey(const Panel* self, uint16_t* cell);
}
