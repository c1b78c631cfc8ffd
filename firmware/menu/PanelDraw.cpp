// Draw procedures of containers and buttons, and the small drawing helpers.
#include "gdi/Lines.h"
#include "menu/PanelTree.h"

namespace {

constexpr uint32_t FocusFill = gdi::LightGrey;
constexpr uint32_t PlainFill = gdi::White;
constexpr uint32_t LightOutline = gdi::LightGrey;
constexpr uint32_t DarkOutline = gdi::Black;

// Inlined: a frame of its own would sit under every child's draw procedure.
__attribute__((always_inline)) inline void drawChildren(const Panel* p) {
  for (const Panel* c = p->child; c != nullptr; c = c->next) c->Draw(c);
}

// A container's fill and outline, in a frame of its own: the screen rect is
// gone from the stack again when the children are drawn.
__attribute__((noinline)) void drawBackground(const Panel* p) {
  const CgRect r = panel::screenRect(p);
  if ((p->flags & panel::SOLID) != 0) CgFillRect(&r, modetafel[p->flags & panel::BGCOLOUR]);
  if ((p->flags & panel::FRAMED) != 0) Umrande(&r, DarkOutline);
}

// Icons inside a button push its caption right by their greatest right edge.
int captionIndent(const Panel* button) {
  int indent = 0;
  for (const Panel* c = button->child; c != nullptr; c = c->next)
    if (c->rect.right > indent) indent = c->rect.right;
  return indent;
}

int smaller(int a, int b) { return a < b ? a : b; }

void drawCaption(const Panel* button, const CgRect& r, int left) {
  const char* caption = static_cast<const char*>(button->data);
  int x = left;
  int y = r.top;
  if ((button->flags & panel::CENTRED) != 0) {
    const CgFont* font = Get_Font(look::CaptionMode);
    const int available = r.right - left;
    const int height = r.bottom - r.top;
    // Both differences are never negative, so the halving rounds down.
    x += (available - smaller(StringWidth(caption, font), available)) / 2;
    y += (height - smaller(Get_dY(font), height)) / 2;
  }
  CgStr_at(x, y, caption, look::CaptionMode);
}

}  // namespace

extern "C" {

const uint32_t modetafel[5] = {gdi::White, gdi::LightGrey, gdi::DarkGrey, gdi::Black, gdi::Invert};

// The four lines corner to corner, as DrawLine would draw them, without
// DrawLine's frame under every outline. The corners are read for each line
// rather than held, which keeps this frame to two live values.
void Umrande(const CgRect* r, uint32_t colour) {
  gdi::drawRow(r->top, r->left, r->right, colour);
  gdi::drawColumn(r->right, r->top, r->bottom, colour);
  gdi::drawRow(r->bottom, r->right, r->left, colour);
  gdi::drawColumn(r->left, r->bottom, r->top, colour);
}

int Ich_selected(const Panel* p) {
  return p->parent != nullptr && *panel::focusVariable(p->parent) == p ? 1 : 0;
}

void Hervorhebung(const CgRect* r, int on) { CgFillRect(r, on != 0 ? FocusFill : PlainFill); }

void PanelDrawProc(const Panel* p) {
  drawBackground(p);
  drawChildren(p);
}

void ButtonDrawProc(const Panel* p) {
  const CgRect r = panel::screenRect(p);
  Hervorhebung(&r, Ich_selected(p));
  const bool solid = (p->flags & panel::SOLID) != 0;
  if (!solid)
    Umrande(&r, LightOutline);
  else if ((p->flags & panel::FRAMED) != 0)
    Umrande(&r, DarkOutline);
  drawChildren(p);
  drawCaption(p, r, r.left + captionIndent(p));
}

}  // extern "C"
