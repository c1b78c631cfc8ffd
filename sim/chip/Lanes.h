// Byte and halfword accesses to 32-bit registers: the bus hands a device the
// byte offset and a right-aligned value of the access size; these helpers
// place it in (or take it from) its lane of the word.
#pragma once
#include <cstdint>

namespace dorbo::sim::lanes {

constexpr uint32_t wordOffset(uint32_t offset) { return offset & ~3u; }
constexpr unsigned shift(uint32_t offset) { return (offset & 3u) * 8; }
constexpr uint32_t mask(uint32_t offset, unsigned size) {
  return (size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1)) << shift(offset);
}
// The value of a write spread to its place in the word.
constexpr uint32_t place(uint32_t offset, uint32_t value, unsigned size) {
  return (value << shift(offset)) & mask(offset, size);
}
// The register after a write into its lane, the other lanes kept.
constexpr uint32_t merge(uint32_t reg, uint32_t offset, uint32_t value, unsigned size) {
  return (reg & ~mask(offset, size)) | place(offset, value, size);
}
// The lane of the register that a read of `size` at `offset` returns.
constexpr uint32_t extract(uint32_t reg, uint32_t offset, unsigned size) {
  return (reg & mask(offset, size)) >> shift(offset);
}

}  // namespace dorbo::sim::lanes
