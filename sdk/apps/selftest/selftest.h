// Self-test: calls every service, checks what can be checked from inside an
// application and reports each service on the serial line as
//   "ok <number> <name>" or "FAIL <number> <name>: <what>".
#pragma once
#include <dorbo/dorbo.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint32_t selftest_cpu_mode(void);  // 0x10 user, 0x13 supervisor, 0x1F system
#ifdef __cplusplus
}

namespace selftest {

constexpr uint32_t kModeUser = 0x10;
constexpr uint32_t kModeSupervisor = 0x13;
constexpr uint32_t kModeSystem = 0x1F;

class Report {
 public:
  // One line per check; false when it failed.
  bool check(int service, const char* name, bool ok, const char* what = "", int32_t got = 0,
             int32_t want = 0);
  // For a service whose only result is what it sends: "sent <number> <name>",
  // checked by whoever reads the serial line.
  void sent(int service, const char* name);
  int failures() const { return failures_; }
  int checks() const { return checks_; }

 private:
  int failures_ = 0;
  int checks_ = 0;
};

void runDrawingChecks(Report& report);      // 9-25, 28, 47
void runSerialChecks(Report& report);       // 35-39, 45
void runPanelChecks(Report& report);        // 26, 27, 29-34
void runInteractiveChecks(Report& report);  // 40-44, 46: a key and a character from outside

}  // namespace selftest
#endif
