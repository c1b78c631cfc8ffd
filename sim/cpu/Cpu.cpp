#include "cpu/Cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "cpu/UnicornCheck.h"

namespace dorbo::sim {

namespace {

// A move onto the fast engine and back costs about as much as this many
// instructions save there; a loop that leaves it sooner (by its own code,
// not because the slice ends) is left to the counted engine.
constexpr uint64_t kFastRunPays = 512;

// Never a pc (odd and in the reserved top page): uc_emu_start's end address.
constexpr uint64_t kNoEnd = 0xFFFFFFFFu;

// Unicorn's interrupt number (QEMU's EXCP_SWI) of a software interrupt. The
// TI925T model reports BKPT as an invalid instruction; any other number is
// taken as an undefined instruction too.
constexpr uint32_t kIntrSwi = 2;

}  // namespace

struct CpuHooks {
  static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Cpu*>(self)->onCode(static_cast<uint32_t>(address));
  }
  static void block(uc_engine*, uint64_t address, uint32_t size, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const auto a = static_cast<uint32_t>(address);
    if (!cpu.quick_ || !cpu.startsQuickly(a, size)) cpu.onBlockStart(a, size);
  }
  // Kept small: on a loop of plain blocks this is most of the emulator's work.
  static void fastBlock(uc_engine*, uint64_t address, uint32_t size, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const auto a = static_cast<uint32_t>(address);
    if (cpu.plainRun_.on && cpu.joinsPlainRun(a, size)) return;
    cpu.startFastBlock(a, size);
  }
  // A device access inside a block: the count up to it, so that time is
  // exact there.
  static void syncAtAccess(Cpu& cpu) {
    cpu.quick_ = false;
    if (cpu.perInstruction_) return;
    uint32_t pc = 0;
    uc_reg_read(cpu.uc_, UC_ARM_REG_PC, &pc);
    cpu.syncCount(pc);
  }
  static void interrupt(uc_engine* uc, uint32_t intno, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    cpu.settlePlainRun();
    if (intno == kIntrSwi && !cpu.perInstruction_) {
      // The pc is already past the SWI. The entry is made here, and Unicorn
      // goes on at the vector in the new mode without stopping.
      std::array<uint32_t, 2> now{};  // pc, cpsr
      std::array<void*, 2> into{&now[0], &now[1]};
      std::array<int, 2> ids{UC_ARM_REG_PC, UC_ARM_REG_CPSR};
      check(uc_reg_read_batch(uc, ids.data(), into.data(), 2), "reg read");
      const uint32_t at = now[0] - (cpu.blockThumb_ ? kThumbBytes : kArmBytes);
      cpu.syncCount(at);
      cpu.enter(Exception::SoftwareInterrupt, at, now[1]);
      cpu.stateKnown_ = true;
      cpu.knownThumb_ = false;
      return;
    }
    cpu.quick_ = false;
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if (intno == kIntrSwi) {
      cpu.pending_ = Cpu::Pending::Swi;
      cpu.pendingAt_ = pc - (cpu.thumb() ? kThumbBytes : kArmBytes);
    } else {
      cpu.pending_ = Cpu::Pending::Undefined;
      cpu.pendingAt_ = pc;
    }
    cpu.syncCount(cpu.pendingAt_);
    uc_emu_stop(uc);
  }
  // A page mapped only in part (the boot alias) is mapped for execution
  // alone, so that a data access to it comes here (see
  // Engine::forgetAccess). One to its answering part is let through, and
  // Unicorn then takes the whole page as accessible in that privilege level
  // until the page's TLB entry is dropped; the rest of the page aborts
  // (false: Unicorn stops with a protection error). The entry is dropped
  // before the next block after an access in user mode. A privileged mode's
  // entry is left: every exception's vector fills it (its fetch and its
  // literal), so dropping it would cost each exception ~200 ns and hold only
  // until the next one. Code run from the page (a vector) has filled the
  // entry by its fetch already: its accesses are let through as they are.
  static bool partialPageAccess(uc_engine* uc, Cpu& cpu, const Bus::Region& r, uint32_t address, int size) {
    if (!r.contains(address) || !r.contains(address + size - 1)) return false;
    if (cpu.blockAddress_ - r.base < r.size) return true;
    uint32_t cpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
    if ((cpsr & psr::kModeMask) == static_cast<uint32_t>(Mode::User)) {
      cpu.rearmPartialPages_ = true;
      cpu.quick_ = false;  // the next block starts on the full path, which drops the entry
    }
    return true;
  }
  // Only a partly mapped page is mapped unreadable.
  static bool readProt(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const auto a = static_cast<uint32_t>(address);
    for (const Bus::Region* r : cpu.partialPages_) {
      if (a - r->base < r->size) return partialPageAccess(uc, cpu, *r, a, size);
    }
    return false;
  }
  // A store to memory that is not writable: flash (ignored, as the chip does
  // without a command sequence) or a partly mapped page. For flash Unicorn
  // performs the store when this returns true; the old bytes are put back
  // before the next instruction, so the store has no effect.
  static bool writeProt(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    cpu.quick_ = false;
    const auto a = static_cast<uint32_t>(address);
    const Bus::Region* r = cpu.bus_.find(a);
    if (!r || !r->memory || !r->contains(a + size - 1) || size > 8) return false;
    if (r->valid < r->size && !partialPageAccess(uc, cpu, *r, a, size)) return false;
    if (r->writable) return true;  // the answering part of a partly mapped page of RAM
    Cpu::Restore undo{r->memory + (a - r->base), static_cast<unsigned>(size), {}};
    std::memcpy(undo.bytes.data(), undo.at, undo.size);
    cpu.restores_.push_back(undo);
    if (cpu.onIgnoredWrite) cpu.onIgnoredWrite(a);
    return true;
  }
  static uint64_t deviceRead(uc_engine*, uint64_t offset, unsigned size, void* window) {
    auto* w = static_cast<Cpu::DeviceWindow*>(window);
    syncAtAccess(*w->cpu);
    w->cpu->chargeDevice(w->region->base + static_cast<uint32_t>(offset), size, false);
    return w->cpu->bus_.deviceRead(*w->region, static_cast<uint32_t>(offset), size);
  }
  static void deviceWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* window) {
    auto* w = static_cast<Cpu::DeviceWindow*>(window);
    syncAtAccess(*w->cpu);
    w->cpu->chargeDevice(w->region->base + static_cast<uint32_t>(offset), size, true);
    w->cpu->bus_.deviceWrite(*w->region, static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
  }
};

