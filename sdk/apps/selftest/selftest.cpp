/*
 * Runs the four groups of checks in turn and prints a line for each result on the serial line. One
 * Report object in dorbo_main is passed by reference through all groups, so its two counters cover
 * the whole run, the processor mode check before them included. The totals go to the serial line,
 * the failures also to the screen, and the failure count is the application's result. The restart
 * service does not return, so it waits for a key at the very end and gets no ok or FAIL line.
 */
#include "selftest.h"

#include <dorbo/dorbo.hpp>

using namespace dorbo;

DORBO_APP_NAME("Selftest");

namespace selftest {

// The one number buffer serves three conversions, so each must be printed before the next is
// formatted.
bool Report::check(int service, const char* name, bool ok, const char* what, int32_t got, int32_t want) {
  char number[12];
  ++checks_;
  print(ok ? "ok " : "FAIL ");
  print(formatInt(service, number));
  print(" ");
  print(name);
  if (!ok) {
    ++failures_;
    print(": ");
    print(what);
    print(" got ");
    print(formatInt(got, number));
    print(" want ");
    print(formatInt(want, number));
  }
  println("");
  return ok;
}

void Report::sent(int service, const char* name) {
  char number[12];
  print("sent ");
  print(formatInt(service, number));
  print(" ");
  println(name);
}

}  // namespace selftest

int32_t dorbo_main(const Panel*, uint16_t*) {
  selftest::Report report;
  char number[12];
  println("selftest: start");
  report.check(0, "user mode", selftest_cpu_mode() == selftest::kModeUser, "mode",
               static_cast<int32_t>(selftest_cpu_mode()), static_cast<int32_t>(selftest::kModeUser));
  selftest::runSerialChecks(report);
  selftest::runDrawingChecks(report);
  selftest::runPanelChecks(report);
  selftest::runInteractiveChecks(report);

  print("selftest: ");
  print(formatInt(report.checks(), number));
  print(" checks, ");
  print(formatInt(report.failures(), number));
  println(" failed");

  // The last service restarts the firmware, so it is the user's choice.
  clearScreen();
  textCentred(0, 127, 30, "Selftest done", Colour::Black, Font::HelveticaBold14);
  text(10, 56, report.failures() ? "Failures:" : "All passed.", Colour::Black, Font::Helvetica12);
  if (report.failures())
    text(70, 56, formatInt(report.failures(), number), Colour::Black, Font::HelveticaBold12);
  text(10, 84, "OK: back to the list", Colour::DarkGrey, Font::Helvetica12);
  text(10, 100, "8: warm start", Colour::DarkGrey, Font::Helvetica12);
  show();
  for (;;) {
    const Key key = waitKey();
    if (key.code == '8') {
      println("selftest: 8 Soft_Reset");
      // The restart drops what is still queued, so the line above has to leave first.
      flushSerial();
      dorbo_Soft_Reset();
    }
    if (key.code == DORBO_KEY_OK || key.code == DORBO_KEY_BACK) return report.failures();
  }
}
