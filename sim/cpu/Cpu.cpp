#include "cpu/Cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace dorbo::sim {

namespace {

// Never a pc (odd and in the reserved top page): uc_emu_start's end address.
constexpr uint64_t kNoEnd = 0xFFFFFFFFu;

// Unicorn's interrupt number (QEMU's EXCP_SWI) of a software interrupt. The
// TI925T model reports BKPT as an invalid instruction; any other number is
// taken as an undefined instruction too.
constexpr uint32_t kIntrSwi = 2;

// Thumb BL and BLX come as two halves; Unicorn takes a prefix (0b11110 in the
// top bits) and its suffix as one instruction when the suffix lies in the
// block's first page.
constexpr uint32_t kThumbBlPrefix = 0x1E;
constexpr uint32_t kThumbBlxSuffix = 0x1D;  // ARMv5: undefined on the ARM7TDMI-S
constexpr uint32_t kThumbBlOffsetBits = 11;
constexpr unsigned kThumbBlHighShift = 12;  // the prefix holds offset bits 22..12
constexpr unsigned kThumbOpcodeShift = 11;
constexpr uint32_t kThumbPairBytes = 4;
constexpr uint32_t kThumbBytes = 2;
constexpr uint32_t kArmBytes = 4;

// A page that answers only in part is mapped for execution alone, so that
// every data access to it goes through the protection hooks.
constexpr uint32_t kPartialPageProt = UC_PROT_EXEC;

struct EntryRule {
  Mode mode;
  uint32_t vector;
  bool masksFiq;
  uint32_t lrArm;    // link register = `at` + this, in ARM state
  uint32_t lrThumb;  // ... in Thumb state
};

// ARMv4T exception entry, indexed by Exception.
constexpr std::array<EntryRule, 7> kEntry{{
    {Mode::Supervisor, 0x00, true, 0, 0},  // reset: the link register is not defined
    {Mode::Undefined, 0x04, false, 4, 2},
    {Mode::Supervisor, 0x08, false, 4, 2},
    {Mode::Abort, 0x0C, false, 4, 4},
    {Mode::Abort, 0x10, false, 8, 8},
    {Mode::Irq, 0x18, false, 4, 4},
    {Mode::Fiq, 0x1C, true, 4, 4},
}};

constexpr std::array<int, 16> kRegIds{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                      UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                      UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

int regId(unsigned n) {
  if (n < kRegIds.size()) return kRegIds[n];
  if (n == Cpu::kCpsr) return UC_ARM_REG_CPSR;
  if (n == Cpu::kSpsr) return UC_ARM_REG_SPSR;
  throw std::out_of_range("no such register");
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

std::string_view modeName(uint32_t mode) {
  switch (static_cast<Mode>(mode & psr::kModeMask)) {
    case Mode::User: return "user";
    case Mode::Fiq: return "FIQ";
    case Mode::Irq: return "IRQ";
    case Mode::Supervisor: return "supervisor";
    case Mode::Abort: return "abort";
    case Mode::Undefined: return "undefined";
    case Mode::System: return "system";
  }
  return "invalid mode";
}

std::string_view exceptionName(Exception e) {
  constexpr std::array<std::string_view, 7> kNames{
      "reset", "undefined instruction", "software interrupt", "prefetch abort", "data abort", "IRQ", "FIQ"};
  return kNames[static_cast<size_t>(e)];
}

struct CpuHooks {
  static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Cpu*>(self)->onCode(static_cast<uint32_t>(address));
  }
  static void block(uc_engine*, uint64_t address, uint32_t size, void* self) {
    static_cast<Cpu*>(self)->onBlockStart(static_cast<uint32_t>(address), size);
  }
  static void breakpoint(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<Cpu*>(self)->onBreakpoint(static_cast<uint32_t>(address));
  }
  static void blxPair(uc_engine*, uint64_t address, uint32_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    if (!cpu.perInstruction_) cpu.onBlxPair(static_cast<uint32_t>(address));  // else onCode sees it
  }
  // A device access inside a block: the count up to it, so that time is
  // exact there.
  static void syncAtAccess(Cpu& cpu) {
    if (cpu.perInstruction_) return;
    uint32_t pc = 0;
    uc_reg_read(cpu.uc_, UC_ARM_REG_PC, &pc);
    cpu.syncCount(pc);
  }
  static void interrupt(uc_engine* uc, uint32_t intno, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if (intno == kIntrSwi) {
      // The pc is already past the SWI.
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
  // alone, so that every data access to it comes here. One to its answering
  // part is let through, and Unicorn then takes the whole page as accessible
  // until its protection is set again, which happens before the next block;
  // the rest of the page aborts (false: Unicorn stops with a protection
  // error).
  static bool partialPageAccess(Cpu& cpu, const Bus::Region& r, uint32_t address, int size) {
    if (!r.contains(address) || !r.contains(address + size - 1)) return false;
    cpu.rearmPartialPages_ = true;
    return true;
  }
  static bool readProt(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const auto a = static_cast<uint32_t>(address);
    const Bus::Region* r = cpu.bus_.find(a);
    return r && r->memory && r->valid < r->size && partialPageAccess(cpu, *r, a, size);
  }
  // A store to memory that is not writable: flash (ignored, as the chip does
  // without a command sequence) or a partly mapped page. For flash Unicorn
  // performs the store when this returns true; the old bytes are put back
  // before the next instruction, so the store has no effect.
  static bool writeProt(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    Cpu& cpu = *static_cast<Cpu*>(self);
    const auto a = static_cast<uint32_t>(address);
    const Bus::Region* r = cpu.bus_.find(a);
    if (!r || !r->memory || !r->contains(a + size - 1) || size > 8) return false;
    if (r->valid < r->size && !partialPageAccess(cpu, *r, a, size)) return false;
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
    return w->cpu->bus_.deviceRead(*w->region, static_cast<uint32_t>(offset), size);
  }
  static void deviceWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* window) {
    auto* w = static_cast<Cpu::DeviceWindow*>(window);
    syncAtAccess(*w->cpu);
    w->cpu->bus_.deviceWrite(*w->region, static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
  }
};

Cpu::Context::~Context() {
  if (ctx_) uc_context_free(ctx_);
}

Cpu::Cpu(Bus& bus) : bus_(bus) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
  windows_.reserve(bus_.regions().size());
  for (const Bus::Region& r : bus_.regions()) mapRegion(r);
  bus_.onRemap = [this](const Bus::Region& r) {
    check(uc_mem_unmap(uc_, r.base, r.size), "unmap");
    mapRegion(r);
    invalidate(r.base, r.size);
  };
  check(uc_ctl_get_page_size(uc_, &pageSize_), "page size");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CpuHooks::block), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuHooks::interrupt), this, 1, 0), "intr hook");
  // Only protection faults are hooked: with any hook on every read or write,
  // Unicorn would take its slow path for every load.
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&CpuHooks::writeProt), this, 1, 0),
        "write hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ_PROT, reinterpret_cast<void*>(&CpuHooks::readProt), this, 1, 0),
        "read hook");
  enter(Exception::Reset, 0);
}

