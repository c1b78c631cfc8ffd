// The board's time base and its run loop: the CPU's cycles turned into
// virtual time, the budget of each slice up to the next clock event, the
// interrupts taken between blocks, and what a device access means for the
// budget and for skipping idle loops.
#include <algorithm>
#include <cstdio>

#include "board/BoardParts.h"

namespace dorbo::sim {

namespace {

// Long enough for any run to reach its instruction count first.
constexpr Time kInstructionRunLimit = 24 * 3600 * kPsPerSecond;

}  // namespace

uint64_t Board::Parts::cyclesUntil(Time t) const {
  if (cpuTime() >= t) return 0;
  // Cycles from the base at which t is reached.
  uint64_t cycles = cyclesAt(t - baseTime, cclk);
  if (baseTime + timeOfCycle(cycles, cclk) < t) ++cycles;
  return std::max<uint64_t>(1, baseCycles + cycles - cpu->cycles());
}

void Board::Parts::rebaseTime() {
  const uint64_t newCclk = scb.cclkHz();
  if (cclk) baseTime = cpuTime();
  baseCycles = cpu->cycles();
  cclk = newCclk;
  if (running) updateBudget();
}

void Board::Parts::updateBudget() {
  budgetChanges = clock.changes();
  Time end = sliceEnd;
  if (const auto next = clock.nextEventTime()) end = std::min(end, *next);
  const uint64_t executed = cpu->executed();
  cpu->setRemaining(instructionEnd - std::min(instructionEnd, executed), cyclesUntil(end));
}

bool Board::Parts::interruptPending() const {
  const uint32_t cpsr = cpu->cpsr();
  return (vic.fiq() && !(cpsr & psr::kFiqMask)) || (vic.irq() && !(cpsr & psr::kIrqMask));
}

bool Board::Parts::takeInterrupt() {
  const uint32_t cpsr = cpu->cpsr();
  if (vic.fiq() && !(cpsr & psr::kFiqMask)) {
    cpu->enter(Exception::Fiq);
    return true;
  }
  if (vic.irq() && !(cpsr & psr::kIrqMask)) {
    cpu->enter(Exception::Irq);
    return true;
  }
  return false;
}

bool Board::Parts::idleUntil(Time until) {
  if (vic.irq() || vic.fiq()) {
    scb.wake();
    return false;
  }
  Time to = until;
  if (const auto next = clock.nextEventTime()) to = std::min(to, *next);
  if (to > cpuTime()) {
    baseTime = to;
    baseCycles = cpu->cycles();
  }
  return true;
}

// Before every instruction: the things that must be exact to the instruction.
bool Board::Parts::observe(uint32_t pc) {
  if (injection && pc == injection->address) {
    fireInjection();
    return false;  // stop before it, so that the interrupt comes first
  }
  if (options.checkStacks && !stackGuard.check(*cpu, pc)) {
    const StackFault& f = *stackGuard.fault();
    char line[160];
    std::snprintf(line, sizeof line, "%s stack pointer 0x%08X out of its stack after %s (0x%08X)",
                  std::string(modeName(f.mode)).c_str(), f.sp, described.describe(f.pc).c_str(), f.pc);
    haltReason = line;
    haltOnce = true;
    trace.log(TraceCat::Exc, line);
    return false;
  }
  if (mayIdleSkip() && !injection) {
    const bool thumb = cpu->thumb();
    idle->step(pc, thumb ? kThumbBytes : kArmBytes, thumb);
  }
  return true;
}

// At the start of each block, on both paths. A waiting interrupt is taken
// here: every write of the CPSR and every exception return ends a block, so
// one waiting behind the mask is still taken right after the unmasking
// instruction; one that a device access raises inside a block is taken at the
// block's end, the same on both paths (the block path cannot stop inside a
// block).
// A block that the CPU starts quickly comes after one that touched no device
// and left the state (so the interrupt masks) as it was: only idle skipping
// could want it, and not during its back-off.
bool Board::Parts::observeBlock(uint32_t pc) {
  if (vicRequests && interruptPending()) return false;
  if (mayIdleSkip() && !cpu->onInstruction) {
    // (During a back-off it would return at once.)
    if (cpu->executed() >= idle->quietUntil()) idle->stepBlock(pc);
    cpu->setBlockQuiet(idle->quietUntil());
  } else {
    cpu->setBlockQuiet(IdleSkip::kForever);
  }
  return true;
}

// The stack guard needs every instruction (so does an injection where the
// caller has a breakpoint too); without them the CPU sees only the start of
// each block, which is many times faster.
void Board::Parts::choosePath() {
  const bool perInstruction = options.perInstruction || (injection && !injectionHooked) ||
                              (options.checkStacks && stackGuard.active());
  if (perInstruction == static_cast<bool>(cpu->onInstruction)) return;
  if (perInstruction) {
    cpu->onInstruction = [this](uint32_t pc) { return observe(pc); };
  } else {
    cpu->onInstruction = nullptr;
  }
}

void Board::Parts::afterDeviceAccess(uint32_t address, unsigned, bool write, uint32_t value) {
  if (injectedChannel && !write && address == windowOf(Part::Vic).base + Vic::kVectAddr) {
    vic.write(Vic::kSoftIntClear, 1u << *injectedChannel, 4);
    injectedChannel.reset();
  }
  if (write && (address & ~(map::kVpbWindow - 1)) == windowOf(Part::SystemControl).base &&
      scb.vectorAliasBase() != aliasBase) {
    // Remapped at the slice boundary, not under the running CPU.
    if (running) {
      cpu->requestStop();
    } else {
      refreshAlias();
    }
  }
  // Only a change to the schedule can move the end of the budget (the VIC
  // stops the CPU itself, a clock change rebases).
  if (running && clock.changes() != budgetChanges) updateBudget();
  if (!idle || !idle->watching()) return;
  if (write) {
    idle->noteEffect();
    return;
  }
  const Bus::Region* region = bus.find(address);
  const ReadEffect effect = region && region->device
                                ? region->device->readEffect(address - region->base, value, cpuTime())
                                : kEffectRead;
  if (!effect.pure) {
    idle->noteEffect();
  } else if (effect.holdsUntil) {
    idle->noteHoldsUntil(cpu->cycles() + cyclesUntil(*effect.holdsUntil) - 1);
  }
}

Time Board::now() const { return parts_->cpuTime(); }
StopReason Board::runFor(Time duration) { return runUntil(now() + duration); }
StopReason Board::runUntil(Time at) { return runUntil(std::function<bool()>{}, at - std::min(at, now())); }

StopReason Board::runUntil(const std::function<bool()>& cond, Time limit) {
  Parts& p = *parts_;
  const Time end = p.cpuTime() + limit;
  for (;;) {
    p.syncClock();
    if (p.scb.vectorAliasBase() != p.aliasBase) p.refreshAlias();
    if (cond && cond()) return StopReason::Condition;
    if (p.haltOnce) {
      // The stack guard stops the run once; later runs go on from there.
      p.haltOnce = false;
      return StopReason::Halted;
    }
    if (p.cpuHalted) return StopReason::Halted;
    if (p.cpuTime() >= end || p.cpu->executed() >= p.instructionEnd) return StopReason::TimeReached;
    for (RunObserver* o : p.cpu->observers()) o->sliceStart();
    if (p.scb.idle() && p.idleUntil(cond ? std::min(end, p.cpuTime() + kConditionQuantum) : end)) continue;
    // A run's first instruction passes its breakpoint, so not the injection's.
    if (p.injectionHooked && p.cpu->pc() == p.injection->address) p.fireInjection();
    p.takeInterrupt();
    if (p.idle) p.idle->reset();
    p.sliceEnd = cond ? std::min(end, p.cpuTime() + kConditionQuantum) : end;
    p.running = true;
    p.updateBudget();
    p.choosePath();
    const Cpu::Stop stop = p.cpu->run(p.cpu->remaining(), p.cpu->remainingCycles());
    p.running = false;
    if (stop == Cpu::Stop::Breakpoint && p.injectionHooked && p.cpu->pc() == p.injection->address) {
      p.fireInjection();  // the board's own breakpoint: the interrupt comes first
      continue;
    }
    if (stop == Cpu::Stop::Breakpoint || stop == Cpu::Stop::Watchpoint) {
      p.syncClock();
      return stop == Cpu::Stop::Breakpoint ? StopReason::Breakpoint : StopReason::Watchpoint;
    }
    if (stop == Cpu::Stop::Halted) {
      p.haltReason = p.cpu->haltReason();
      p.cpuHalted = true;
      p.syncClock();
      return StopReason::Halted;
    }
  }
}

StopReason Board::runUntilInstruction(uint64_t count) {
  Parts& p = *parts_;
  p.instructionEnd = count;
  const StopReason reason = runUntil(std::function<bool()>{}, kInstructionRunLimit);
  p.instructionEnd = kNoInstructionEnd;
  return reason;
}

uint64_t Board::instructionsExecuted() const { return parts_->cpu->executed(); }
uint64_t Board::cyclesExecuted() const { return parts_->cpu->cycles(); }

void Board::addObserver(RunObserver* observer) { parts_->cpu->addObserver(observer); }
void Board::removeObserver(RunObserver* observer) { parts_->cpu->removeObserver(observer); }

void Board::step() {
  Parts& p = *parts_;
  p.syncClock();
  for (RunObserver* o : p.cpu->observers()) o->sliceStart();
  // An idle core runs to the interrupt that wakes it; with nothing to come
  // that could, the step wakes it.
  while (p.scb.idle()) {
    if (!p.clock.nextEventTime())
      p.scb.wake();
    else if (p.idleUntil(p.clock.nextEventTime().value()))
      p.syncClock();
  }
  if (p.injectionHooked && p.cpu->pc() == p.injection->address) p.fireInjection();
  p.takeInterrupt();
  p.sliceEnd = p.cpuTime();
  p.running = true;
  p.choosePath();
  p.cpu->run(1);
  p.running = false;
  p.syncClock();
}

}  // namespace dorbo::sim
