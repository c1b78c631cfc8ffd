#include "chip/Timer.h"

#include <algorithm>
#include <limits>

#include "chip/Lanes.h"
#include "core/StateFields.h"

namespace dorbo::sim {

namespace {
constexpr uint64_t kTcSpan = uint64_t{1} << 32;  // TC wraps from 0xFFFFFFFF to 0
constexpr uint32_t kMatchFlags = (1u << Timer::kMatches) - 1;
constexpr std::string_view kControlBits = "TCR or MCR bits the registers do not have";
}  // namespace

Timer::Timer(Clock& clock, Trace& trace, SystemControl& sysctl, IrqSink& irq, std::string_view name,
             unsigned channel)
    : clock_(clock), trace_(trace), sysctl_(sysctl), irq_(irq), channel_(channel), name_(name) {
  baseHz_ = sysctl_.pclkHz();
  // The count so far was made at the old rate; from this instant on it goes
  // at the new one.
  sysctl_.onClockChange([this] {
    rebase();
    reschedule();
  });
}

void Timer::reset() {
  if (event_) clock_.cancel(*event_);
  event_.reset();
  eventAt_.reset();
  ir_ = tcr_ = pr_ = mcr_ = 0;
  mr_.fill(0);
  zeroPending_ = false;
  rebaseTo({0, 0});
  updateIrq();
}

template <class V>
void Timer::fields(V& v) {
  v("IR", ir_, bitsIn(kMatchFlags, "IR bits other than the match flags"));
  v("TCR", tcr_, bitsIn(kTcrMask, kControlBits));
  v("PR", pr_);
  v("MCR", mcr_, bitsIn(kMcrMask, kControlBits));
  v("MR", mr_);
  v("base TC", base_.tc);
  v("base PC", base_.pc);
  v("base rate", baseHz_);
  v("base cycle", baseCycle_);
  v("zero pending", zeroPending_);
  v.event("match", clock_, event_, [this] { onEvent(); });
}

void Timer::save(StateWriter& w) const { saveFields(w, *this); }

void Timer::load(StateReader& r) {
  loadFields(r, *this);
  loaded(r);
}

void Timer::loaded(const StateReader& r) {
  eventAt_.reset();
  if (event_) eventAt_ = clock_.timeOf(*event_);
  r.require(base_.pc <= pr_, "a prescale count past PR");
  // It counts at pclk from a moment that has come.
  r.require(baseHz_ == sysctl_.pclkHz() && baseCycle_ <= cyclesAt(clock_.now(), baseHz_),
            "a count base other than pclk gives");
  r.require(eventAt_ == dueTime(), "a match event its count and settings do not give");
}

uint64_t Timer::stepsSinceBase() const {
  if (!running()) return 0;
  const uint64_t elapsed = cyclesAt(clock_.now(), baseHz_) - baseCycle_;
  return (base_.pc + elapsed) / cyclesPerStep();
}

Timer::Count Timer::now() const {
  if (!running()) return base_;
  const uint64_t elapsed = cyclesAt(clock_.now(), baseHz_) - baseCycle_;
  // The prescale count at the base is carried in: with PR 9, a base PC of 4 and 27 cycles elapsed,
  // the total is 31, which makes 3 steps and leaves PC at 1.
  const uint64_t total = base_.pc + elapsed;
  const uint64_t steps = total / cyclesPerStep();
  const auto pc = static_cast<uint32_t>(total % cyclesPerStep());
  if (steps == 0) return {base_.tc, pc};
  // After a reset on match the first step goes to 0 instead of MR + 1.
  if (zeroPending_) return {static_cast<uint32_t>(steps - 1), pc};
  // The cast drops the upper bits, so TC wraps: 0xFFFFFFFF plus 2 steps reads 1.
  return {static_cast<uint32_t>(base_.tc + steps), pc};
}

void Timer::rebase() {
  // Asked before the base moves, as the answer is 0 right after it. If no step has passed, the
  // pending return to 0 must survive the re-base; if one has, now() has already accounted for it.
  const bool stepped = stepsSinceBase() > 0;
  const Count c = now();
  if (stepped) zeroPending_ = false;
  rebaseTo(c);
}

void Timer::rebaseTo(Count c) {
  base_ = c;
  baseHz_ = sysctl_.pclkHz();
  baseCycle_ = cyclesAt(clock_.now(), baseHz_);
}

uint64_t Timer::stepsUntilTc(uint32_t value) const {
  // At least one step: a match is TC becoming the value, not being it.
  return ((uint64_t{value} - base_.tc - 1) & (kTcSpan - 1)) + 1;
}

void Timer::reschedule() {
  if (event_) clock_.cancel(*event_);
  event_.reset();
  eventAt_ = dueTime();
  if (eventAt_) event_ = clock_.schedule(*eventAt_, [this] { onEvent(); });
}

std::optional<Time> Timer::dueTime() const {
  if (!running()) return std::nullopt;
  std::optional<uint64_t> steps;
  if (zeroPending_) {
    steps = 1;
  } else {
    for (unsigned n = 0; n < kMatches; ++n) {
      if (matchControl(n) == 0) continue;
      const uint64_t k = stepsUntilTc(mr_[n]);
      if (!steps || k < *steps) steps = k;
    }
  }
  if (!steps) return std::nullopt;

  const unsigned __int128 cycle =
      static_cast<unsigned __int128>(*steps) * cyclesPerStep() - base_.pc + baseCycle_;
  const unsigned __int128 ps = (cycle * kPsPerSecond + baseHz_ - 1) / baseHz_;
  // Beyond the reach of the virtual clock (about 213 days): never happens in a run.
  if (ps > std::numeric_limits<Time>::max()) return std::nullopt;
  return static_cast<Time>(ps);
}

void Timer::onEvent() {
  event_.reset();
  eventAt_.reset();
  const Count c = now();
  // Cleared only after now() has used it, and before match() may set it again for the count just
  // reached.
  zeroPending_ = false;
  rebaseTo(c);
  match(c.tc);
  updateIrq();
  reschedule();
}

// Registers holding the same value all act on one match. The count comes in as a copy, so clearing
// base_ for one register does not spoil the comparison for the next.
void Timer::match(uint32_t tc) {
  for (unsigned n = 0; n < kMatches; ++n) {
    const uint32_t control = matchControl(n);
    if (control == 0 || mr_[n] != tc) continue;
    if (trace_.on(TraceCat::Timer)) {
      trace_.log(TraceCat::Timer, name_ + " match MR" + std::to_string(n) + " at TC " + std::to_string(tc));
    }
    if (control & kMcrInterrupt) ir_ |= 1u << n;
    if (control & kMcrStop) {
      // Stopped on the match; with reset as well it stops at 0 (a one-shot).
      tcr_ &= ~kTcrEnable;
      if (control & kMcrReset) base_ = {0, 0};
    } else if (control & kMcrReset) {
      zeroPending_ = true;
    }
  }
}

void Timer::updateIrq() { irq_.setLevel(channel_, ir_ != 0); }

uint32_t Timer::read(uint32_t offset, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  uint32_t value = 0;
  if (reg >= kMr0 && reg < kMr0 + 4 * kMatches) {
    value = mr_[(reg - kMr0) / 4];
  } else {
    switch (reg) {
      case kIr:
        value = ir_;
        break;
      case kTcr:
        value = tcr_;
        break;
      case kTc:
        value = tc();
        break;
      case kPr:
        value = pr_;
        break;
      case kPc:
        value = pc();
        break;
      case kMcr:
        value = mcr_;
        break;
      default:
        trace_.unimplemented(name(), offset, false);
        return 0;
    }
  }
  return lanes::extract(value, offset, size);
}

void Timer::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  if (reg >= kMr0 && reg < kMr0 + 4 * kMatches) {
    uint32_t& mr = mr_[(reg - kMr0) / 4];
    mr = lanes::merge(mr, offset, value, size);
    // Counted from now: a value the count passed since the last base is not a match.
    rebase();
    reschedule();
    return;
  }
  switch (reg) {
    case kIr:
      // Writing a 1 clears the flag: 0x05 clears the MR0 and MR2 flags and leaves the others.
      ir_ &= ~lanes::place(offset, value, size);
      updateIrq();
      return;
    case kTcr:
      // When the timer is being started this moves the base cycle to now, so the time it stood
      // still is not counted.
      rebase();
      tcr_ = lanes::merge(tcr_, offset, value, size) & kTcrMask;
      if (tcr_ & kTcrReset) {
        zeroPending_ = false;
        // While the reset bit stays set running() is false, so the count stays at 0 until a later
        // write clears the bit.
        base_ = {0, 0};
      }
      break;
    case kTc:
      rebase();
      base_.tc = lanes::merge(base_.tc, offset, value, size);
      zeroPending_ = false;
      break;
    case kPr:
      rebase();
      pr_ = lanes::merge(pr_, offset, value, size);
      // A prescale count already past the new limit ends at the next step.
      if (base_.pc > pr_) base_.pc = pr_;
      break;
    case kPc:
      rebase();
      base_.pc = lanes::merge(base_.pc, offset, value, size);
      if (base_.pc > pr_) base_.pc = pr_;
      break;
    case kMcr:
      rebase();
      mcr_ = lanes::merge(mcr_, offset, value, size) & kMcrMask;
      break;
    default:
      trace_.unimplemented(name(), offset, true);
      return;
  }
  // A change of enable, count, prescaler or actions can move the next match, so the old event is
  // replaced.
  reschedule();
}

ReadEffect Timer::readEffect(uint32_t offset, uint32_t, Time now) const {
  if (!running() || (offset != kTc && offset != kPc)) return kPureRead;
  const uint64_t pclk = sysctl_.pclkHz();
  const uint64_t edge = cyclesAt(now, pclk);
  const uint32_t count = pc();
  const uint64_t steps = offset == kTc ? pr_ - std::min(pr_, count) : 0;
  return ReadEffect{true, timeOfCycle(edge + steps, pclk)};
}

}  // namespace dorbo::sim