Cpu::~Cpu() {
  bus_.onRemap = nullptr;
  uc_close(uc_);
}

void Cpu::mapRegion(const Bus::Region& r) {
  if (r.memory) {
    uint32_t prot = UC_PROT_READ | UC_PROT_EXEC | (r.writable ? UC_PROT_WRITE : 0);
    if (r.valid < r.size) prot = kPartialPageProt;
    check(uc_mem_map_ptr(uc_, r.base, r.size, prot, r.memory), "map memory");
    return;
  }
  DeviceWindow* w = nullptr;
  for (DeviceWindow& existing : windows_) {
    if (existing.region == &r) w = &existing;
  }
  if (!w) {
    windows_.push_back(DeviceWindow{this, &r});
    w = &windows_.back();
  }
  check(uc_mmio_map(uc_, r.base, r.size, &CpuHooks::deviceRead, w, &CpuHooks::deviceWrite, w), "map device");
}

uint32_t Cpu::reg(unsigned n) const {
  uint32_t v = 0;
  check(uc_reg_read(uc_, regId(n), &v), "reg read");
  return v;
}

void Cpu::readCoreRegisters(std::array<uint32_t, 17>& out) const {
  static const std::array<int, 17> ids = [] {
    std::array<int, 17> a{};
    for (unsigned i = 0; i < kRegIds.size(); ++i) a[i] = kRegIds[i];
    a[kCpsr] = UC_ARM_REG_CPSR;
    return a;
  }();
  std::array<void*, 17> values{};
  for (size_t i = 0; i < out.size(); ++i) values[i] = &out[i];
  check(uc_reg_read_batch(uc_, const_cast<int*>(ids.data()), values.data(), static_cast<int>(out.size())), "reg read");
}

