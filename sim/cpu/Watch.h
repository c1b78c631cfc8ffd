// What a watchpoint watches for, and the access that set one off.
#pragma once
#include <cstdint>

namespace dorbo::sim {

enum class Access : unsigned { Read = 1, Write = 2, Any = 3 };

constexpr bool watches(Access watched, bool write) {
  return static_cast<unsigned>(watched) & static_cast<unsigned>(write ? Access::Write : Access::Read);
}

struct WatchHit {
  uint32_t watched;  // the start of the watchpoint's range
  uint32_t address;  // of the access
  unsigned size;
  bool write;
  uint32_t pc;  // of the accessing instruction
};

}  // namespace dorbo::sim
