// The address ranges the memory display shows, from the LPC2220 memory map as
// this handheld fits it out.
#include "serial/MemoryMap.h"

#include "chip/lpc2220.h"

namespace {

struct Range {
  uint32_t first;
  uint32_t last;  // inclusive, so that a range may end at 0xFFFFFFFF
};

constexpr uint32_t BootAliasEnd = 0x0000003F;  // bank 0's vectors mirrored at 0
constexpr uint32_t BankSpan = 0x01000000;      // each external bank decodes 16 MiB

// Bank 1 (the LCD controller's write-only registers) and bank 3 (nothing
// fitted) are left out. So is the chip's boot block: what answers there
// depends on the boot loader's revision, and a wrong guess would abort.
constexpr Range Readable[] = {
    {0x00000000, BootAliasEnd},
    {lpc::StartOfRam, lpc::Top_Ram - 1},
    {lpc::CS_Area0, lpc::CS_Area0 + BankSpan - 1},
    {lpc::CS_Area2, lpc::CS_Area2 + BankSpan - 1},
};

}  // namespace

namespace cmd {

bool isReadable(uint32_t addr) {
  for (const Range& r : Readable) {
    if (addr >= r.first && addr <= r.last) return true;
  }
  return false;
}

}  // namespace cmd
