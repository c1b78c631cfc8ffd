// The CPU's watchpoints (Unicorn memory hooks bounded to the watched range,
// added only while they are set), and its breakpoints and probes, which the
// block path looks up at each block start.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "cpu/Cpu.h"

namespace dorbo::sim {

namespace {

// The widest single access of the core (a word; LDM, STM and the ARMv5
// doubleword forms access word by word). Unicorn bounds a memory hook by the
// start of an access, so the hook begins this much less one before the range.
constexpr uint32_t kWidestAccess = 4;
constexpr uint32_t kWidestInstruction = 4;

}  // namespace

struct WatchHooks {
  static void access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* data) {
    const auto& w = *static_cast<const Cpu::Watch*>(data);
    const auto a = static_cast<uint32_t>(address);
    const bool write = type == UC_MEM_WRITE;
    // [a, a + size) meets [w.address, w.address + w.length)
    if (a - w.address >= w.length && w.address - a >= static_cast<uint32_t>(size)) return;
    if (watches(w.access, write)) w.cpu->watchHit(w, a, static_cast<unsigned>(size), write);
  }
  static void rangeProbe(uc_engine*, uint64_t address, uint32_t, void* data) {
    const auto& p = *static_cast<const Cpu::RangeProbe*>(data);
    p.fn(static_cast<uint32_t>(address));
  }
};

void Cpu::watchHit(const Watch& w, uint32_t address, unsigned size, bool write) {
  settlePlainRun();
  quick_ = false;
  if (pending_ == Pending::Watch) return;  // the first access of the instruction is the one reported
  const uint32_t at = pc();
  syncCount(at);
  // Unicorn stops inside the instruction and leaves the pc on it: what it
  // loads has not reached its registers (what it stores is in memory), and
  // the run that goes on makes it again, whole. So it is not counted yet,
  // and that run does not stop at its access a second time.
  const uint64_t before = executed_ - 1;
  if (before == watchResumeAt_) return;
  uncountStarted();
  watchHit_ = WatchHit{w.address, address, size, write, at};
  pending_ = Pending::Watch;
  limit_ = executed_;
  uc_emu_stop(uc_);
}

void Cpu::addWatchpoint(uint32_t address, uint32_t length, Access access) {
  if (length == 0) return;
  auto w = std::make_unique<Watch>(Watch{this, address, length, access, {}});
  const int types =
      (watches(access, false) ? UC_HOOK_MEM_READ : 0) | (watches(access, true) ? UC_HOOK_MEM_WRITE : 0);
  const uint64_t begin = address - std::min(address, kWidestAccess - 1);
  w->hook = engines_.hook(types, reinterpret_cast<void*>(&WatchHooks::access), w.get(), begin,
                          static_cast<uint64_t>(address) + length - 1);
  watches_.push_back(std::move(w));
  // Code translated before the hook would go on loading without it.
  retranslate();
}

void Cpu::removeWatchpoint(uint32_t address, uint32_t length, Access access) {
  const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) {
    return w->address == address && w->length == length && w->access == access;
  });
  if (it == watches_.end()) return;
  engines_.unhook((*it)->hook);
  watches_.erase(it);
  retranslate();  // back to the fast path where no hook is left
}

Cpu::ProbeId Cpu::addProbe(uint32_t address, std::function<void()> fn) {
  address &= ~1u;
  const ProbeId id = nextProbe_++;
  probes_[address].probes.emplace_back(id, std::move(fn));
  sitesChanged();
  return id;
}

Cpu::ProbeId Cpu::addProbeRange(uint32_t begin, uint32_t end, std::function<void(uint32_t address)> fn) {
  begin &= ~1u;
  auto p = std::make_unique<RangeProbe>(RangeProbe{nextProbe_++, begin, end, std::move(fn), {}});
  p->hook =
      engines_.hook(UC_HOOK_CODE, reinterpret_cast<void*>(&WatchHooks::rangeProbe), p.get(), begin, end);
  invalidate(begin, end - begin + kWidestInstruction);
  rangeProbes_.push_back(std::move(p));
  return rangeProbes_.back()->id;
}

void Cpu::removeProbe(ProbeId id) {
  const auto range =
      std::find_if(rangeProbes_.begin(), rangeProbes_.end(), [id](const auto& p) { return p->id == id; });
  if (range != rangeProbes_.end()) {
    engines_.unhook((*range)->hook);
    invalidate((*range)->begin, (*range)->end - (*range)->begin + kWidestInstruction);
    rangeProbes_.erase(range);
    return;
  }
  for (auto it = probes_.begin(); it != probes_.end(); ++it) {
    auto& list = it->second.probes;
    const auto p = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.first == id; });
    if (p == list.end()) continue;
    list.erase(p);
    if (list.empty()) probes_.erase(it);
    sitesChanged();
    return;
  }
}

bool Cpu::hasBreakpointIn(uint32_t from, uint32_t to) const {
  const auto b = breakpoints_.lower_bound(from);
  return b != breakpoints_.end() && *b < to;
}

std::optional<uint32_t> Cpu::firstSiteIn(uint32_t from, uint32_t to) const {
  std::optional<uint32_t> first;
  if (const auto b = breakpoints_.lower_bound(from); b != breakpoints_.end() && *b < to) first = *b;
  if (const auto p = probes_.lower_bound(from); p != probes_.end() && p->first < to)
    first = std::min(first.value_or(p->first), p->first);
  return first;
}

bool Cpu::passSites(uint32_t address, uint32_t bytes) {
  // A run that resumes at a breakpoint passes it once.
  const bool resumed = atRunStart_ && address == runStartPc_ && executed_ == runStart_;
  if (!resumed && breakpoints_.contains(address)) {
    pending_ = Pending::Breakpoint;
    limit_ = executed_;
    stopAtBlock();
    return false;
  }
  // One further in: Unicorn's limit ends this start there, and the next
  // block begins on it.
  if (const auto inside = firstSiteIn(address + 1, address + bytes)) {
    const uint64_t at = countBefore(*inside);
    if (at > executed_ && at < engineLimit_) {
      splitLimit_ = at;
      stopAtBlock();
      return false;
    }
  }
  return true;
}

void Cpu::runProbes(uint32_t address) {
  const std::pair<uint32_t, uint64_t> here{address, executed_};
  if (probedAt_ == here) return;
  probedAt_ = here;
  // A probe may add or remove probes: each one still set when its turn comes runs.
  std::vector<ProbeId> ids;
  if (const auto site = probes_.find(address); site != probes_.end()) {
    for (const auto& [id, fn] : site->second.probes) ids.push_back(id);
  }
  for (const ProbeId id : ids) {
    const auto site = probes_.find(address);
    if (site == probes_.end()) return;
    const auto& list = site->second.probes;
    const auto p = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.first == id; });
    if (p == list.end()) continue;
    const std::function<void()> fn = p->second;  // a copy: the probe may remove itself
    fn();
  }
}

}  // namespace dorbo::sim