void Cpu::setReg(unsigned n, uint32_t value) {
  if (n == kPc) {
    // Unicorn takes the state from bit 0 of a pc write.
    value = (value & ~1u) | (thumb() ? 1 : 0);
  }
  check(uc_reg_write(uc_, regId(n), &value), "reg write");
}

uint32_t Cpu::bankedSp(uint32_t mode) {
  const uint32_t saved = cpsr();
  setReg(kCpsr, (saved & ~psr::kModeMask) | mode);
  const uint32_t sp = reg(kSp);
  setReg(kCpsr, saved);
  return sp;
}

void Cpu::setBankedSp(uint32_t mode, uint32_t value) {
  const uint32_t saved = cpsr();
  setReg(kCpsr, (saved & ~psr::kModeMask) | mode);
  setReg(kSp, value);
  setReg(kCpsr, saved);
}

std::unique_ptr<Cpu::Context> Cpu::saveContext() const {
  std::unique_ptr<Context> c(new Context);
  check(uc_context_alloc(uc_, &c->ctx_), "context alloc");
  check(uc_context_save(uc_, c->ctx_), "context save");
  return c;
}

void Cpu::restoreContext(const Context& c) { check(uc_context_restore(uc_, c.ctx_), "context restore"); }

namespace {
// The registers a mode banks: r8-r14 for FIQ (and user, whose r8-r12 the
// others share), r13-r14 for the rest, and an SPSR for each but user.
struct BankedSet {
  Mode mode;
  unsigned first;
  bool spsr;
};
constexpr std::array<BankedSet, 6> kBanks{{
    {Mode::User, 8, false},
    {Mode::Fiq, 8, true},
    {Mode::Irq, 13, true},
    {Mode::Supervisor, 13, true},
    {Mode::Abort, 13, true},
    {Mode::Undefined, 13, true},
}};
constexpr unsigned kBankedLast = 14;
// The flags, the interrupt masks, the Thumb bit and the mode: all a PSR of the
// core holds, and bit 8, which Unicorn's core sets at its reset and keeps.
constexpr uint32_t kUnicornResetBit = 1u << 8;
constexpr uint32_t kPsrBits =
    0xF0000000u | kUnicornResetBit | psr::kIrqMask | psr::kFiqMask | psr::kThumb | psr::kModeMask;
}  // namespace

void Cpu::save(StateWriter& w) const {
  // Unicorn reads the banks only of the current mode: each is switched to in
  // turn and the current one put back, which banks every register back in.
  std::array<uint32_t, 17> core{};
  readCoreRegisters(core);
  w.array(core);
  for (const BankedSet& bank : kBanks) {
    const uint32_t into = (core[kCpsr] & ~psr::kModeMask) | static_cast<uint32_t>(bank.mode);
    check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &into), "reg write");
    for (unsigned n = bank.first; n <= kBankedLast; ++n) w.u32(reg(n));
    w.u32(bank.spsr ? reg(kSpsr) : 0);
  }
  check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &core[kCpsr]), "reg write");
  w.u64(executed_);
}

