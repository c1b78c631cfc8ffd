// Which addresses the monitor's memory display may read.
#pragma once
#include <stdint.h>

namespace cmd {
// True where a byte read answers without side effects: memory, not registers
// (reading U0RBR, U0IIR or VICVectAddr would disturb the running system) and
// not the reserved space, where the chip raises a data abort.
bool isReadable(uint32_t addr);
}  // namespace cmd
