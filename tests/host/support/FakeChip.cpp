/*
 * Keeps simulated registers as single bytes in a map, with hooks per address and an access log, in
 * one instance that both extern "C" entry points share. Memory and hooks outlive a test, so a test
 * calls reset() first and installs its hooks afterwards, since reset() drops them too.
 */
#include "FakeChip.h"

namespace fake {

Chip& chip() {
  static Chip instance;
  return instance;
}

void Chip::reset() {
  mem_.clear();
  readHooks_.clear();
  writeHooks_.clear();
  log_.clear();
}

void Chip::poke(uint32_t addr, uint32_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) mem_[addr + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Chip::peek(uint32_t addr, unsigned size) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) {
    auto it = mem_.find(addr + i);
    if (it != mem_.end()) v |= uint32_t{it->second} << (8 * i);
  }
  return v;
}

void Chip::pokeBytes(uint32_t addr, const void* bytes, std::size_t n) {
  auto* p = static_cast<const uint8_t*>(bytes);
  for (std::size_t i = 0; i < n; ++i) mem_[addr + static_cast<uint32_t>(i)] = p[i];
}

// The hook is found by the exact address, so a byte read at addr + 1 misses a hook on addr. The
// log holds the value after the override.
uint32_t Chip::read(uint32_t addr, unsigned size) {
  uint32_t v = peek(addr, size);
  if (auto it = readHooks_.find(addr); it != readHooks_.end()) {
    if (auto over = it->second(addr, size)) v = *over;
  }
  log_.push_back({false, addr, v, size});
  return v;
}

void Chip::write(uint32_t addr, uint32_t value, unsigned size) {
  // Logged before the hook runs, so a write that the hook consumes still shows in the log.
  log_.push_back({true, addr, value, size});
  if (auto it = writeHooks_.find(addr); it != writeHooks_.end() && it->second(addr, value, size)) return;
  poke(addr, value, size);
}

std::vector<Access> Chip::writesTo(uint32_t addr) const {
  std::vector<Access> out;
  for (const auto& a : log_)
    if (a.write && a.addr == addr) out.push_back(a);
  return out;
}

}  // namespace fake

extern "C" uint32_t dorbo_host_read(uint32_t addr, unsigned size) { return fake::chip().read(addr, size); }
extern "C" void dorbo_host_write(uint32_t addr, uint32_t value, unsigned size) {
  fake::chip().write(addr, value, size);
}