void Cpu::load(StateReader& r) {
  std::array<uint32_t, 17> core{};
  r.array(core);
  const uint32_t cpsr = core[kCpsr];
  if (modeName(cpsr) == "invalid mode") throw StateError("the state's CPU is in no mode the ARM7TDMI has");
  r.require((cpsr & ~kPsrBits) == 0, "CPSR bits the ARM7TDMI does not have");
  r.require((core[kPc] & ((cpsr & psr::kThumb) ? 1u : 3u)) == 0, "a pc its state cannot fetch from");
  for (const BankedSet& bank : kBanks) {
    setReg(kCpsr, (cpsr & ~psr::kModeMask) | static_cast<uint32_t>(bank.mode));
    for (unsigned n = bank.first; n <= kBankedLast; ++n) setReg(n, r.u32());
    const uint32_t spsr = r.u32();
    r.require((spsr & ~kPsrBits) == 0, "SPSR bits the ARM7TDMI does not have");
    if (bank.spsr) setReg(kSpsr, spsr);
  }
  setReg(kCpsr, cpsr);
  for (unsigned n = 0; n <= kPc; ++n) setReg(n, core[n]);
  executed_ = r.u64();
  limit_ = executed_;
  pending_ = Pending::None;
  stoppedAtBreakpoint_.reset();
  restores_.clear();
  observed_ = {};  // the next block starts afresh for the observers
  watchHit_.reset();
  watchResumeAt_ = kNoWatchResume;
}

void Cpu::enter(Exception e, uint32_t at) {
  const EntryRule& rule = kEntry[static_cast<size_t>(e)];
  const uint32_t old = cpsr();
  const bool wasThumb = old & psr::kThumb;
  const uint32_t masks = psr::kIrqMask | (rule.masksFiq ? psr::kFiqMask : 0);
  const uint32_t next = (old & ~(psr::kModeMask | psr::kThumb)) | masks | static_cast<uint32_t>(rule.mode);
  // The mode switch first: it banks in the new mode's SPSR and LR.
  setReg(kCpsr, next);
  if (e != Exception::Reset) {
    setReg(kSpsr, old);
    setReg(kLr, at + (wasThumb ? rule.lrThumb : rule.lrArm));
  }
  setReg(kPc, rule.vector);
  if (onException) onException(e, at);
  for (CpuObserver* o : observers_) o->exceptionEntered(e, at, executed_);
}

void Cpu::addBreakpoint(uint32_t address) {
  address &= ~1u;
  if (breakpoints_.count(address)) return;
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuHooks::breakpoint), this, address, address),
        "breakpoint hook");
  breakpoints_[address] = h;
  invalidate(address, kArmBytes);
}

void Cpu::removeBreakpoint(uint32_t address) {
  const auto it = breakpoints_.find(address & ~1u);
  if (it == breakpoints_.end()) return;
  uc_hook_del(uc_, it->second);
  invalidate(it->first, kArmBytes);
  breakpoints_.erase(it);
}

void Cpu::usePerInstructionHook(bool on) {
  if (on == perInstruction_) return;
  if (on) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuHooks::code), this, 1, 0), "code hook");
    codeHook_ = h;
  } else {
    uc_hook_del(uc_, codeHook_);
    codeHook_ = 0;
  }
  retranslate();
  perInstruction_ = on;
}

// Translated code carries its hooks: retranslate with or without. (A whole
// flush would clear Unicorn's entire code buffer, which takes long.)
void Cpu::retranslate() {
  for (const Bus::Region& r : bus_.regions()) {
    if (r.memory) invalidate(r.base, r.size);
  }
}

