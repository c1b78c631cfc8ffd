// The standard event handler of a screen root.
#include "menu/PanelTree.h"
#include "startup/Events.h"

namespace panel {

void announceOpened(const Panel* root, uint16_t* cell) {
  const Panel* first = firstFocusable(root);
  *focusVariable(root) = first;
  for (const Panel* c = first; c != nullptr; c = c->next)
    if (c->OnEvent != nullptr) c->OnEvent(c, cell);
}

}  // namespace panel

extern "C" void PanelEventHandler(const Panel* root, uint16_t* cell) {
  switch (*cell) {
    case ev::ScreenOpened:
      panel::announceOpened(root, cell);
      break;
    case ev::Redraw:
      // The root's draw procedure draws the children; they never see event 3.
      root->Draw(root);
      *cell = ev::None;
      break;
    default:
      // Every child hears it, also after one of them has consumed it.
      for (const Panel* c = root->child; c != nullptr; c = c->next)
        if (c->OnEvent != nullptr) c->OnEvent(c, cell);
      break;
  }
}
