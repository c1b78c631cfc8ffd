// The CPU's state: its registers by the shared numbering, the banked stack
// pointers, whole contexts, and the state file's CPU section.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/StateFields.h"
#include "cpu/Cpu.h"
#include "cpu/UnicornCheck.h"

namespace dorbo::sim {

namespace {

constexpr std::array<int, kCoreRegisters> kCoreIds{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};

// The flags, the interrupt masks, the Thumb bit and the mode: all a PSR of the
// core holds, and bit 8, which Unicorn's core sets at its reset and keeps.
constexpr uint32_t kUnicornResetBit = 1u << 8;
constexpr uint32_t kPsrBits =
    0xF0000000u | kUnicornResetBit | psr::kIrqMask | psr::kFiqMask | psr::kThumb | psr::kModeMask;

// The CPU's section: the core registers of the current mode, each bank's own
// registers and its SPSR (0 for user mode's, which has none), the counts of
// instructions and cycles.
constexpr unsigned mostBanked() {
  unsigned most = 0;
  for (const BankedSet& bank : kBanks) most = std::max(most, kBankedLast + 1 - bank.first);
  return most;
}

struct CpuSection {
  static constexpr unsigned kMostBanked = mostBanked();  // FIQ's and user's r8-r14
  CoreRegisters core{};
  std::array<std::array<uint32_t, kMostBanked>, kBanks.size()> banked{};
  std::array<uint32_t, kBanks.size()> spsr{};
  uint64_t executed = 0;
  uint64_t cycles = 0;

  std::span<uint32_t> bankOf(size_t b) {
    return std::span(banked[b]).first(kBankedLast + 1 - kBanks[b].first);
  }
  template <class V>
  void fields(V& v) {
    v("core", core);
    for (size_t b = 0; b < kBanks.size(); ++b) {
      v(modeName(static_cast<uint32_t>(kBanks[b].mode)), bankOf(b));
      v("SPSR", spsr[b], bitsIn(kPsrBits, "SPSR bits the ARM7TDMI does not have"));
    }
    v("executed", executed);
    v("cycles", cycles);
  }
};

int regId(unsigned n) {
  if (n < kCoreIds.size()) return kCoreIds[n];
  if (n == Cpu::kSpsr) return UC_ARM_REG_SPSR;
  throw std::out_of_range("no such register");
}

}  // namespace

uint32_t Cpu::reg(unsigned n) const {
  uint32_t v = 0;
  check(uc_reg_read(uc_, regId(n), &v), "reg read");
  return v;
}

void Cpu::readCoreRegisters(CoreRegisters& out) const {
  std::array<void*, kCoreRegisters> values{};
  for (size_t i = 0; i < out.size(); ++i) values[i] = &out[i];
  check(
      uc_reg_read_batch(uc_, const_cast<int*>(kCoreIds.data()), values.data(), static_cast<int>(out.size())),
      "reg read");
}

void Cpu::readRegisters(const unsigned* numbers, uint32_t* out, size_t count) const {
  constexpr size_t kMost = kCoreRegisters + 1;
  if (count > kMost) throw std::out_of_range("too many registers at once");
  std::array<int, kMost> ids{};
  std::array<void*, kMost> values{};
  for (size_t i = 0; i < count; ++i) {
    ids[i] = regId(numbers[i]);
    values[i] = &out[i];
  }
  check(uc_reg_read_batch(uc_, ids.data(), values.data(), static_cast<int>(count)), "reg read");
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

Cpu::Context::~Context() {
  if (ctx_) uc_context_free(ctx_);
}

std::unique_ptr<Cpu::Context> Cpu::saveContext() const {
  std::unique_ptr<Context> c(new Context);
  check(uc_context_alloc(uc_, &c->ctx_), "context alloc");
  check(uc_context_save(uc_, c->ctx_), "context save");
  return c;
}

void Cpu::restoreContext(const Context& c) { check(uc_context_restore(uc_, c.ctx_), "context restore"); }

void Cpu::save(StateWriter& w) const {
  // Unicorn reads the banks only of the current mode: each is switched to in
  // turn and the current one put back, which banks every register back in.
  CpuSection s;
  readCoreRegisters(s.core);
  for (size_t b = 0; b < kBanks.size(); ++b) {
    const BankedSet& bank = kBanks[b];
    const uint32_t into = (s.core[kCpsr] & ~psr::kModeMask) | static_cast<uint32_t>(bank.mode);
    check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &into), "reg write");
    const auto regs = s.bankOf(b);
    for (unsigned n = bank.first; n <= kBankedLast; ++n) regs[n - bank.first] = reg(n);
    s.spsr[b] = bank.spsr ? reg(kSpsr) : 0;
  }
  check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &s.core[kCpsr]), "reg write");
  s.executed = executed_;
  s.cycles = cycles_;
  saveFields(w, s);
}

void Cpu::load(StateReader& r) {
  CpuSection s;
  loadFields(r, s);
  const uint32_t cpsr = s.core[kCpsr];
  if (!isMode(cpsr)) throw StateError("the state's CPU is in no mode the ARM7TDMI has");
  r.require((cpsr & ~kPsrBits) == 0, "CPSR bits the ARM7TDMI does not have");
  r.require((s.core[kPc] & ((cpsr & psr::kThumb) ? 1u : 3u)) == 0, "a pc its state cannot fetch from");
  r.require(s.cycles >= s.executed, "fewer cycles than instructions");
  for (size_t b = 0; b < kBanks.size(); ++b) {
    const BankedSet& bank = kBanks[b];
    setReg(kCpsr, (cpsr & ~psr::kModeMask) | static_cast<uint32_t>(bank.mode));
    const auto regs = s.bankOf(b);
    for (unsigned n = bank.first; n <= kBankedLast; ++n) setReg(n, regs[n - bank.first]);
    if (bank.spsr) setReg(kSpsr, s.spsr[b]);
  }
  setReg(kCpsr, cpsr);
  for (unsigned n = 0; n <= kPc; ++n) setReg(n, s.core[n]);
  executed_ = s.executed;
  cycles_ = s.cycles;
  fallThroughCycles_ = 0;
  limit_ = budgetLimit_ = executed_;
  cycleLimit_ = kNoCycleLimit;
  pending_ = Pending::None;
  stoppedAtBreakpoint_.reset();
  restores_.clear();
  observed_ = {};  // the next block starts afresh for the observers
  watchHit_.reset();
  watchResumeAt_ = kNoWatchResume;
}

}  // namespace dorbo::sim
