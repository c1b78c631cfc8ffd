// Calling an application's entry. On the target the entry is a code address
// whose bit 0 selects Thumb state; a call through a function pointer compiles
// to a BX-based call, which switches state as that bit says.
#pragma once
#include "screens/Appfinder.h"

namespace app {

#if defined(DORBO_HOST)
// Host builds have no code at flash addresses: unit tests stand in for the
// application by setting this runner.
using HostRunner = int32_t (*)(uint32_t entry, const Panel* list, uint16_t* cell);
extern HostRunner hostRunner;
inline int32_t callEntry(uint32_t entry, const Panel* list, uint16_t* cell) {
  return hostRunner(entry, list, cell);
}
#else
inline int32_t callEntry(uint32_t entry, const Panel* list, uint16_t* cell) {
  return reinterpret_cast<AppEntry>(entry)(list, cell);
}
#endif

}  // namespace app