uint16_t Cpu::thumbHalf(uint32_t address) const {
  const Bus::Region* r = bus_.find(address, codeRegion_);
  if (!r || !r->memory || !r->contains(address + 1)) return 0;
  uint16_t half = 0;
  std::memcpy(&half, r->memory + (address - r->base), sizeof half);
  return half;
}

// A BL pair branches, so only the last instruction of a block can be one.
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
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuHooks::blxPair), this, prefix, prefix),
        "BLX pair hook");
  blxPairs_[prefix] = h;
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

uint64_t Cpu::countBefore(uint32_t address) const {
  return blockStart_ + instructionsIn(blockAddress_, address, blockThumb_);
}

void Cpu::stopAtBlock() {
  stoppedAtBlock_ = true;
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
    const uint64_t end = executed_ + blockInstructions_;
    if (limit_ < end && limit_ < engineLimit_) engineLimit_ = limit_;
    if (stopBeforeNextBlock_ || (onBlock && !onBlock(address))) {
      if (pending_ == Pending::None) pending_ = Pending::Stop;
      limit_ = executed_;
    }
    stopBeforeNextBlock_ = false;
    // Its first instruction may still be held back by the budget.
    blockToObserve_ = !observers_.empty();
    return;
  }
  if (!restores_.empty()) undoIgnoredWrites();
  executed_ = blockEnd_;  // the previous block ran to its end
  blockAddress_ = address;
  blockBytes_ = size;
  blockThumb_ = thumb();
  blockStart_ = executed_;
  blockInstructions_ = instructionsIn(address, address + size, blockThumb_);
  blockEnd_ = executed_ + blockInstructions_;
  if (blockThumb_) {
    // A new pair is run again with its hook translated in.
    const auto pair = blxPairAtEnd(address, address + size);
    if (pair && watchBlxPair(*pair)) {
      stopAtBlock();
      return;
    }
  }
  if (executed_ >= std::min(limit_, engineLimit_) || rearmPartialPages_) {
    stopAtBlock();
    return;
  }
  if (onBlock && !onBlock(address)) {
    if (pending_ == Pending::None) pending_ = Pending::Stop;
    limit_ = executed_;
  }
  if (executed_ != blockStart_) {
    // Idle skipping counted instructions: Unicorn's limit is behind now.
    blockStart_ = executed_;
    stopAtBlock();
    return;
  }
  // A budget cut short inside the block (by a device access) is met exactly
  // by starting again with Unicorn's limit on it.
  if (executed_ >= limit_ || (limit_ < blockEnd_ && limit_ < engineLimit_)) {
    stopAtBlock();
    return;
  }
  if (!observers_.empty()) blockRuns();
}

void Cpu::blockRuns() {
  const Observed& last = observed_;
  const bool resumes = blockAddress_ > last.address && blockAddress_ - last.address < last.bytes &&
                       executed_ - last.executed < last.instructions;
  observed_ = Observed{blockAddress_, blockBytes_, blockInstructions_, executed_};
  for (CpuObserver* o : observers_) o->blockRuns(blockAddress_, blockBytes_, blockThumb_, executed_, resumes);
}

void Cpu::addObserver(CpuObserver* observer) { observers_.push_back(observer); }

void Cpu::removeObserver(CpuObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Cpu::onBreakpoint(uint32_t address) {
  if (perInstruction_ || pending_ == Pending::Watch) return;  // onCode sees it; a watch stops first
  const uint64_t before = countBefore(address);
  if (atRunStart_ && address == runStartPc_ && before == runStart_) return;
  pending_ = Pending::Breakpoint;
  executed_ = before;
  limit_ = executed_;
  uc_emu_stop(uc_);
}

// On the block path, after Unicorn returns: the count where it stopped.
void Cpu::settleCount(int err) {
  if (stoppedAtBlock_) {
    stoppedAtBlock_ = false;
    executed_ = blockStart_;
    // Unicorn leaves the pc of the block before; this one did not start.
    setReg(kPc, blockAddress_);
    return;
  }
  if (pending_ != Pending::None && pending_ != Pending::Stop) return;  // its hook counted
  if (err == UC_ERR_OK) {
    executed_ = engineLimit_;
  } else if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) {
    executed_ = blockEnd_;  // the faulting fetch began no block
  } else {
    executed_ = countBefore(pc()) + 1;
  }
}