Cpu::Cpu(Bus& bus)
    : bus_(bus),
      engines_(EngineHooks{
          this, reinterpret_cast<void*>(&CpuHooks::block), reinterpret_cast<void*>(&CpuHooks::fastBlock),
          reinterpret_cast<void*>(&CpuHooks::interrupt), reinterpret_cast<void*>(&CpuHooks::readProt),
          reinterpret_cast<void*>(&CpuHooks::writeProt), &CpuHooks::deviceRead, &CpuHooks::deviceWrite}),
      uc_(engines_.counted.uc()) {
  windows_.reserve(bus_.regions().size());
  for (const Bus::Region& r : bus_.regions()) {
    engines_.map(r, windowOf(r));
    if (r.memory && r.valid < r.size) partialPages_.push_back(&r);
  }
  bus_.onRemap = [this](const Bus::Region& r) {
    engines_.remap(r, windowOf(r));
    invalidate(r.base, r.size);
  };
  pageSize_ = engines_.counted.pageSize();
  enter(Exception::Reset, 0);
}

Cpu::~Cpu() { bus_.onRemap = nullptr; }

void* Cpu::windowOf(const Bus::Region& r) {
  if (r.memory) return nullptr;
  for (DeviceWindow& existing : windows_) {
    if (existing.region == &r) return &existing;
  }
  windows_.push_back(DeviceWindow{this, &r});
  return &windows_.back();
}

void Cpu::enter(Exception e, uint32_t at, uint32_t cpsrBefore) {
  quick_ = false;
  const Entry entry = exceptionEntry(e, cpsrBefore, at);
  // In one call to Unicorn, the mode switch first: it banks in the new
  // mode's SPSR and LR. The entry is in ARM state, so the pc is the vector.
  std::array<int, 4> ids{UC_ARM_REG_CPSR, UC_ARM_REG_PC, UC_ARM_REG_SPSR, UC_ARM_REG_LR};
  std::array<uint32_t, 4> values{entry.cpsr, entry.vector, entry.spsr, entry.lr};
  std::array<void*, 4> from{&values[0], &values[1], &values[2], &values[3]};
  check(uc_reg_write_batch(uc_, ids.data(), from.data(), entry.banksLink ? 4 : 2), "reg write");
  if (onException) {
    onException(e, at);
  } else {
    tellException(e, at);
  }
}

void Cpu::tellException(Exception e, uint32_t at) {
  for (RunObserver* o : observers_) o->exceptionEntered(e, at, executed_);
}

void Cpu::addBreakpoint(uint32_t address) {
  breakpoints_.insert(address & ~1u);
  sitesChanged();
}
void Cpu::removeBreakpoint(uint32_t address) {
  breakpoints_.erase(address & ~1u);
  sitesChanged();
}

