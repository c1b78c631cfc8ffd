// The application's own screen: a tree of records in the firmware's layout,
// made current with GetSetMenu and driven with DispatchEvent. Its handlers
// run inside the service and call services themselves: in system mode under
// the SDK's standard handlers, in supervisor mode when services 29-32 call
// them.
#include <dorbo/dorbo.hpp>

#include "selftest.h"

using namespace dorbo;

namespace selftest {
namespace {

// The handlers write down here what they see, and runPanelChecks judges it after the service has
// returned, because the serial ring does not drain while a service runs.
struct HandlerLog {
  int draws, keys, events;
  uint32_t drawMode, keyMode, eventMode;
  int32_t textEnd, textWidth;
};
HandlerLog g_log;
// The panel records are constant, so the root's data points to this variable, where the focus is
// kept.
const Panel* g_focus;

constexpr const char kProbeText[] = "Panel";
constexpr uint32_t kProbeMode = DORBO_MODE(DORBO_BLACK, DORBO_FONT_HELVETICA_BOLD_12);

// The rect is copied because LocalToScreen converts in place and the record is constant. textEnd
// is kept relative to the start of the text, so it can be compared directly with textWidth.
void probeDraw(const Panel* self) {
  g_log.drawMode = selftest_cpu_mode();
  ++g_log.draws;
  CgRect r = self->rect;
  dorbo_LocalToScreen(self, &r);
  dorbo_CgFillRect(&r, DORBO_LIGHT_GREY);
  g_log.textWidth = dorbo_StringWidth(kProbeText, dorbo_Get_Font(kProbeMode));
  g_log.textEnd = dorbo_CgStr_at(r.left + 2, r.top + 2, kProbeText, kProbeMode) - (r.left + 2);
}
// Consumes OK alone; other keys stay in the cell and go back to the caller.
void probeKey(const Panel*, uint16_t* cell) {
  g_log.keyMode = selftest_cpu_mode();
  ++g_log.keys;
  if (*cell == DORBO_EV_KEY_OK) *cell = 0;
}
void probeEvent(const Panel*, uint16_t*) {
  g_log.eventMode = selftest_cpu_mode();
  ++g_log.events;
}
void buttonKey(const Panel*, uint16_t*) {}

// Declared ahead because the records point at each other: the root to its first child, the
// children to the root and to their neighbours.
extern const Panel kRoot, kProbe, kButton;
constexpr Panel kRoot = {rect(0, 0, 127, 159),
                         nullptr,
                         nullptr,
                         nullptr,
                         &kProbe,
                         DORBO_PANEL_SOLID,
                         &g_focus,
                         dorbo_std_PanelKeyHandler,
                         dorbo_std_PanelEventHandler,
                         dorbo_std_PanelDrawProc};
constexpr Panel kProbe = {rect(4, 24, 123, 60),  nullptr, &kButton, &kRoot,     nullptr,
                          DORBO_PANEL_FOCUSABLE, nullptr, probeKey, probeEvent, probeDraw};
constexpr Panel kButton = {rect(4, 70, 123, 90),
                           &kProbe,
                           nullptr,
                           &kRoot,
                           nullptr,
                           DORBO_PANEL_FOCUSABLE | DORBO_PANEL_CENTRED,
                           "Button",
                           buttonKey,
                           nullptr,
                           dorbo_std_ButtonDrawProc};

// Only for LocalToScreen: a root off the screen's corner.
extern const Panel kOffsetRoot, kOffsetChild;
constexpr Panel kOffsetRoot = {
    rect(10, 20, 100, 100), nullptr, nullptr, nullptr, &kOffsetChild, 0, nullptr, nullptr, nullptr, nullptr};
constexpr Panel kOffsetChild = {
    rect(5, 5, 15, 15), nullptr, nullptr, &kOffsetRoot, nullptr, 0, nullptr, nullptr, nullptr, nullptr};

bool inSupervisor(uint32_t mode) { return mode == kModeSupervisor; }
bool inSystem(uint32_t mode) { return mode == kModeSystem; }

}  // namespace

// The counters and the focus run on from check to check, so the order of the calls is part of the
// expected numbers.
void runPanelChecks(Report& r) {
  g_log = HandlerLog{};
  g_focus = nullptr;
  // Installs kRoot and keeps the former root for the last call; asking again with nullptr changes
  // nothing and must name kRoot.
  const Panel* previous = dorbo_GetSetMenu(&kRoot);
  r.check(34, "GetSetMenu", previous != nullptr && dorbo_GetSetMenu(nullptr) == &kRoot, "current root");

  flushSerial();  // the handlers below may not wait for the ring to drain
  dorbo_ScrBlt();
  dorbo_DispatchEvent(DORBO_EV_REDRAW);
  // The final ScrBlt of 0 shows that DispatchEvent has already sent what the handlers drew.
  const bool drawn = g_log.draws == 1 && inSystem(g_log.drawMode) && g_log.textWidth > 0 &&
                     g_log.textEnd == g_log.textWidth && dorbo_ScrBlt() == 0;
  r.check(26, "DispatchEvent redraw", drawn, "draws in system mode", g_log.draws, 1);
  const uint32_t ok = dorbo_DispatchEvent(DORBO_EV_KEY_OK);
  r.check(26, "DispatchEvent key",
          ok == 0 && g_log.keys == 1 && inSystem(g_log.keyMode) && g_focus == &kProbe,
          "OK consumed by the focused panel", static_cast<int32_t>(ok), 0);
  // The code is 256 + 42 = 298. As '*' is not below the control key limit of 42, it is expected at
  // OnEvent and not at OnKey; the count of 2 keys further down depends on that.
  const uint32_t star = DORBO_EV_KEY('*');
  const uint32_t passed = dorbo_DispatchEvent(star);
  r.check(26, "DispatchEvent event", passed == star && g_log.events >= 1 && inSystem(g_log.eventMode),
          "unknown event back", static_cast<int32_t>(passed), static_cast<int32_t>(star));

  // Only the parent's corner (10, 20) is added, not the child's own: 5 + 10 = 15 and 5 + 20 = 25.
  CgRect local = rect(5, 5, 15, 15);
  dorbo_LocalToScreen(&kOffsetChild, &local);
  r.check(27, "LocalToScreen", local.left == 15 && local.top == 25 && local.right == 25 && local.bottom == 35,
          "left", local.left, 15);

  uint16_t cell = DORBO_EV_KEY_OK;
  dorbo_PanelKeyHandler(&kRoot, &cell);
  // The focused panel's OnKey runs inside the service, so in supervisor mode.
  r.check(29, "PanelKeyHandler", cell == 0 && g_log.keys == 2 && inSupervisor(g_log.keyMode),
          "key handler calls", g_log.keys, 2);
  const int events = g_log.events;
  cell = static_cast<uint16_t>(star);
  dorbo_PanelEventHandler(&kRoot, &cell);
  r.check(30, "PanelEventHandler", cell == star && g_log.events == events + 1, "cell", cell,
          static_cast<int32_t>(star));
  // Called directly, the draw service leaves its pages unsent, so here ScrBlt must find some; it
  // also clears the mask for the button.
  const int draws = g_log.draws;
  dorbo_PanelDrawProc(&kRoot);
  r.check(31, "PanelDrawProc", g_log.draws == draws + 1 && dorbo_ScrBlt() > 0, "child drawn", g_log.draws,
          draws + 1);
  dorbo_ButtonDrawProc(&kButton);
  r.check(32, "ButtonDrawProc", dorbo_ScrBlt() > 0, "pages changed");
  dorbo_Messagebox("Selftest", "The message box shows at once.");
  r.check(33, "Messagebox", dorbo_ScrBlt() == 0, "left changed pages behind");

  // Puts the former root back, so that kRoot is not left current when the application ends.
  dorbo_GetSetMenu(previous);
}

}  // namespace selftest
