// Which instructions may write memory, decoded from their encodings (ARMv4T,
// with the ARMv5 forms the ARM926 core also executes counted in). The idle
// fast-forward asks this of the code a loop ran instead of watching every
// store: Unicorn slows every load down while any memory hook is set.
// Unsure cases count as stores; an instruction that raises an exception
// (undefined, SWI, BKPT) is no store, since taking one ends an idle loop
// anyway.
#pragma once
#include <cstdint>

namespace dorbo::sim {

bool armMayStore(uint32_t instruction);
bool thumbMayStore(uint16_t instruction);
// Any instruction in `bytes` bytes of code at `code` (whole instructions of
// the state given).
bool codeMayStore(const uint8_t* code, uint32_t bytes, bool thumb);

}  // namespace dorbo::sim