void Cpu::usePerInstructionHook(bool on) {
  if (on == perInstruction_) return;
  if (on) {
    codeHook_ = engines_.counted.hook(UC_HOOK_CODE, reinterpret_cast<void*>(&CpuHooks::code), this);
  } else {
    engines_.counted.unhook(codeHook_);
    codeHook_ = 0;
  }
  retranslate();
  perInstruction_ = on;
  quick_ = false;
}

// Translated code carries its hooks: retranslate with or without. (A whole
// flush would clear Unicorn's entire code buffer, which takes long.)
void Cpu::retranslate() {
  for (const Bus::Region& r : bus_.regions()) {
    if (r.memory) invalidate(r.base, r.size);
  }
}

uint64_t Cpu::countBefore(uint32_t address) const {
  // Only a block's last instruction can be a BL pair that Unicorn runs as one.
  const uint32_t into = address - blockAddress_;
  if (into >= blockBytes_) return blockStart_ + blockInstructions_;
  return blockStart_ + into / (blockThumb_ ? kThumbBytes : kArmBytes);
}

void Cpu::stopAtBlock(bool fastNext) {
  stoppedAtBlock_ = true;
  fastNext_ = fastNext;
  uc_emu_stop(uc_);
}

void Cpu::onBlockStart(uint32_t address, uint32_t size) {
  if (perInstruction_) {
    // The count is kept by onCode; a stop asked for here comes before the
    // block's first instruction. A budget that ends inside the block holds
    // for it even if it moves later, as on the block path, which starts
    // Unicorn again here with its limit on it.
    blockAddress_ = address;
    blockBytes_ = size;
    blockThumb_ = thumb();
    blxPairInBlock_ = blockThumb_ ? blxPairAtEnd(address, address + size) : std::nullopt;
    blockInstructions_ = instructionsIn(address, address + size, blockThumb_);
    fellThrough(address);
    blockFacts_ = &factsOf(address, size, blockThumb_);
    armFallThrough(*blockFacts_);
    blockIndex_ = 0;
    limitByCycles(0);
    const uint64_t end = executed_ + blockInstructions_;
    if (limit_ < end && limit_ < engineLimit_) engineLimit_ = limit_;
    if (stopBeforeNextBlock_ || (onBlock && !onBlock(address))) {
      if (pending_ == Pending::None) pending_ = Pending::Stop;
      limit_ = executed_;
    }
    stopBeforeNextBlock_ = false;
    // Its first instruction may still be held back by the budget.
    blockToObserve_ = !blockObservers_.empty();
    return;
  }
  quick_ = false;
  if (!restores_.empty()) undoIgnoredWrites();
  setCount(blockEnd_);  // the previous block ran to its end
  fellThrough(address);
  BlockFacts& facts = factsOf(address, size, stateKnown_ ? knownThumb_ : thumb());
  blockFacts_ = &facts;
  armFallThrough(facts);
  stateKnown_ = facts.keepsState;
  knownThumb_ = facts.thumb;
  blockAddress_ = address;
  blockBytes_ = size;
  blockThumb_ = facts.thumb;
  blockStart_ = executed_;
  blockCycleStart_ = cycles_;
  blockCycleEnd_ = cycles_ + facts.cyclesBefore.back();
  blockExtra_ = 0;
  blockInstructions_ = facts.instructions;
  blockEnd_ = executed_ + blockInstructions_;
  // The cycle limit is looked at only when this block's end could reach it.
  if (cycleLimit_ != kNoCycleLimit && cycles_ + facts.cyclesBefore.back() >= cycleLimit_) limitByCycles(0);
  // A new BLX pair is run again with its hook translated in.
  if (facts.blxPair && watchBlxPair(*facts.blxPair)) {
    stopAtBlock();
    return;
  }
  if (rearmPartialPages_) rearmPartialPages();
  if (executed_ >= std::min(limit_, engineLimit_)) {
    stopAtBlock();
    return;
  }
  // Onto the fast engine at a loop of blocks that touch no memory, and off
  // it at the first block that may.
  if (fast_ ? !facts.fast : facts.fastEntry && blockEnd_ <= std::min(limit_, splitLimit_)) {
    leftFast_ = fast_;
    stopAtBlock(!fast_);
    return;
  }
  if (!onBlock) {
    blockQuietUntil_ = kNoLimit;
  } else if (!onBlock(address)) {
    if (pending_ == Pending::None) pending_ = Pending::Stop;
    limit_ = executed_;
  }
  if (executed_ != blockStart_) {
    // Idle skipping counted instructions: Unicorn's count is behind now.
    blockStart_ = executed_;
    blockCycleStart_ = cycles_;
    stopAtBlock();
    return;
  }
  // A budget cut short inside the block (by a device access) or a split
  // the fast engine reaches is met exactly by the counted engine.
  if (!blockFits()) {
    stopAtBlock();
    return;
  }
  // A block found free of breakpoints and probes stays so until they change.
  const bool sites = (!breakpoints_.empty() || !probes_.empty()) && facts.siteFreeAt != siteChanges_;
  if (sites && !passSites(address, size)) return;
  if (!blockObservers_.empty()) blockRuns();
  if (sites) {
    if (probes_.contains(address)) {
      runProbes(address);
      return;
    }
    if (firstSiteIn(address, address + size)) return;
    facts.siteFreeAt = siteChanges_;
  }
  notePlain(facts);
}

