// The address map of the board as the CPU sees it: plain memory (RAM, the
// flash banks, the boot alias at 0) reached directly through host buffers, and
// device windows reached through their read/write handlers. Whatever no
// region covers is reserved: an access there aborts. The bus knows nothing of
// the CPU that uses it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Device.h"

namespace dorbo::sim {

class Bus {
 public:
  struct Region {
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
    uint8_t* memory = nullptr;  // plain memory; nullptr for a device window
    bool writable = false;      // CPU stores reach the memory (else they are ignored)
    Device* device = nullptr;
    // Bytes from base that answer; the rest of the region is reserved (the
    // CPU maps whole pages, the boot alias is only 64 bytes).
    uint32_t valid = 0;
    bool contains(uint32_t address) const { return address - base < valid; }
  };

  // Memory regions must be multiples of kPage in size and aligned to it, so
  // that the CPU can map them directly.
  static constexpr uint32_t kPage = 0x400;

  void mapMemory(std::string name, uint32_t base, uint8_t* memory, uint32_t size, bool writable);
  // A page of memory of which only the first `valid` bytes answer.
  void mapPartialPage(std::string name, uint32_t base, uint8_t* memory, uint32_t valid, bool writable);
  void mapDevice(uint32_t base, uint32_t size, Device& device);
  // Points an existing memory region at other host memory (the boot alias
  // follows MEMMAP); the CPU is told through onRemap.
  void remap(uint32_t base, uint8_t* memory, bool writable);
  std::function<void(const Region&)> onRemap;

  const Region* find(uint32_t address) const;
  // The same, trying `last` first and keeping the answer there: for callers
  // that look up runs of nearby addresses (code, as a rule).
  const Region* find(uint32_t address, const Region*& last) const;
  const std::vector<Region>& regions() const { return regions_; }

  // Accesses as a debugger or loader makes them: memory directly (flash is
  // written too), devices through their handlers. nullopt / false on a
  // reserved address.
  std::optional<uint32_t> read(uint32_t address, unsigned size);
  bool write(uint32_t address, uint32_t value, unsigned size);

  // The CPU's accesses to devices go through here, so that the board can keep
  // time and watch for effects around each one.
  uint32_t deviceRead(const Region& region, uint32_t offset, unsigned size);
  void deviceWrite(const Region& region, uint32_t offset, uint32_t value, unsigned size);
  std::function<void(uint32_t address, unsigned size, bool write)> beforeDeviceAccess;
  std::function<void(uint32_t address, unsigned size, bool write, uint32_t value)> afterDeviceAccess;

 private:
  void add(Region region);
  std::vector<Region> regions_;  // sorted by base, never overlapping
};

}  // namespace dorbo::sim
