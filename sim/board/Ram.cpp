#include "board/Ram.h"

#include <cstring>

namespace dorbo::sim {

namespace {
constexpr uint32_t kGarbageSeed = 0x2F6B3A91;
}

void Ram::powerOn() {
  // xorshift32: cheap, and no word of it is zero.
  uint32_t x = kGarbageSeed;
  for (size_t i = 0; i + 4 <= bytes_.size(); i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::memcpy(&bytes_[i], &x, 4);
  }
}

}  // namespace dorbo::sim
