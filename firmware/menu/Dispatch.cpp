// Event dispatch to the current screen.
#include "menu/PanelTree.h"
#include "screens/Appfinder.h"
#include "screens/DorboWorkMenu.h"
#include "startup/Events.h"

namespace {

// Codes 256 to 297 are the key events of the control keys (key codes below
// 42); they go to the root's key handler, everything else to its event handler.
constexpr uint16_t LastControlKeyCode = 41;

struct ScreenOpener {
  uint16_t code;
  const Panel* root;
};
constexpr ScreenOpener Screens[] = {
    {ev::OpenMainMenu, &Dorbo_Mainmenu},
    {ev::OpenAdcMonitor, &ADCsee_Mainmenu},
    {ev::OpenAppFinder, &Appfinder_Mainmenu},
};

const Panel* screenFor(uint16_t code) {
  for (const ScreenOpener& s : Screens)
    if (s.code == code) return s.root;
  return nullptr;
}

// Opening draws into the frame buffer only: the new screen reaches the LCD
// with the next dispatch that finds changed pages.
void openScreen(const Panel* root) {
  CurrentMenu = root;
  uint16_t cell = ev::ScreenOpened;
  panel::announceOpened(root, &cell);
  cell = ev::Redraw;
  root->OnEvent(root, &cell);
}

}  // namespace

extern "C" {

const Panel* volatile CurrentMenu;

uint32_t DispatchEvent(uint32_t code) {
  const uint16_t event = static_cast<uint16_t>(code);
  if (event == ev::LeaveScreens) {
    CurrentMenu = nullptr;
    return 0;
  }
  if (const Panel* root = screenFor(event)) {
    openScreen(root);
    return 0;
  }
  const Panel* root = CurrentMenu;
  if (root == nullptr) return 0;

  uint16_t cell = event;
  const bool isControlKey = static_cast<uint16_t>(event - ev::KeyBase) <= LastControlKeyCode;
  const PanelHandler handler = isControlKey ? root->OnKey : root->OnEvent;
  if (handler != nullptr) handler(root, &cell);
  if (DirtyPages != 0) ScrBlt();
  return cell;
}

const Panel* GetSetMenu(const Panel* root) {
  const Panel* previous = CurrentMenu;
  if (root != nullptr) CurrentMenu = root;
  return previous;
}

void LocalToScreen(const Panel* p, CgRect* r) {
  for (const Panel* a = p->parent; a != nullptr; a = a->parent) {
    r->left = static_cast<int16_t>(r->left + a->rect.left);
    r->right = static_cast<int16_t>(r->right + a->rect.left);
    r->top = static_cast<int16_t>(r->top + a->rect.top);
    r->bottom = static_cast<int16_t>(r->bottom + a->rect.top);
  }
}

}  // extern "C"
