/* Handlers with the firmware's standard panel behaviour, for the records of
 * an application's own screens. Each moves to the application's handler
 * stack first (see handler_stack.S), so that the whole nest of services and
 * handlers below it stays off the firmware's small supervisor stack. */
#include <dorbo/dorbo.h>

static void keyService(const Panel* self, uint16_t* cell) { dorbo_PanelKeyHandler(self, cell); }
static void eventService(const Panel* self, uint16_t* cell) { dorbo_PanelEventHandler(self, cell); }
static void drawService(const Panel* self, uint16_t* unused) {
  (void)unused;
  dorbo_PanelDrawProc(self);
}
static void buttonService(const Panel* self, uint16_t* unused) {
  (void)unused;
  dorbo_ButtonDrawProc(self);
}

void dorbo_std_PanelKeyHandler(const Panel* self, uint16_t* cell) { dorbo_on_handler_stack(self, cell, keyService); }
void dorbo_std_PanelEventHandler(const Panel* self, uint16_t* cell) {
  dorbo_on_handler_stack(self, cell, eventService);
}
void dorbo_std_PanelDrawProc(const Panel* self) { dorbo_on_handler_stack(self, 0, drawService); }
void dorbo_std_ButtonDrawProc(const Panel* self) { dorbo_on_handler_stack(self, 0, buttonService); }
