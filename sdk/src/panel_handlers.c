/* The standard panel behaviour inside the application, for the records of
 * its own screens: the same rules as the firmware's standard handlers, run
 * in system mode on the user stack (see user_stack.S and dorbo.h). */
#include <dorbo/dorbo.h>

/* Gives a panel tree its focus, cursor-key movement and drawing. The public functions at the end
   hand the static handlers to dorbo_on_user_stack. These share one focus pointer kept outside the
   const panels: a root's data points to it, the key and event handlers write it, and drawButton
   reads it through the parent to choose a background. */
enum {
  KEY_LEFT = DORBO_EV_KEY_LEFT,
  KEY_RIGHT = DORBO_EV_KEY_RIGHT,
  KEY_UP = DORBO_EV_KEY_UP,
  KEY_DOWN = DORBO_EV_KEY_DOWN,
};
static const uint32_t kBackgrounds[4] = {DORBO_WHITE, DORBO_LIGHT_GREY, DORBO_DARK_GREY, DORBO_BLACK};
static const uint32_t kCaptionMode = DORBO_MODE(DORBO_BLACK, DORBO_FONT_HELVETICA_BOLD_14);

static const Panel** focusOf(const Panel* root) { return (const Panel**)root->data; }
static int focusable(const Panel* p) { return (p->flags & DORBO_PANEL_FOCUSABLE) != 0; }

static const Panel* firstFocusable(const Panel* root) {
  for (const Panel* c = root->child; c; c = c->next)
    if (focusable(c)) return c;
  return 0;
}

/* The child that takes the focus from f for a cursor key, or 0: the best
 * aligned candidate, else the last candidate in list order. */
static const Panel* focusTarget(const Panel* root, const Panel* f, uint32_t key) {
  const CgRect* fr = &f->rect;
  const int cx = fr->left + (fr->right - fr->left) / 2;
  const int cy = fr->top + (fr->bottom - fr->top) / 2;
  const Panel* best = 0;
  const Panel* last = 0;
  for (const Panel* c = root->child; c; c = c->next) {
    if (!focusable(c)) continue;
    const CgRect* r = &c->rect;
    const int across = key == KEY_LEFT || key == KEY_RIGHT;
    /* For left and right, touching edges do not count: with fr->right at 50, a panel whose left is
       50 is no candidate, one at 51 is. */
    const int candidate = key == KEY_LEFT    ? r->right < fr->left
                          : key == KEY_RIGHT ? r->left > fr->right
                          : key == KEY_UP    ? r->top < fr->top
                                             : r->top > fr->bottom;
    if (!candidate) continue;
    last = c;
    /* Aligned means that the panel's span strictly contains the centre of f: for f from 8 to 119,
       cx is 8 + 55 = 63, so a panel from 24 to 103 is aligned. */
    const int aligned = across ? r->top < cy && cy < r->bottom : r->left < cx && cx < r->right;
    if (!aligned) continue;
    if (!best) {
      best = c;
      continue;
    }
    const CgRect* b = &best->rect;
    const int better = key == KEY_LEFT    ? r->left > b->left
                       : key == KEY_RIGHT ? r->left < b->left
                       : key == KEY_UP    ? r->top > b->top
                                          : r->top < b->top;
    if (better) best = c;
  }
  return best ? best : last;
}

static void keyHandler(const Panel* root, uint16_t* cell) {
  const Panel** focus = focusOf(root);
  const Panel* f = *focus;
  if (!f) {
    f = firstFocusable(root);
    if (!f) return;
    *focus = f;
  }
  /* The focused panel sees the key first; by zeroing the cell it keeps a cursor key from moving
     the focus. */
  if (f->OnKey) f->OnKey(f, cell);
  if (*cell == 0) return;
  const uint32_t key = *cell;
  if (key != KEY_LEFT && key != KEY_RIGHT && key != KEY_UP && key != KEY_DOWN) return;
  const Panel* t = focusTarget(root, f, key);
  if (!t) return;
  *focus = t;
  /* Both draws come after the focus pointer has changed, because drawButton compares its panel
     with it: f loses the highlight and t gains it. */
  f->Draw(f);
  t->Draw(t);
  *cell = 0;
}