bool Cpu::blockFits() const {
  const uint64_t bound = std::min(limit_, splitLimit_);
  return executed_ < bound && (blockEnd_ <= bound || engineLimit_ <= bound);
}

void Cpu::blockRuns() {
  const Observed& last = observed_;
  const bool resumes = blockAddress_ > last.address && blockAddress_ - last.address < last.bytes &&
                       executed_ - last.executed < last.instructions;
  observed_ = Observed{blockAddress_, blockBytes_, blockInstructions_, executed_};
  for (RunObserver* o : blockObservers_)
    o->blockRuns(blockAddress_, blockBytes_, blockThumb_, executed_, resumes);
}

void Cpu::addObserver(RunObserver* observer) {
  marksChanged();
  observers_.push_back(observer);
  if (observer->seesBlocks()) blockObservers_.push_back(observer);
}

void Cpu::removeObserver(RunObserver* observer) {
  marksChanged();
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  blockObservers_.erase(std::remove(blockObservers_.begin(), blockObservers_.end(), observer),
                        blockObservers_.end());
}

// On the block path, after Unicorn returns: the count where it stopped.
void Cpu::settleCount(int err) {
  if (stoppedAtBlock_) {
    stoppedAtBlock_ = false;
    executed_ = blockStart_;
    cycles_ = blockCycleStart_;
    // Unicorn leaves the pc of the block before; this one did not start.
    setReg(kPc, blockAddress_);
    return;
  }
  if (pending_ != Pending::None && pending_ != Pending::Stop) return;  // its hook counted
  if (err == UC_ERR_OK) {
    setCount(fast_ ? countBefore(pc()) : engineLimit_);
    if (executed_ == blockEnd_) fellThrough(pc());
  } else if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) {
    setCount(blockEnd_);  // the faulting fetch began no block
  } else {
    setCount(countBefore(pc()) + 1);
  }
}

void Cpu::invalidate(uint32_t address, uint32_t size) {
  ++codeChanges_;
  marksChanged();
  engines_.invalidate(address, static_cast<uint64_t>(address) + size);
}

// Only the counted engine accesses memory.
void Cpu::rearmPartialPages() {
  rearmPartialPages_ = false;
  for (const Bus::Region* r : partialPages_) engines_.counted.forgetAccess(*r);
}

void Cpu::requestStop() {
  settlePlainRun();
  quick_ = false;
  if (pending_ == Pending::None) pending_ = Pending::Stop;
  if (perInstruction_ && inEngine_) {
    // As on the block path: at the start of the next block.
    stopBeforeNextBlock_ = true;
    return;
  }
  limit_ = executed_;
}

void Cpu::undoIgnoredWrites() {
  for (auto it = restores_.rbegin(); it != restores_.rend(); ++it)
    std::memcpy(it->at, it->bytes.data(), it->size);
  restores_.clear();
}

void Cpu::onCode(uint32_t address) {
  if (!restores_.empty()) undoIgnoredWrites();
  // The budget as this start of Unicorn had it holds, as Unicorn's own limit
  // does on the block path, even when a device access has moved it since.
  if (rearmPartialPages_ || executed_ >= std::min(limit_, engineLimit_)) {
    uc_emu_stop(uc_);
    return;
  }
  if (atRunStart_) {
    atRunStart_ = false;
  } else if (!breakpoints_.empty() && breakpoints_.count(address)) {
    pending_ = Pending::Breakpoint;
    limit_ = executed_;
    uc_emu_stop(uc_);
    return;
  }
  if (onInstruction && !onInstruction(address)) {
    if (pending_ == Pending::None) pending_ = Pending::Stop;
    limit_ = executed_;
    uc_emu_stop(uc_);
    return;
  }
  if (executed_ >= limit_) {
    // The observer counted skipped instructions up to the end of the slice.
    uc_emu_stop(uc_);
    return;
  }
  if (blockToObserve_) {
    blockToObserve_ = false;
    blockRuns();
  }
  if (!probes_.empty() && probes_.contains(address)) runProbes(address);
  ++executed_;
  lastCost_ = std::max<uint64_t>(1, cyclesIntoBlock(blockIndex_ + 1) - cyclesIntoBlock(blockIndex_));
  cycles_ += lastCost_;
  ++blockIndex_;
  if (blxPairInBlock_ == address) onBlxPair(address);
}

