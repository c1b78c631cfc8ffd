/*
 * Keeps the regions in a vector sorted by base, so that a lookup is one binary search. The map
 * calls build a Region and pass it to add(), which refuses overlaps and keeps the order find()
 * relies on. Debugger reads and writes go through find(), then either copy host memory or reach
 * the device through deviceRead() and deviceWrite(), which put the board's hooks around the
 * handler.
 */
#include "core/Bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dorbo::sim {

void Bus::add(Region region) {
  for (const Region& r : regions_) {
    // Both ranges are half-open, so neighbours may touch: a region of 0x400 bytes at 0 and one
    // based at 0x400 pass, since 0x400 < 0x400 is false.
    if (region.base < r.base + r.size && r.base < region.base + region.size) {
      throw std::logic_error("bus regions overlap: " + region.name + " and " + r.name);
    }
  }
  const auto at = std::upper_bound(regions_.begin(), regions_.end(), region.base,
                                   [](uint32_t base, const Region& r) { return base < r.base; });
  regions_.insert(at, std::move(region));
}

void Bus::mapMemory(std::string name, uint32_t base, uint8_t* memory, uint32_t size, bool writable) {
  if (base % kPage || size % kPage || size == 0)
    throw std::logic_error("memory region not page aligned: " + name);
  add(Region{std::move(name), base, size, memory, writable, nullptr, size});
}

void Bus::mapPartialPage(std::string name, uint32_t base, uint8_t* memory, uint32_t valid, bool writable) {
  if (base % kPage || valid == 0 || valid > kPage) throw std::logic_error("bad partial page: " + name);
  // Takes up the whole page but answers for `valid` bytes: with 64, offset 63 is found and 64 is
  // not, and no other region can use the rest.
  add(Region{std::move(name), base, kPage, memory, writable, nullptr, valid});
}

void Bus::mapDevice(uint32_t base, uint32_t size, Device& device) {
  add(Region{std::string(device.name()), base, size, nullptr, false, &device, size});
}

void Bus::remap(uint32_t base, uint8_t* memory, bool writable) {
  for (Region& r : regions_) {
    if (r.base == base && r.memory) {
      // An unchanged mapping returns before onRemap, so the CPU is told of real changes only.
      if (r.memory == memory && r.writable == writable) return;
      r.memory = memory;
      r.writable = writable;
      if (onRemap) onRemap(r);
      return;
    }
  }
  throw std::logic_error("no memory region to remap");
}

const Bus::Region* Bus::find(uint32_t address) const {
  auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](uint32_t a, const Region& r) { return a < r.base; });
  if (it == regions_.begin()) return nullptr;
  --it;
  return it->contains(address) ? &*it : nullptr;
}

const Bus::Region* Bus::find(uint32_t address, const Region*& last) const {
  // `last` points into regions_, so one kept from before a map call must not be passed in: the
  // insert may move the regions. remap() changes them in place and leaves it usable.
  if (!last || !last->contains(address)) last = find(address);
  return last;
}

std::optional<uint32_t> Bus::read(uint32_t address, unsigned size) {
  const Region* r = find(address);
  if (!r || !r->contains(address + size - 1)) return std::nullopt;
  const uint32_t offset = address - r->base;
  if (!r->memory) return deviceRead(*r, offset, size);
  // Zeroed first, because a copy of 1 or 2 bytes fills just the low ones.
  uint32_t value = 0;
  std::memcpy(&value, r->memory + offset, size);  // little-endian host, as the board
  return value;
}

bool Bus::write(uint32_t address, uint32_t value, unsigned size) {
  const Region* r = find(address);
  if (!r || !r->contains(address + size - 1)) return false;
  const uint32_t offset = address - r->base;
  if (!r->memory) {
    deviceWrite(*r, offset, value, size);
  } else {
    std::memcpy(r->memory + offset, &value, size);
  }
  return true;
}

uint32_t Bus::deviceRead(const Region& region, uint32_t offset, unsigned size) {
  const uint32_t address = region.base + offset;
  if (beforeDeviceAccess) beforeDeviceAccess(address, size, false);
  const uint32_t value = region.device->read(offset, size);
  if (afterDeviceAccess) afterDeviceAccess(address, size, false, value);
  return value;
}

void Bus::deviceWrite(const Region& region, uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t address = region.base + offset;
  if (beforeDeviceAccess) beforeDeviceAccess(address, size, true);
  region.device->write(offset, value, size);
  if (afterDeviceAccess) afterDeviceAccess(address, size, true, value);
}

}  // namespace dorbo::sim
