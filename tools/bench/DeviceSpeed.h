// The device's own pace as the cycle model gives it (instructions a second
// and cycles an instruction on the LPC2220 at 30 MHz) for the firmware's
// recurring work, and the emulator's speed against it.
#pragma once
#include "Budgets.h"
#include "Report.h"

namespace dorbo::bench {

bool deviceSpeed(const BenchInputs& in, Report& report);

}  // namespace dorbo::bench
