// Thumb BL and BLX pairs. Both come as two halves, a prefix (0b11110 in the
// top bits) and a suffix; Unicorn takes the two as one instruction when the
// suffix lies in the block's first page, and runs a BLX suffix (ARMv5,
// undefined on the ARM7TDMI-S) as a switch to ARM state. A pair branches, so
// only the last instruction of a block can be one: each Thumb block's last
// pair is looked at, its count is one instruction, and a BLX pair's prefix
// runs as the ARM7TDMI-S runs it, its suffix taken as the undefined
// instruction it is there.
#include <unicorn/unicorn.h>

#include <cstring>

#include "cpu/Cpu.h"
#include "cpu/CycleModel.h"
#include "cpu/Stores.h"

namespace dorbo::sim {

namespace {

constexpr uint32_t kThumbBlPrefix = 0x1E;
constexpr uint32_t kThumbBlxSuffix = 0x1D;
constexpr uint32_t kThumbBlOffsetBits = 11;
constexpr unsigned kThumbBlHighShift = 12;  // the prefix holds offset bits 22..12
constexpr unsigned kThumbOpcodeShift = 11;
constexpr uint32_t kThumbPairBytes = 4;

}  // namespace

struct ThumbHooks {
  static void blxPair(uc_engine*, uint64_t address, uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (!cpu.perInstruction_) cpu.onBlxPair(static_cast<uint32_t>(address));  // else onCode sees it
  }
};

uint16_t Cpu::thumbHalf(uint32_t address) const {
  const Bus::Region* r = bus_.find(address, codeRegion_);
  if (!r || !r->memory || !r->contains(address + 1)) return 0;
  uint16_t half = 0;
  std::memcpy(&half, r->memory + (address - r->base), sizeof half);
  return half;
}

uint32_t Cpu::armWord(uint32_t address) const {
  const Bus::Region* r = bus_.find(address, codeRegion_);
  if (!r || !r->memory || !r->contains(address + 3)) return 0;
  uint32_t word = 0;
  std::memcpy(&word, r->memory + (address - r->base), sizeof word);
  return word;
}

BlockFacts& Cpu::factsOf(uint32_t address, uint32_t bytes, bool thumb) {
  BlockFacts& kept = facts_.slot(address);
  const uint64_t timing = timingChanges();
  if (timing != quickTiming_) {
    // The bank settings changed: no block is known plain at its old cycles.
    quickTiming_ = timing;
    marksChanged();
  }
  if (kept.address == address && kept.bytes == bytes && kept.thumb == thumb &&
      kept.codeChanges == codeChanges_ && kept.timingChanges == timing)
    return kept;
  const uint32_t end = address + bytes;
  BlockFacts f{
      address,
      bytes,
      thumb,
      codeChanges_,
      static_cast<uint32_t>(instructionsIn(address, end, thumb)),
      thumb ? blxPairAtEnd(address, end) : std::nullopt,
      thumb ? thumbKeepsState(thumbHalf(end - kThumbBytes)) : armKeepsState(armWord(end - kArmBytes)),
      0,
      {}};
  const Bus::Region* r = bus_.find(address, codeRegion_);
  const bool keep = r && r->memory && !r->writable;
  if (keep) {
    f.fast = !touchesMemory(address, end, thumb);
    f.fastEntry = f.fast && (thumb ? thumbBranchesBack(thumbHalf(end - kThumbBytes))
                                   : armBranchesBack(armWord(end - kArmBytes)));
    // The instruction before it: a conditional branch there may fall through.
    const bool mayFollowFallThrough =
        thumb ? cycles::thumbFallThroughFetches(thumbHalf(address - kThumbBytes)) != 0
              : cycles::armFallThroughFetches(armWord(address - kArmBytes)) != 0;
    f.joinsPlainRuns = f.fast && f.keepsState && !mayFollowFallThrough;
  }
  BlockFacts& into = keep ? kept : uncached_;
  // The slot's plain-run entry pointed at the facts that go now.
  if (keep) plainSlots_[BlockFactsTable::index(address)] = PlainSlot{};
  into = f;
  workOutCycles(into);
  return into;
}

bool Cpu::touchesMemory(uint32_t from, uint32_t to, bool thumb) const {
  for (uint32_t a = from; a < to; a += thumb ? kThumbBytes : kArmBytes) {
    if (thumb ? thumbTouchesMemory(thumbHalf(a)) : armTouchesMemory(armWord(a))) return true;
  }
  return false;
}

bool Cpu::blockMayStore() {
  // Only blocks in memory that the code cannot write have kept facts; the
  // current block's were looked up at its start.
  BlockFacts* const kept = blockFacts_;
  const bool isKept = kept && kept != &uncached_ && kept->address == blockAddress_ &&
                      kept->bytes == blockBytes_ && kept->thumb == blockThumb_ &&
                      kept->codeChanges == codeChanges_;
  if (isKept && kept->storesKnown) return kept->mayStore;
  const Bus::Region* r = bus_.find(blockAddress_, codeRegion_);
  if (!r || !r->memory || !r->contains(blockAddress_ + blockBytes_ - 1)) return true;  // cannot tell
  const bool stores = codeMayStore(r->memory + (blockAddress_ - r->base), blockBytes_, blockThumb_);
  if (isKept) {
    kept->storesKnown = true;
    kept->mayStore = stores;
  }
  return stores;
}

// Unicorn takes the two halves as one instruction when the prefix lies far
// enough inside the block's first page for the suffix to follow there.
std::optional<uint32_t> Cpu::pairAtEnd(uint32_t from, uint32_t to) const {
  if (to - from < kThumbPairBytes) return std::nullopt;
  const uint32_t last = to - kThumbPairBytes;
  const uint32_t pageStart = from & ~(pageSize_ - 1);
  if ((thumbHalf(last) >> kThumbOpcodeShift) != kThumbBlPrefix) return std::nullopt;
  if (last - pageStart >= pageSize_ - (kThumbPairBytes - 1)) return std::nullopt;
  return last;
}

bool Cpu::isBlxPair(uint32_t prefix) const {
  return (thumbHalf(prefix) >> kThumbOpcodeShift) == kThumbBlPrefix &&
         (thumbHalf(prefix + kThumbBytes) >> kThumbOpcodeShift) == kThumbBlxSuffix;
}

std::optional<uint32_t> Cpu::blxPairAtEnd(uint32_t from, uint32_t to) const {
  const auto pair = pairAtEnd(from, to);
  if (pair && isBlxPair(*pair)) return pair;
  return std::nullopt;
}

uint64_t Cpu::instructionsIn(uint32_t from, uint32_t to, bool thumb) const {
  if (!thumb) return (to - from) / kArmBytes;
  const uint64_t n = (to - from) / kThumbBytes;
  return pairAtEnd(from, to) ? n - 1 : n;
}

bool Cpu::watchBlxPair(uint32_t prefix) {
  if (blxPairs_.count(prefix)) return false;
  blxPairs_[prefix] =
      engines_.hook(UC_HOOK_CODE, reinterpret_cast<void*>(&ThumbHooks::blxPair), this, prefix, prefix);
  invalidate(prefix, kThumbPairBytes);
  return true;
}

// The prefix runs as on the ARM7TDMI-S (lr = its address + 4 + the offset's
// high part); the suffix is then the undefined instruction.
void Cpu::onBlxPair(uint32_t prefix) {
  if (!isBlxPair(prefix)) return;  // the code changed since the hook was set
  syncCount(prefix);
  constexpr unsigned kSignShift = 32 - kThumbBlOffsetBits;
  const int32_t high = static_cast<int32_t>(static_cast<uint32_t>(thumbHalf(prefix)) << kSignShift) >>
                       (kSignShift - kThumbBlHighShift);
  setReg(kLr, prefix + kArmBytes + static_cast<uint32_t>(high));
  pending_ = Pending::Undefined;
  pendingAt_ = prefix + kThumbBytes;
  uc_emu_stop(uc_);
}

}  // namespace dorbo::sim
