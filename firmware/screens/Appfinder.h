// App finder: finds application images in flash, lists and starts them.
#pragma once
#include "menu/menu.h"

namespace app {
constexpr uint32_t MagicLo = 0x42524F44;  // "DORB"
constexpr uint32_t MagicHi = 0x5050414F;  // "OAPP"
constexpr unsigned MaxApps = 32;
// Word offsets inside the header, as read from flash
constexpr uint32_t HeaderMagicHi = 4;
constexpr uint32_t HeaderSelf = 12;
constexpr uint32_t HeaderEntry = 16;
constexpr uint32_t HeaderName = 24;
}  // namespace app

extern "C" {
// Header at the start of an application image (all words little-endian).
struct AppHeader {
  char magic[8];  // "DORBOAPP"
  uint32_t reserved0;
  uint32_t self;   // address of this header
  uint32_t entry;  // bit 0 set: Thumb
  uint32_t reserved1;
  const char* name;
};
typedef int32_t (*AppEntry)(const Panel* list, uint16_t* cell);

#if defined(__arm__)
static_assert(sizeof(AppHeader) == 28 && __builtin_offsetof(AppHeader, self) == app::HeaderSelf &&
                  __builtin_offsetof(AppHeader, entry) == app::HeaderEntry &&
                  __builtin_offsetof(AppHeader, name) == app::HeaderName,
              "AppHeader layout is shared with applications");
#endif

extern uint32_t Appliste[app::MaxApps];
extern uint32_t AppAnzahl;
extern int32_t ListenOffset;
extern int32_t FocussedApp;
extern const Panel* Appfinder_Mainmenu_focussed;
extern const Panel Appfinder_Mainmenu, Appfinder_Batterie, Appfinder_Uhrzeit, Appfinder_Liste, Appfinder_exit;

extern const char Appfinder_exit_static[];

void ScanRomForApps(void);
void Appfinder_Liste_OnEvent(const Panel* self, uint16_t* cell);
void Appfinder_Liste_OnKey(const Panel* self, uint16_t* cell);
void Appfinder_Liste_Draw(const Panel* self);
void Appfinder_exit_OnKey(const Panel* self, uint16_t* cell);
}
