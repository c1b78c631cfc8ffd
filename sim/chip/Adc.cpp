#include "chip/Adc.h"

#include "chip/Lanes.h"
#include "core/StateFields.h"

namespace dorbo::sim {

namespace {
constexpr uint32_t kReadFlags = Adc::kDone | Adc::kOverrun;  // cleared by reading the register
constexpr uint32_t kResultBits = Adc::kResultMask | Adc::kDone | Adc::kOverrun;
constexpr std::string_view kNoRunHas = "a conversion sequence no run has";
}  // namespace

Adc::Adc(Clock& clock, Trace& trace, SystemControl& sysctl) : clock_(clock), trace_(trace), sysctl_(sysctl) {
  // A burst goes on at the new conversion rate from the instant pclk changes.
  sysctl_.onClockChange([this] {
    if (running_) restart();
  });
}

void Adc::reset() {
  adcr_ = 0x00000001;
  addr_.fill(0);
  global_ = 0;
  running_ = false;
  folded_ = 0;
}

template <class V>
void Adc::fields(V& v) {
  v("ADCR", adcr_);
  v("inputs", input_, atMost(kMaxValue, "an input beyond the converter's range"));
  v("ADDR", addr_, bitsIn(kResultBits, "ADDR bits the registers do not have"));
  v("ADGDR", global_,
    bitsIn(kResultBits | ((kChannels - 1) << kChnShift), "ADGDR bits the register does not have"));
  v("running", running_);
  v("run rate", runHz_);
  v("run start", runCycle_);
  v("run cycles per conversion", runCyclesPerConv_);
  v("sequence", sequence_);
  v("sequence length", sequenceLength_, atMost(kChannels, kNoRunHas));
  v("folded", folded_);
}

void Adc::save(StateWriter& w) const { saveFields(w, *this); }

void Adc::load(StateReader& r) {
  loadFields(r, *this);
  loaded(r);
}

void Adc::loaded(const StateReader& r) {
  r.require(runCyclesPerConv_ != 0, kNoRunHas);
  for (unsigned i = 0; i < sequenceLength_; ++i) {
    // Selected channels, lowest first.
    r.require(sequence_[i] < kChannels && (i == 0 || sequence_[i] > sequence_[i - 1]), kNoRunHas);
  }
  if (!running_) return;
  // A run goes at pclk with the settings of ADCR, from a moment that has come.
  r.require(sequenceLength_ != 0 && runHz_ == sysctl_.pclkHz() &&
                runCyclesPerConv_ == cyclesPerConversion() && runCycle_ <= cyclesAt(clock_.now(), runHz_),
            "a run other than ADCR and pclk give");
  for (unsigned i = 0; i < sequenceLength_; ++i) {
    r.require((adcr_ >> sequence_[i]) & 1, "a run of a channel ADCR does not select");
  }
}

void Adc::setInput(unsigned ch, uint16_t v) {
  if (ch >= kChannels) return;
  catchUp();
  input_[ch] = v > kMaxValue ? kMaxValue : v;
}

uint64_t Adc::cyclesPerConversion() const {
  const uint64_t clocks = kMaxClocks - ((adcr_ & kClksMask) >> kClksShift);
  return clocks * (((adcr_ & kClkDivMask) >> kClkDivShift) + 1);
}

Time Adc::conversionTime() const { return timeOfCycle(cyclesPerConversion(), sysctl_.pclkHz()); }

bool Adc::bursting() const { return (adcr_ & kBurst) != 0; }

uint32_t Adc::quantised(unsigned ch) const {
  const unsigned dropped = 10 - resultBits();
  return (static_cast<uint32_t>(input_[ch] >> dropped) << dropped) << kResultShift;
}

// `conversions` more results of channel ch have come in since the last fold.
void Adc::fold(unsigned ch, uint64_t conversions) {
  if (conversions == 0) return;
  uint32_t& reg = addr_[ch];
  // A result that nobody read before the next one overwrote it is an overrun.
  const bool overrun = (reg & kDone) || conversions > 1;
  reg = quantised(ch) | kDone | (overrun ? kOverrun : 0);
}

void Adc::catchUp() {
  if (!running_) return;
  const uint64_t elapsed = cyclesAt(clock_.now(), runHz_) - runCycle_;
  uint64_t done = elapsed / runCyclesPerConv_;
  if (!bursting() && done > 1) done = 1;
  if (done <= folded_) return;

  const uint64_t k = sequenceLength_;
  // Conversion j of the run is of sequence_[j mod k]; count those of slot i before n.
  auto countBefore = [k](uint64_t n, uint64_t i) { return n > i ? (n - i - 1) / k + 1 : 0; };
  for (unsigned i = 0; i < sequenceLength_; ++i) {
    fold(sequence_[i], countBefore(done, i) - countBefore(folded_, i));
  }
  const unsigned last = sequence_[(done - 1) % k];
  const bool globalOverrun = (global_ & kDone) || done - folded_ > 1;
  global_ = quantised(last) | (last << kChnShift) | kDone | (globalOverrun ? kOverrun : 0);
  folded_ = done;
  if (!bursting()) running_ = false;  // the software-started conversion is over
}

void Adc::restart() {
  catchUp();
  running_ = false;
  folded_ = 0;
  if (!(adcr_ & kPdn)) return;
  const uint32_t start = adcr_ & kStartMask;
  if (bursting() ? start != 0 : start != kStartNow) {
    // Starts on an edge of a pin or a timer match are not modelled; a burst
    // with START not 000 does not start on the chip either.
    if (start != 0) trace_.unimplemented(name(), kAdcr, true);
    return;
  }
  sequenceLength_ = 0;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    if ((adcr_ >> ch) & 1) sequence_[sequenceLength_++] = ch;
    // A software start converts the lowest selected channel only.
    if (!bursting() && sequenceLength_ == 1) break;
  }
  if (sequenceLength_ == 0) return;
  running_ = true;
  runHz_ = sysctl_.pclkHz();
  runCycle_ = cyclesAt(clock_.now(), runHz_);
  runCyclesPerConv_ = cyclesPerConversion();
}

uint32_t Adc::read(uint32_t offset, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  uint32_t value = 0;
  if (reg >= kAddr0 && reg < kAddr0 + 4 * kChannels) {
    catchUp();
    uint32_t& addr = addr_[(reg - kAddr0) / 4];
    value = addr;
    addr &= ~kReadFlags;
  } else {
    switch (reg) {
      case kAdcr:
        value = adcr_;
        break;
      case kAdgdr:
        catchUp();
        value = global_;
        global_ &= ~kReadFlags;
        break;
      case kAdstat: {
        catchUp();
        for (unsigned ch = 0; ch < kChannels; ++ch) {
          if (addr_[ch] & kDone) value |= 1u << ch;
          if (addr_[ch] & kOverrun) value |= 1u << (kStatOverrunShift + ch);
        }
        // ADINTEN keeps its reset value: only the global DONE interrupts.
        if (global_ & kDone) value |= kStatAdint;
        break;
      }
      case kAdinten:  // the ADC interrupt is not modelled
      default:
        trace_.unimplemented(name(), offset, false);
        return 0;
    }
  }
  return lanes::extract(value, offset, size);
}

void Adc::write(uint32_t offset, uint32_t value, unsigned size) {
  if (lanes::wordOffset(offset) != kAdcr) {
    trace_.unimplemented(name(), offset, true);
    return;
  }
  catchUp();
  adcr_ = lanes::merge(adcr_, offset, value, size);
  restart();
}

}  // namespace dorbo::sim
