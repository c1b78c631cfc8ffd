/*
 * Copies bytes into the chip's array whole or not at all; subtracting in the bounds test avoids a
 * wrapping sum.
 */
#include "board/Flash.h"

#include <algorithm>

namespace dorbo::sim {

bool Flash::program(uint32_t offset, std::span<const uint8_t> bytes) {
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) return false;
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
  return true;
}

}  // namespace dorbo::sim
