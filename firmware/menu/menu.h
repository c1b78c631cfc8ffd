// Panel toolkit: constant panel records, event dispatch to the current
// screen, the standard panel and button behaviour, the message box.
#pragma once
#include <stdint.h>

#include "gdi/gdi.h"

namespace panel {
constexpr uint32_t BGCOLOUR = 0x03;  // index into modetafel
constexpr uint32_t FOCUSABLE = 0x08;
constexpr uint32_t CENTRED = 0x10;
constexpr uint32_t SOLID = 0x20;
constexpr uint32_t FRAMED = 0x40;
}  // namespace panel

// Fonts and drawing modes shared by the toolkit and the built-in screens.
namespace look {
constexpr uint32_t FontSimple6x13 = 1;
constexpr uint32_t FontHelveticaBold12 = 3;
constexpr uint32_t FontHelvetica14 = 4;
constexpr uint32_t FontHelveticaBold14 = 5;
constexpr uint32_t CaptionMode = gdi::Black | FontHelveticaBold14;  // 0x35: button captions, clock, names
}  // namespace look

extern "C" {

struct Panel;
typedef void (*PanelHandler)(const Panel* self, uint16_t* cell);
typedef void (*PanelDraw)(const Panel* self);

// 44 bytes on the target; applications build their own trees in this layout.
struct Panel {
  CgRect rect;  // relative to the parent's left/top corner
  const Panel* prev;
  const Panel* next;
  const Panel* parent;
  const Panel* child;
  uint32_t flags;
  void* data;  // focus variable (roots, button parents) or caption (buttons)
  PanelHandler OnKey;
  PanelHandler OnEvent;
  PanelDraw Draw;
};

#if defined(__arm__)
static_assert(sizeof(Panel) == 44 && __builtin_offsetof(Panel, rect) == 0 &&
                  __builtin_offsetof(Panel, prev) == 8 && __builtin_offsetof(Panel, next) == 12 &&
                  __builtin_offsetof(Panel, parent) == 16 && __builtin_offsetof(Panel, child) == 20 &&
                  __builtin_offsetof(Panel, flags) == 24 && __builtin_offsetof(Panel, data) == 28 &&
                  __builtin_offsetof(Panel, OnKey) == 32 && __builtin_offsetof(Panel, OnEvent) == 36 &&
                  __builtin_offsetof(Panel, Draw) == 40,
              "Panel layout is shared with applications");
#endif

extern const Panel* volatile CurrentMenu;
extern const uint32_t modetafel[5];
extern const CgRect MbxR0;  // the message box, in screen coordinates

uint32_t DispatchEvent(uint32_t code);
const Panel* GetSetMenu(const Panel* root);
void LocalToScreen(const Panel* p, CgRect* r);

void PanelKeyHandler(const Panel* root, uint16_t* cell);
void PanelEventHandler(const Panel* root, uint16_t* cell);
void PanelDrawProc(const Panel* p);
void ButtonDrawProc(const Panel* p);
void Umrande(const CgRect* r, uint32_t colour);
int Ich_selected(const Panel* p);
void Hervorhebung(const CgRect* r, int on);

void Messagebox(const char* caption, const char* text);
}
