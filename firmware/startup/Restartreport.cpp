// The restart record, kept at fixed addresses across warm starts, and its
// report on the serial line.
#include "startup/Restartreport.h"

#include <stdint.h>

#include "chip/reg.h"
#include "serial/Conv.h"
#include "serial/Serial.h"
#include "startup/Startup.h"

extern "C" {
DORBO_FIXED(".fixed.ErrAddr") volatile uint32_t ErrAddr;
DORBO_FIXED(".fixed.Errors") volatile uint32_t Errors;
}

namespace {

struct CauseText {
  uint32_t bit;
  const char* text;
};

// In this order, whatever order the restarts happened in; bits 6-30 have no text.
constexpr CauseText CauseTexts[] = {
    {startup::istAbortMe, "abort"},
    {startup::istWarmstart, "Warmstart, "},
    {startup::istRaise, "raised Lib exc, "},
    {startup::istPrefetchErr, "prefetch Abort, "},
    {startup::istUndefErr, "invalid Instruction, "},
    {startup::istWrongSwi, "wrong SWI num, "},
    {startup::istDabtErr, "data Abort, "},
};

}  // namespace

// Nothing after a cold start. Errors is never cleared here: every cause since
// the last cold start is listed each time; the address is the latest one.
extern "C" void Restart_Report(void) {
  if (Errors == startup::istKaltstart) return;
  V24_StrOut("Restart bei ");
  HexL_Out(ErrAddr);
  V24_StrOut(" wegen ");
  for (const CauseText& c : CauseTexts)
    if ((Errors & c.bit) != 0) V24_StrOut(c.text);
  V24_CRLF();
}
