#include "cpu/Stores.h"

#include <cstring>

namespace dorbo::sim {

namespace {

constexpr uint32_t bits(uint32_t value, unsigned high, unsigned low) {
  return (value >> low) & ((1u << (high - low + 1)) - 1);
}
constexpr uint32_t bit(uint32_t value, unsigned n) { return (value >> n) & 1u; }

constexpr uint32_t kUnconditional = 0xF;

}  // namespace

bool armMayStore(uint32_t i) {
  const bool load = bit(i, 20);
  const uint32_t op = bits(i, 27, 25);
  if (bits(i, 31, 28) == kUnconditional) return op == 0b110 && !load;  // STC2; the rest stores nothing
  switch (op) {
    case 0b010:
      return !load;  // STR, STRB, immediate offset
    case 0b011:
      return !bit(i, 4) && !load;  // ... register offset (bit 4 set: undefined)
    case 0b100:
      return !load;  // STM
    case 0b110:
      return !load;  // STC
    case 0b000:
      if (!bit(i, 7) || !bit(i, 4)) return false;  // data processing, MRS/MSR, BX
      if (bits(i, 6, 5) == 0)
        return bits(i, 24, 23) == 0b10 && bits(i, 21, 20) == 0;  // SWP, SWPB (else multiplies)
      return !load;  // STRH, STRD (LDRD too: counted in, being unsure)
    default:
      return false;  // data processing immediate, branches, CDP/MCR/MRC, SWI
  }
}

bool thumbMayStore(uint16_t i) {
  const uint32_t top5 = bits(i, 15, 11), top7 = bits(i, 15, 9);
  return top5 == 0b01100                                                  // STR immediate
         || top5 == 0b01110                                               // STRB immediate
         || top5 == 0b10000                                               // STRH immediate
         || top5 == 0b10010                                               // STR sp-relative
         || top5 == 0b11000                                               // STMIA
         || top7 == 0b1011010                                             // PUSH
         || top7 == 0b0101000 || top7 == 0b0101001 || top7 == 0b0101010;  // STR, STRH, STRB register
}

bool codeMayStore(const uint8_t* code, uint32_t bytes, bool thumb) {
  if (thumb) {
    for (uint32_t at = 0; at + 2 <= bytes; at += 2) {
      uint16_t i;
      std::memcpy(&i, code + at, sizeof i);
      if (thumbMayStore(i)) return true;
    }
    return false;
  }
  for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
    uint32_t i;
    std::memcpy(&i, code + at, sizeof i);
    if (armMayStore(i)) return true;
  }
  return false;
}

}  // namespace dorbo::sim
