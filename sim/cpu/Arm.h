// The rules of the ARMv4T architecture that the CPU follows, apart from the
// engine that executes the code: the status register's bits, the modes and the
// registers each banks, the register numbering that the board, the CPU and
// the debugger share, and what the entry of each exception does.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace dorbo::sim {

namespace psr {
constexpr uint32_t kModeMask = 0x1F;
constexpr uint32_t kThumb = 1u << 5;
constexpr uint32_t kFiqMask = 1u << 6;
constexpr uint32_t kIrqMask = 1u << 7;
}  // namespace psr

// The size of an instruction in each state.
constexpr uint32_t kArmBytes = 4;
constexpr uint32_t kThumbBytes = 2;

enum class Mode : uint32_t {
  User = 0x10,
  Fiq = 0x11,
  Irq = 0x12,
  Supervisor = 0x13,
  Abort = 0x17,
  Undefined = 0x1B,
  System = 0x1F,
};
// "invalid mode" for mode bits that name none.
std::string_view modeName(uint32_t mode);
bool isMode(uint32_t mode);

// The registers by number: r0-r15, then the status register of the current
// mode and its saved one. r0-r15 and cpsr are the core registers: what one
// read of the CPU gives and, in this order, what the debugger's register
// packet carries.
enum class Reg : unsigned { R0 = 0, SP = 13, LR = 14, PC = 15, CPSR = 16, SPSR = 17 };
constexpr unsigned regNumber(Reg r) { return static_cast<unsigned>(r); }
constexpr unsigned kCoreRegisters = regNumber(Reg::CPSR) + 1;
using CoreRegisters = std::array<uint32_t, kCoreRegisters>;

// The registers a mode banks: from `first` to r14 (r8-r14 for FIQ and for
// user, whose r8-r12 the other modes share; r13-r14 for the rest), and an
// SPSR for each but user. System mode shares user's.
struct BankedSet {
  Mode mode;
  unsigned first;
  bool spsr;
};
constexpr unsigned kBankedLast = regNumber(Reg::LR);
constexpr std::array<BankedSet, 6> kBanks{{
    {Mode::User, 8, false},
    {Mode::Fiq, 8, true},
    {Mode::Irq, 13, true},
    {Mode::Supervisor, 13, true},
    {Mode::Abort, 13, true},
    {Mode::Undefined, 13, true},
}};

enum class Exception { Reset, Undefined, SoftwareInterrupt, PrefetchAbort, DataAbort, Irq, Fiq };
std::string_view exceptionName(Exception e);

// What the core does on the entry of an exception, from the status register
// before it and from `at`, the address the link register is reckoned from:
// the faulting instruction for aborts and undefined instructions, the SWI
// instruction, and for IRQ and FIQ the next instruction to execute.
struct Entry {
  uint32_t cpsr;   // the new mode, ARM state, interrupts masked
  bool banksLink;  // false for reset, whose SPSR and link register are not defined
  uint32_t spsr;   // the status register before
  uint32_t lr;
  uint32_t vector;
};
Entry exceptionEntry(Exception e, uint32_t cpsr, uint32_t at);

}  // namespace dorbo::sim