bool Cpu::fault(int err) {
  const uint32_t at = pc();
  switch (err) {
    case UC_ERR_INSN_INVALID:
      enter(Exception::Undefined, at);
      return true;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      enter(Exception::PrefetchAbort, at);
      return true;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
      enter(Exception::DataAbort, at);
      return true;
    default:
      haltReason_ = uc_strerror(static_cast<uc_err>(err));
      return false;
  }
}

int Cpu::startEngine(uint32_t start) {
  quick_ = false;
  leftFast_ = false;
  fast_ = fastNext_ && !perInstruction_;
  fastNext_ = false;
  if (!fast_) {
    engineLimit_ = std::min(limit_, splitLimit_);
    // The per-instruction hook counts for itself (Unicorn's count would cost
    // another hook call per instruction).
    const size_t count = perInstruction_ ? 0 : static_cast<size_t>(engineLimit_ - executed_);
    return uc_emu_start(uc_, start, kNoEnd, 0, count);
  }
  engineLimit_ = kNoLimit;
  engines_.counted.copyStateTo(engines_.fast);
  uc_ = engines_.fast.uc();
  const uc_err err = uc_emu_start(uc_, start, kNoEnd, 0, 0);
  settlePlainRun();
  engines_.fast.copyStateTo(engines_.counted);
  uc_ = engines_.counted.uc();
  return err;
}

void Cpu::dropFastEntry(uint32_t start) {
  BlockFacts& f = facts_.slot(start & ~1u);
  if (f.address != (start & ~1u)) return;
  f.fastEntry = false;
  f.quickEngines |= 1u;  // it may start quickly on the counted engine now
}

Cpu::Stop Cpu::run(uint64_t budget, uint64_t cycleBudget) {
  usePerInstructionHook(static_cast<bool>(onInstruction));
  setRemaining(budget, cycleBudget);
  pending_ = Pending::None;
  runStart_ = executed_;
  runStartPc_ = pc();
  watchHit_.reset();
  atRunStart_ = stoppedAtBreakpoint_ == runStartPc_;
  stoppedAtBreakpoint_.reset();
  splitLimit_ = kNoSplit;
  fastNext_ = false;
  while (executed_ < limit_) {
    knownThumb_ = thumb();
    stateKnown_ = true;
    const uint32_t start = pc() | (knownThumb_ ? 1u : 0u);
    blockEnd_ = executed_;
    blockFacts_ = nullptr;
    if (splitLimit_ <= executed_) splitLimit_ = kNoSplit;
    inEngine_ = true;
    const uint64_t before = executed_;
    const int err = startEngine(start);
    inEngine_ = false;
    if (stopBeforeNextBlock_) {
      // The run ended before another block began.
      stopBeforeNextBlock_ = false;
      limit_ = executed_;
    }
    undoIgnoredWrites();
    if (rearmPartialPages_) rearmPartialPages();
    if (!perInstruction_) settleCount(err);
    if (leftFast_ && executed_ - before < kFastRunPays) dropFastEntry(start);
    fast_ = false;
    const Pending p = pending_;
    pending_ = Pending::None;
    switch (p) {
      case Pending::Swi:
        enter(Exception::SoftwareInterrupt, pendingAt_);
        continue;
      case Pending::Undefined:
        enter(Exception::Undefined, pendingAt_);
        continue;
      case Pending::Abort:
        enter(Exception::DataAbort, pendingAt_);
        continue;
      case Pending::Breakpoint:
        stoppedAtBreakpoint_ = pc();
        return Stop::Breakpoint;
      case Pending::Watch:
        watchResumeAt_ = executed_;
        return Stop::Watchpoint;
      case Pending::Stop:
      case Pending::None:
        break;
    }
    if (err != UC_ERR_OK && !fault(err)) return Stop::Halted;
    if (p == Pending::Stop) return Stop::Requested;
  }
  return Stop::Budget;
}

}  // namespace dorbo::sim