void Cpu::invalidate(uint32_t address, uint32_t size) {
  ++codeChanges_;
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + size);
}

// Unicorn forgets what a page allowed when its protection is set.
void Cpu::rearmPartialPages() {
  rearmPartialPages_ = false;
  for (const Bus::Region& r : bus_.regions()) {
    if (r.memory && r.valid < r.size) check(uc_mem_protect(uc_, r.base, r.size, kPartialPageProt), "protect");
  }
}

void Cpu::setRemaining(uint64_t remaining) { limit_ = executed_ + remaining; }

void Cpu::requestStop() {
  if (pending_ == Pending::None) pending_ = Pending::Stop;
  if (perInstruction_ && inEngine_) {
    // As on the block path: at the start of the next block.
    stopBeforeNextBlock_ = true;
    return;
  }
  limit_ = executed_;
}

void Cpu::undoIgnoredWrites() {
  for (auto it = restores_.rbegin(); it != restores_.rend(); ++it) std::memcpy(it->at, it->bytes.data(), it->size);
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
  if (blxPairInBlock_ == address) onBlxPair(address);
}

bool Cpu::fault(int err) {
  const uint32_t at = pc();
  switch (err) {
    case UC_ERR_INSN_INVALID: enter(Exception::Undefined, at); return true;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: enter(Exception::PrefetchAbort, at); return true;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED: enter(Exception::DataAbort, at); return true;
    default:
      haltReason_ = uc_strerror(static_cast<uc_err>(err));
      return false;
  }
}

Cpu::Stop Cpu::run(uint64_t budget) {
  usePerInstructionHook(static_cast<bool>(onInstruction));
  limit_ = executed_ + budget;
  pending_ = Pending::None;
  runStart_ = executed_;
  runStartPc_ = pc();
  watchHit_.reset();
  atRunStart_ = stoppedAtBreakpoint_ == runStartPc_;
  stoppedAtBreakpoint_.reset();
  while (executed_ < limit_) {
    const uint32_t start = pc() | (thumb() ? 1u : 0u);
    blockEnd_ = executed_;
    engineLimit_ = limit_;
    // The per-instruction hook counts for itself (Unicorn's limit would cost
    // another hook call per instruction).
    const size_t count = perInstruction_ ? 0 : static_cast<size_t>(limit_ - executed_);
    inEngine_ = true;
    const uc_err err = uc_emu_start(uc_, start, kNoEnd, 0, count);
    inEngine_ = false;
    if (stopBeforeNextBlock_) {
      // The run ended before another block began.
      stopBeforeNextBlock_ = false;
      limit_ = executed_;
    }
    undoIgnoredWrites();
    if (rearmPartialPages_) rearmPartialPages();
    if (!perInstruction_) settleCount(err);
    const Pending p = pending_;
    pending_ = Pending::None;
    switch (p) {
      case Pending::Swi: enter(Exception::SoftwareInterrupt, pendingAt_); continue;
      case Pending::Undefined:
        enter(Exception::Undefined, pendingAt_);
        continue;
      case Pending::Abort: enter(Exception::DataAbort, pendingAt_); continue;
      case Pending::Breakpoint: stoppedAtBreakpoint_ = pc(); return Stop::Breakpoint;
      case Pending::Watch:
        watchResumeAt_ = executed_;
        return Stop::Watchpoint;
      case Pending::Stop:
      case Pending::None: break;
    }
    if (err != UC_ERR_OK && !fault(err)) return Stop::Halted;
    if (p == Pending::Stop) return Stop::Requested;
  }
  return Stop::Budget;
}

}  // namespace dorbo::sim
