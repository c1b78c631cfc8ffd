// LOCAL ONLY, never committed: stand-ins until fw-core and fw-gdi land.
#include "startup/Interrupts.h"
#include "gdi/gdi.h"
#include "chip/reg.h"
#include "chip/lpc2220.h"
extern "C" void Uart0TxService(void) {}
extern "C" void LichtEin(void) { chip::write32(lpc::FIO0CLR, 0x10); }
extern "C" void LichtAus(void) { chip::write32(lpc::FIO0SET, 0x10); }
