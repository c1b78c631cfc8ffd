/*
 * Follows calls with a probe at the function's entry and, when returns are wanted, one at each
 * return address seen there: entered() pushes a frame and reached() pops it before reporting.
 */
#include "observe/Calls.h"

namespace dorbo::sim::observe {

Calls::Calls(Board& board, uint32_t entry, std::function<void()> onEntry, std::function<void()> onReturn)
    : board_(board), onEntry_(std::move(onEntry)), onReturn_(std::move(onReturn)) {
  entryProbe_ = board_.addProbe(entry, [this] { entered(); });
}

Calls::~Calls() {
  board_.removeProbe(entryProbe_);
  for (const auto& [site, probe] : sites_) board_.removeProbe(probe);
}

void Calls::entered() {
  const uint32_t sp = board_.reg(Reg::SP);
  while (!frames_.empty() && frames_.back().sp <= sp) frames_.pop_back();
  // Without onReturn no frame is pushed, so inside() stays false.
  if (onReturn_) {
    const uint32_t site = board_.reg(Reg::LR) & ~1u;
    frames_.push_back(Frame{site, sp});
    // The call sites of a function are few: each keeps its probe.
    if (!sites_.contains(site)) sites_[site] = board_.addProbe(site, [this, site] { reached(site); });
  }
  if (onEntry_) onEntry_();
}

void Calls::reached(uint32_t site) {
  // Running over the site is no return by itself: with a frame at 0x1000, sp 0x0FC0 there leaves
  // it open.
  if (frames_.empty() || frames_.back().site != site || frames_.back().sp != board_.reg(Reg::SP)) return;
  frames_.pop_back();
  onReturn_();
}

}  // namespace dorbo::sim::observe
