// The CPU's state: its registers by the shared numbering, the banked stack
// pointers, whole contexts, and the state file's CPU section.
#include <unicorn/unicorn.h>

#include <array>
#include <stdexcept>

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
  CoreRegisters core{};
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
  w.u64(cycles_);
}

void Cpu::load(StateReader& r) {
  CoreRegisters core{};
  r.array(core);
  const uint32_t cpsr = core[kCpsr];
  if (!isMode(cpsr)) throw StateError("the state's CPU is in no mode the ARM7TDMI has");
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
  cycles_ = r.u64();
  r.require(cycles_ >= executed_, "fewer cycles than instructions");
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
