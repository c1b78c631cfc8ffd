#include "board/BoardTiming.h"

#include "board/MemoryMap.h"

namespace dorbo::sim {

namespace {

constexpr uint32_t kBankShift = 24;  // banks 0 to 3 at 0x80000000, 0x81000000, ...
constexpr uint32_t kVpbBase = 0xE0000000, kVpbEnd = 0xF0000000;

std::optional<unsigned> externalBank(uint32_t address) {
  if (address < map::kBank0 || address >= map::kBank0 + MemoryController::kBanks * map::kBankWindow)
    return std::nullopt;
  return (address - map::kBank0) >> kBankShift;
}

}  // namespace

unsigned BoardTiming::readCycles(uint32_t address, unsigned bytes) const {
  if (address - map::kBootAlias < SystemControl::kVectorAliasSize && aliasBase_)
    address = *aliasBase_ + (address - map::kBootAlias);
  if (const auto bank = externalBank(address)) return emc_.fetchCycles(*bank, bytes);
  return 1;  // on-chip memory
}

unsigned BoardTiming::deviceCycles(uint32_t address, unsigned bytes, bool write) const {
  if (const auto bank = externalBank(address)) return emc_.accessCycles(*bank, bytes, write) - 1;
  if (address >= kVpbBase && address < kVpbEnd) {
    const uint64_t pclk = scb_.pclkHz();
    const uint64_t perPclk = pclk ? scb_.cclkHz() / pclk : 1;
    return static_cast<unsigned>(kVpbPclks * perPclk - 1);
  }
  return 0;  // the AHB (VIC, memory controller) and the local bus (fast GPIO) answer at once
}

}  // namespace dorbo::sim
