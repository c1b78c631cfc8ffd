#include "chip/SystemControl.h"

#include <string>

#include "chip/Lanes.h"
#include "core/StateFields.h"

namespace dorbo::sim {

namespace {
constexpr uint32_t kPllConBits = SystemControl::kPllEnable | SystemControl::kPllConnect;
constexpr uint32_t kPllCfgBits = SystemControl::kMselMask | SystemControl::kPselMask;
constexpr std::string_view kPllConHolds = "PLLCON bits the register does not have";
constexpr std::string_view kPllCfgHolds = "PLLCFG bits the register does not have";
}  // namespace

SystemControl::SystemControl(Clock& clock, Trace& trace, uint64_t crystalHz)
    : clock_(clock), trace_(trace), crystalHz_(crystalHz) {}

void SystemControl::reset() {
  const Rates before = rates();
  if (lockEvent_) clock_.cancel(*lockEvent_);
  lockEvent_.reset();
  pllConWritten_ = pllCfgWritten_ = pllConActive_ = pllCfgActive_ = 0;
  feedOpened_ = false;
  locked_ = false;
  vpbDiv_ = 0;
  scs_ = 0;
  pcon_ = 0;
  setMemMap(kMemMapExternal);
  notifyIfChanged(before);
}

// The listeners are not told: every block loads the state it derived from
// the clocks as it was.
template <class V>
void SystemControl::fields(V& v) {
  v("PLLCON written", pllConWritten_, bitsIn(kPllConBits, kPllConHolds));
  v("PLLCFG written", pllCfgWritten_, bitsIn(kPllCfgBits, kPllCfgHolds));
  v("PLLCON", pllConActive_, bitsIn(kPllConBits, kPllConHolds));
  v("PLLCFG", pllCfgActive_, bitsIn(kPllCfgBits, kPllCfgHolds));
  v("VPBDIV", vpbDiv_);
  v("SCS", scs_, bitsIn(kScsMask, "SCS bits the register does not have"));
  v("MEMMAP", memMap_, atMost(kMemMapMask, "a MEMMAP value the register does not have"));
  v("PCON", pcon_, bitsIn(kPconIdle, "PCON bits other than idle mode's"));
  v("feed opened", feedOpened_);
  v("locked", locked_);
  v.event("lock", clock_, lockEvent_, [this] { onLock(); });
}

void SystemControl::save(StateWriter& w) const { saveFields(w, *this); }

void SystemControl::load(StateReader& r) {
  loadFields(r, *this);
  loaded(r);
}

void SystemControl::loaded(const StateReader& r) {
  r.require(vpbDiv_ <= kVpbDivMask && vpbDiv_ != kVpbDivReserved, "a VPBDIV value the divider does not take");
  // Enabled, the PLL is locked or on its way there; disabled, neither.
  const bool enabled = pllConActive_ & kPllEnable;
  r.require(!(locked_ && lockEvent_) && enabled == (locked_ || lockEvent_.has_value()),
            "a PLL lock its enable bit and lock time do not give");
}

// Listeners run after the new value is stored, so vectorAliasBase() already answers for it.
// Storing the same value again calls nobody, which also holds for a reset with the external map in
// place.
void SystemControl::setMemMap(uint32_t value) {
  if (value == memMap_) return;
  memMap_ = value;
  for (const auto& cb : memMapListeners_) cb();
}

void SystemControl::onMemMapChange(std::function<void()> cb) { memMapListeners_.push_back(std::move(cb)); }

bool SystemControl::pllLocked() const { return (pllConActive_ & kPllEnable) && locked_; }

bool SystemControl::pllConnected() const { return (pllConActive_ & kPllConnect) && pllLocked(); }

uint64_t SystemControl::cclkHz() const {
  // The multiplier is the field plus one: a 10 MHz crystal with 5 in the MSEL bits gives 60 MHz.
  // The active copy counts here, so an unfed PLLCFG write has no effect on the rate.
  return pllConnected() ? crystalHz_ * ((pllCfgActive_ & kMselMask) + 1) : crystalHz_;
}

uint64_t SystemControl::pclkHz() const {
  constexpr unsigned kDivisorOf[] = {4, 1, 2};
  return cclkHz() / kDivisorOf[vpbDiv_];
}

std::optional<uint32_t> SystemControl::vectorAliasBase() const {
  switch (memMap_) {
    case kMemMapBootLoader:
      return kBootBlock;
    case kMemMapUserRam:
      return kRamBase;
    case kMemMapExternal:
      return kExternalBank0;
    default:
      return std::nullopt;
  }
}

bool SystemControl::fastGpio(unsigned port) const { return port < 2 && (scs_ >> port) & 1; }

void SystemControl::onClockChange(std::function<void()> cb) { listeners_.push_back(std::move(cb)); }

uint32_t SystemControl::pllStat() const {
  uint32_t stat = pllCfgActive_ & (kMselMask | kPselMask);
  if (pllConActive_ & kPllEnable) stat |= kPllStatPlle;
  if (pllConActive_ & kPllConnect) stat |= kPllStatPllc;
  if (pllLocked()) stat |= kPllLock;
  return stat;
}

uint32_t SystemControl::read(uint32_t offset, unsigned size) {
  // Any access between the two feed writes breaks the sequence, as on the VPB.
  feedOpened_ = false;
  const uint32_t reg = lanes::wordOffset(offset);
  uint32_t value = 0;
  switch (reg) {
    case kPllCon:
      value = pllConWritten_;
      break;
    case kPllCfg:
      value = pllCfgWritten_;
      break;
    case kPllStat:
      value = pllStat();
      break;
    case kVpbDiv:
      value = vpbDiv_;
      break;
    case kScs:
      value = scs_;
      break;
    case kMemMap:
      value = memMap_;
      break;
    case kPcon:
      value = pcon_;
      break;
    case kPllFeed:  // write-only
    default:
      trace_.unimplemented(name(), offset, false);
      return 0;
  }
  return lanes::extract(value, offset, size);
}

void SystemControl::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  const uint32_t v = lanes::place(offset, value, size);
  if (reg == kPllFeed) {
    feed(v);
    return;
  }
  feedOpened_ = false;
  const Rates before = rates();
  switch (reg) {
    case kPllCon:
      pllConWritten_ = v & (kPllEnable | kPllConnect);
      break;
    case kPllCfg:
      pllCfgWritten_ = v & (kMselMask | kPselMask);
      break;
    case kVpbDiv:
      if ((v & kVpbDivMask) != kVpbDivReserved) vpbDiv_ = v & kVpbDivMask;
      break;
    case kScs:
      scs_ = v & kScsMask;
      break;
    case kMemMap:
      setMemMap(v & kMemMapMask);
      break;
    case kPcon:
      // Power-down needs an external interrupt to end, which this board has none of.
      if (v & kPconPowerDown) trace_.unimplemented(name(), offset, true);
      if (v & kPconIdle) {
        pcon_ |= kPconIdle;
        if (onIdle) onIdle();
      }
      break;
    default:
      trace_.unimplemented(name(), offset, true);
      return;
  }
  notifyIfChanged(before);
}

