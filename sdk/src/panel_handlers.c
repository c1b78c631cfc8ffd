/* Handlers with the firmware's standard panel behaviour, for the records of
 * an application's own screens. */
#include <dorbo/dorbo.h>

void dorbo_std_PanelKeyHandler(const Panel* self, uint16_t* cell) { dorbo_PanelKeyHandler(self, cell); }
void dorbo_std_PanelEventHandler(const Panel* self, uint16_t* cell) { dorbo_PanelEventHandler(self, cell); }
void dorbo_std_PanelDrawProc(const Panel* self) { dorbo_PanelDrawProc(self); }
void dorbo_std_ButtonDrawProc(const Panel* self) { dorbo_ButtonDrawProc(self); }
