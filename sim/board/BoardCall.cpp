// Reaching every path: a firmware function called with its arguments, an
// interrupt injected before a chosen instruction.
#include <algorithm>

#include "board/BoardParts.h"

namespace dorbo::sim {

std::optional<uint64_t> Board::call(uint32_t address, std::span<const uint32_t> args, Time limit) {
  Parts& p = *parts_;
  p.changed();
  // The procedure call standard: four arguments in r0-r3, the rest on the
  // stack, which is 8-byte aligned at the call.
  constexpr size_t kRegisterArgs = 4;
  constexpr uint32_t kStackAlign = 8;
  const auto saved = p.cpu->saveContext();
  p.cpu->setReg(Cpu::kCpsr, static_cast<uint32_t>(Mode::User) | ((address & 1) ? psr::kThumb : 0));
  for (size_t i = 0; i < std::min(args.size(), kRegisterArgs); ++i)
    p.cpu->setReg(static_cast<unsigned>(i), args[i]);
  uint32_t sp = p.cpu->reg(Cpu::kSp);
  if (sp <= map::kRam || sp > map::kRam + map::kRamSize) {
    // No user stack yet: use the firmware's, or the top of RAM.
    sp = p.symbols.value("User_Stack").value_or(map::kRam + map::kRamSize);
  }
  if (args.size() > kRegisterArgs) {
    const auto stacked = static_cast<uint32_t>(4 * (args.size() - kRegisterArgs));
    sp = (sp - stacked) & ~(kStackAlign - 1);
    for (size_t i = kRegisterArgs; i < args.size(); ++i) {
      write32(sp + static_cast<uint32_t>(4 * (i - kRegisterArgs)), args[i]);
    }
  }
  p.cpu->setReg(Cpu::kSp, sp);
  p.cpu->setReg(Cpu::kLr, kCallReturn);
  p.cpu->setReg(Cpu::kPc, address & ~1u);
  p.callActive = true;
  p.callReturned = false;
  runUntil([&p] { return p.callReturned; }, limit);
  std::optional<uint64_t> result;
  if (p.callReturned) result = p.cpu->reg(0) | (static_cast<uint64_t>(p.cpu->reg(1)) << 32);
  p.callActive = false;
  p.callReturned = false;
  p.cpu->restoreContext(*saved);
  return result;
}

void Board::injectInterruptBefore(uint32_t address, unsigned channel) {
  Parts& p = *parts_;
  p.changed();
  p.clearInjection();
  p.injection = Parts::Injection{address & ~1u, channel};
  // An exact-address hook, so that the fast path can stay; where the caller
  // has a breakpoint already, every instruction is watched instead.
  if (!p.cpu->hasBreakpoint(address)) {
    p.cpu->addBreakpoint(address);
    p.injectionHooked = true;
  }
}

void Board::Parts::fireInjection() {
  const unsigned channel = injection->channel;
  clearInjection();
  injectedChannel = channel;
  vic.write(Vic::kSoftInt, 1u << channel, 4);
}

void Board::Parts::clearInjection() {
  if (injection && injectionHooked) cpu->removeBreakpoint(injection->address);
  injection.reset();
  injectionHooked = false;
}

}  // namespace dorbo::sim