void SystemControl::feed(uint32_t value) {
  // A repeated 0xAA keeps the sequence open, so 0xAA, 0xAA, 0x55 is still a valid feed. A 0x55
  // with no 0xAA before it is logged and changes nothing.
  if (value == kFeed1) {
    feedOpened_ = true;
    return;
  }
  const bool valid = feedOpened_ && value == kFeed2;
  feedOpened_ = false;
  if (valid) {
    applyFeed();
  } else {
    trace_.log(TraceCat::Unimpl, "PLL feed sequence broken: PLLCON/PLLCFG not taken over");
  }
}

void SystemControl::applyFeed() {
  const Rates before = rates();
  const bool wasEnabled = pllConActive_ & kPllEnable;
  const bool cfgChanged = pllCfgWritten_ != pllCfgActive_;
  pllConActive_ = pllConWritten_;
  pllCfgActive_ = pllCfgWritten_;
  const bool enabled = pllConActive_ & kPllEnable;
  // The loop has to settle again whenever it is switched on or retuned.
  if (!enabled || !wasEnabled || cfgChanged) {
    // A feed that leaves the PLL enabled with the same PLLCFG skips this, so connecting an already
    // locked PLL in a second feed takes effect at once. A pending lock event is dropped first, so
    // that retuning restarts the full lock time.
    locked_ = false;
    if (lockEvent_) clock_.cancel(*lockEvent_);
    lockEvent_.reset();
    if (enabled) {
      lockEvent_ = clock_.schedule(clock_.now() + kPllLockTime, [this] { onLock(); });
    }
  }
  notifyIfChanged(before);
}

void SystemControl::onLock() {
  lockEvent_.reset();
  const Rates before = rates();
  locked_ = true;
  // A connect fed before the lock takes the core over to the PLL now.
  notifyIfChanged(before);
}

void SystemControl::notifyIfChanged(Rates before) {
  // Compares results, not registers: a feed that enables the PLL without connecting it leaves both
  // rates as they were and stays silent.
  const Rates after = rates();
  if (after == before) return;
  if (trace_.on(TraceCat::Timer)) {
    trace_.log(TraceCat::Timer, "clocks: cclk " + std::to_string(after.cclk) + " Hz, pclk " +
                                    std::to_string(after.pclk) + " Hz");
  }
  for (const auto& cb : listeners_) cb();
}

}  // namespace dorbo::sim
