// The restart report: nothing after a cold start, otherwise the address and
// the cause texts in bit order whatever order the restarts came in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "startup/Restartreport.h"
#include "startup/Startup.h"

// The serial output as the report uses it, captured as text.
namespace {
std::string line;
}
extern "C" {
void V24_StrOut(const char* s) { line += s; }
void V24_CRLF(void) { line += "\r\n"; }
void HexL_Out(uint32_t value) {
  // Eight digits and the terminating zero. The zero padding matters to the comparison: address 4
  // must come out as 00000004.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", value);
  line += digits;
}
}

namespace {

using namespace startup;

struct ReportCase {
  const char* name;
  uint32_t errors;
  uint32_t errAddr;
  const char* expected;
};

// "abort" carries no comma or space of its own, so the cause after it follows directly, as in
// "abortWarmstart, ". The last row sets exactly the bits that "every cause" leaves clear
// (0x7FFFFFC0 against 0x8000003F). Its value is not zero, so the address line is still expected,
// with an empty list of causes.
const ReportCase Cases[] = {
    {"cold start", istKaltstart, 0x12345678, ""},
    {"service 8", istWarmstart, 0x80002440, "Restart bei 80002440 wegen Warmstart, \r\n"},
    {"raise", istRaise, 0x8000ABCD, "Restart bei 8000ABCD wegen raised Lib exc, \r\n"},
    {"prefetch abort", istPrefetchErr, 0x00000004, "Restart bei 00000004 wegen prefetch Abort, \r\n"},
    {"undefined instruction", istUndefErr, 0x80001002,
     "Restart bei 80001002 wegen invalid Instruction, \r\n"},
    {"bad service number", istWrongSwi, 0x80010010, "Restart bei 80010010 wegen wrong SWI num, \r\n"},
    {"data abort", istDabtErr, 0x80000F08, "Restart bei 80000F08 wegen data Abort, \r\n"},
    {"warm start then data abort", istWarmstart | istDabtErr, 0x80000F08,
     "Restart bei 80000F08 wegen Warmstart, data Abort, \r\n"},
    {"every cause", 0x8000003F, 0xFFFFFFFF,
     "Restart bei FFFFFFFF wegen abortWarmstart, raised Lib exc, prefetch Abort, invalid Instruction, "
     "wrong SWI num, data Abort, \r\n"},
    {"abort_me(0)", istAbortMe, 0x80003000, "Restart bei 80003000 wegen abort\r\n"},
    {"abort_me(1)", istAbortMe | istWarmstart, 0x80003000, "Restart bei 80003000 wegen abortWarmstart, \r\n"},
    {"bits without a text", 0x7FFFFFC0, 0x0000BEEF, "Restart bei 0000BEEF wegen \r\n"},
};

TEST(RestartReport, PrintsTheAddressAndTheCausesInBitOrder) {
  for (const ReportCase& c : Cases) {
    SCOPED_TRACE(c.name);
    line.clear();
    // The report takes its input from these two globals, so both must be set before the call.
    Errors = c.errors;
    ErrAddr = c.errAddr;
    Restart_Report();
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(Errors, c.errors);  // read, never cleared
  }
}

}  // namespace
