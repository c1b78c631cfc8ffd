// Walking a panel tree: the helpers that dispatch, the standard handlers and
// the draw procedures share.
#pragma once
#include "menu/menu.h"

namespace panel {

// The focus variable of a root (or of any parent of buttons) lives in RAM;
// the constant record only carries its address.
inline const Panel** focusVariable(const Panel* root) { return static_cast<const Panel**>(root->data); }

inline bool isFocusable(const Panel* p) { return (p->flags & FOCUSABLE) != 0; }

// First child in list order that can hold the focus, 0 when there is none.
inline const Panel* firstFocusable(const Panel* root) {
  const Panel* c = root->child;
  while (c != nullptr && !isFocusable(c)) c = c->next;
  return c;
}

// A screen has been opened: the focus goes to its first focusable child, and
// that child and every one after it hear about it through their OnEvent.
// The cell is shared, so whatever a child leaves in it is what the next sees.
void announceOpened(const Panel* root, uint16_t* cell);

// The panel's own rect in screen coordinates.
inline CgRect screenRect(const Panel* p) {
  CgRect r = p->rect;
  LocalToScreen(p, &r);
  return r;
}

}  // namespace panel