static void eventHandler(const Panel* root, uint16_t* cell) {
  if (*cell == DORBO_EV_OPENED) {
    const Panel* first = firstFocusable(root);
    *focusOf(root) = first;
    /* The walk starts at the first focusable child, so children listed before it do not get this
       event. */
    for (const Panel* c = first; c; c = c->next)
      if (c->OnEvent) c->OnEvent(c, cell);
    return;
  }
  if (*cell == DORBO_EV_REDRAW) {
    root->Draw(root);
    *cell = 0;
    return;
  }
  for (const Panel* c = root->child; c; c = c->next)
    if (c->OnEvent) c->OnEvent(c, cell);
}

static void drawPanel(const Panel* p, uint16_t* unused) {
  (void)unused;
  CgRect r = p->rect;
  dorbo_LocalToScreen(p, &r);
  if (p->flags & DORBO_PANEL_SOLID) dorbo_CgFillRect(&r, kBackgrounds[p->flags & DORBO_PANEL_BGCOLOUR]);
  if (p->flags & DORBO_PANEL_FRAMED) dorbo_Umrande(&r, DORBO_BLACK);
  for (const Panel* c = p->child; c; c = c->next) c->Draw(c);
}

static void drawButton(const Panel* b, uint16_t* unused) {
  (void)unused;
  const CgFont* font = dorbo_Get_Font(kCaptionMode);
  CgRect r = b->rect;
  dorbo_LocalToScreen(b, &r);
  /* The parent's data must point to a focus pointer here; a button without a parent is drawn
     unfocused. */
  const int focused = b->parent && *focusOf(b->parent) == b;
  dorbo_CgFillRect(&r, focused ? DORBO_LIGHT_GREY : DORBO_WHITE);
  if (!(b->flags & DORBO_PANEL_SOLID))
    dorbo_Umrande(&r, DORBO_LIGHT_GREY);
  else if (b->flags & DORBO_PANEL_FRAMED)
    dorbo_Umrande(&r, DORBO_BLACK);
  int shift = 0;
  for (const Panel* c = b->child; c; c = c->next) {
    c->Draw(c);
    /* The caption starts right of the child that reaches furthest: one whose right edge is 12
       moves it by 12 pixels. */
    if (c->rect.right > shift) shift = c->rect.right;
  }
  const int left = r.left + shift;
  const char* caption = (const char*)b->data;
  if (!(b->flags & DORBO_PANEL_CENTRED)) {
    dorbo_CgStr_at(left, r.top, caption, kCaptionMode);
    return;
  }
  const int width = r.right - left, height = r.bottom - r.top;
  int w = dorbo_StringWidth(caption, font), h = dorbo_Get_dY(font);
  /* Clamping keeps a long caption from starting left of its space: width 80 and w 50 give an
     offset of 15, w 100 gives 0. */
  if (w > width) w = width;
  if (h > height) h = height;
  dorbo_CgStr_at(left + (width - w) / 2, r.top + (height - h) / 2, caption, kCaptionMode);
}

void dorbo_std_PanelKeyHandler(const Panel* self, uint16_t* cell) {
  dorbo_on_user_stack(self, cell, keyHandler);
}
void dorbo_std_PanelEventHandler(const Panel* self, uint16_t* cell) {
  dorbo_on_user_stack(self, cell, eventHandler);
}
/* Drawing has no event cell, so 0 is passed and the draw functions ignore it. */
void dorbo_std_PanelDrawProc(const Panel* self) { dorbo_on_user_stack(self, 0, drawPanel); }
void dorbo_std_ButtonDrawProc(const Panel* self) { dorbo_on_user_stack(self, 0, drawButton); }
