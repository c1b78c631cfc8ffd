#include "chip/Uart.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "chip/Lanes.h"
#include "core/StateFields.h"

namespace dorbo::sim {

namespace {
constexpr unsigned kOversampling = 16;  // baud generator clocks per bit
constexpr unsigned kTriggerLevels[] = {1, 4, 8, 14};
constexpr uint32_t kFdrDivAddMask = 0x0F;
constexpr unsigned kFdrMulShift = 4;
constexpr uint32_t kFcrBits = Uart::kFcrEnable | (3u << Uart::kFcrTriggerShift);
constexpr std::string_view kControlBits = "IER, FCR or TER bits the registers do not have";
constexpr std::string_view kOverFull = "more than a FIFO holds";
}  // namespace

Uart::Uart(Clock& clock, Trace& trace, SystemControl& sysctl, IrqSink& irq, std::string_view name,
           unsigned channel)
    : clock_(clock), trace_(trace), sysctl_(sysctl), irq_(irq), channel_(channel), name_(name) {}

// Leaves the handle empty whether or not an event was pending, so callers need not check.
void Uart::cancel(std::optional<Clock::EventId>& event) {
  if (event) clock_.cancel(*event);
  event.reset();
}

void Uart::reset() {
  // The events go before the data they work on: a shiftDone() left over would read shifting_ after
  // it was emptied.
  cancel(txEvent_);
  cancel(threEvent_);
  cancel(rxEvent_);
  cancel(timeoutEvent_);
  dll_ = 1;
  dlm_ = 0;
  ier_ = lcr_ = fcr_ = scr_ = 0;
  fdr_ = kFdrReset;
  ter_ = kTerTxen;
  txFifo_.clear();
  shifting_.reset();
  threPending_ = twoSinceThre_ = false;
  rxFifo_.clear();
  rxLine_.clear();
  rxDropped_ = 0;
  timeoutPending_ = overrun_ = false;
  updateIrq();
}

template <class V>
void Uart::fields(V& v) {
  v("DLL", dll_);
  v("DLM", dlm_);
  v("IER", ier_, bitsIn(kIerMask, kControlBits));
  v("LCR", lcr_);
  v("FCR", fcr_, bitsIn(kFcrBits, kControlBits));
  v("SCR", scr_);
  v("FDR", fdr_);
  v("TER", ter_, bitsIn(kTerTxen, kControlBits));
  v("TX FIFO", txFifo_, atMost(kFifoSize, kOverFull));
  v("shifting", shifting_);
  v("THRE pending", threPending_);
  v("two since THRE", twoSinceThre_);
  v("RX FIFO", rxFifo_, atMost(kFifoSize, kOverFull));
  v("RX line", rxLine_, atMost(kRxLineLimit, "more bytes waiting for the line than it takes"));
  v("timeout pending", timeoutPending_);
  v("overrun", overrun_);
  v.event("shift done", clock_, txEvent_, [this] { shiftDone(); });
  v.event("THRE", clock_, threEvent_, [this] { threRaised(); });
  v.event("RX arrival", clock_, rxEvent_, [this] { rxArrived(); });
  v.event("RX timeout", clock_, timeoutEvent_, [this] { timedOut(); });
}

void Uart::save(StateWriter& w) const { saveFields(w, *this); }

void Uart::load(StateReader& r) {
  loadFields(r, *this);
  loaded(r);
}

void Uart::loaded(const StateReader& r) {
  // Each event is there exactly while what it ends is under way.
  r.require(txEvent_.has_value() == shifting_.has_value(),
            "a character shifting out without its end, or the reverse");
  r.require(rxEvent_.has_value() == !rxLine_.empty(),
            "bytes on the line without their arrival, or the reverse");
  r.require(!timeoutEvent_ || (!rxFifo_.empty() && !timeoutPending_),
            "a receive time-out with nothing to time");
  r.require(!(threEvent_ || threPending_) || (txFifo_.empty() && !(threEvent_ && threPending_)),
            "a THRE interrupt with characters in the transmit FIFO");
}

// --- baud rate and line timing -------------------------------------------

uint32_t Uart::divisor() const {
  const uint32_t dl = dll_ | (uint32_t{dlm_} << 8);
  // A divisor of 0 is taken as 1, which keeps lineBaud() from dividing by zero and characters from
  // taking no time.
  return dl ? dl : 1;
}

// MULVAL 0 is not a valid setting; it is taken as 1 (no fractional part).
unsigned Uart::mulVal() const {
  const unsigned mul = fdr_ >> kFdrMulShift;
  return mul ? mul : 1;
}
unsigned Uart::divAddVal() const { return (fdr_ >> kFdrMulShift) ? fdr_ & kFdrDivAddMask : 0; }

// One bit lasts 16 x DL x (1 + DIVADDVAL / MULVAL) pclk cycles.
Time Uart::halfBitsTime(unsigned halfBits) const {
  // Half bits allow for one and a half stop bits, hence the 2 in the denominator. With pclk at 2.5
  // MHz, divisor 1 and no fraction, two half bits last 16 cycles, or 6.4 microseconds. The
  // products are formed in 128 bits because the picosecond factor could overflow 64.
  const unsigned __int128 num = static_cast<unsigned __int128>(halfBits) * kOversampling * divisor() *
                                (mulVal() + divAddVal()) * kPsPerSecond;
  const unsigned __int128 den = static_cast<unsigned __int128>(2) * mulVal() * sysctl_.pclkHz();
  return static_cast<Time>((num + den - 1) / den);
}

unsigned Uart::characterHalfBits() const {
  const unsigned dataBits = 5 + (lcr_ & kLcrWordLengthMask);
  const unsigned parity = (lcr_ & kLcrParity) ? 1 : 0;
  // Two stop bits, or one and a half with 5-bit characters.
  const unsigned stopHalves = (lcr_ & kLcrTwoStopBits) ? (dataBits == 5 ? 3 : 4) : 2;
  // The 1 is the start bit. Eight data bits, no parity and one stop bit make 2 x 9 + 2 = 20 half
  // bits; five data bits with the two-stop setting make 2 x 6 + 3 = 15.
  return 2 * (1 + dataBits + parity) + stopHalves;
}

Time Uart::characterTime() const { return halfBitsTime(characterHalfBits()); }

uint32_t Uart::lineBaud() const {
  const uint64_t den = uint64_t{kOversampling} * divisor() * (mulVal() + divAddVal());
  // Half the denominator is added to round to the nearest: 15 MHz with divisor 97 and no fraction
  // is 9664.95, reported as 9665.
  return static_cast<uint32_t>((sysctl_.pclkHz() * mulVal() + den / 2) / den);
}

unsigned Uart::rxTriggerLevel() const { return kTriggerLevels[fcr_ >> kFcrTriggerShift]; }

// --- transmitter -----------------------------------------------------------

void Uart::writeThr(uint8_t byte) {
  // Writing THR withdraws the interrupt, both one already raised and one still waiting out its
  // delay, and does so even if the character is then dropped.
  threPending_ = false;
  cancel(threEvent_);
  if (txFifo_.size() >= fifoCapacity()) {
    trace_.log(TraceCat::Uart, name_ + " transmit FIFO full: character dropped");
    updateIrq();
    return;
  }
  txFifo_.push_back(byte);
  // Checked before startShift() takes a character out. Into an idle transmitter the first byte
  // leaves at once and the second waits alone; only a third written during that time brings the
  // queue to two.
  if (txFifo_.size() >= 2) twoSinceThre_ = true;
  startShift();
  updateIrq();
}

void Uart::startShift() {
  // Callers need not know whether sending is possible: a busy shifter, an empty queue or a
  // disabled transmitter makes this do nothing, and shiftDone() or a TER write tries again.
  if (shifting_ || txFifo_.empty() || !(ter_ & kTerTxen)) return;
  shifting_ = txFifo_.front();
  txFifo_.pop_front();
  // The duration is fixed here, so a change of divisor or format during a character applies from
  // the next one.
  txEvent_ = clock_.schedule(clock_.now() + characterTime(), [this] { shiftDone(); });
  if (txFifo_.empty()) thrEmptied();
}

// THRE has just become 1. Unless THR held two characters at once since the
// last time, the interrupt waits one character time less the stop bit, so
// that a lone character written into an idle transmitter does not interrupt
// at once.
void Uart::thrEmptied() {
  const bool delayed = !twoSinceThre_;
  twoSinceThre_ = false;
  cancel(threEvent_);
  if (!delayed) {
    threPending_ = true;
    updateIrq();
    return;
  }
  // With 20 half bits per character the interrupt comes after 18, that is 9 bit times, one bit
  // before shiftDone() is due.
  threEvent_ =
      clock_.schedule(clock_.now() + halfBitsTime(characterHalfBits() - 2), [this] { threRaised(); });
}

void Uart::threRaised() {
  threEvent_.reset();
  threPending_ = true;
  updateIrq();
}

void Uart::shiftDone() {
  txEvent_.reset();
  const uint8_t byte = *shifting_;
  // Emptied before onTransmit runs and before startShift(), which would otherwise take the shifter
  // for busy and never send the next character. The byte was copied out first for that reason.
  shifting_.reset();
  if (trace_.on(TraceCat::Uart)) {
    char line[48];
    std::snprintf(line, sizeof line, "%s TXD 0x%02X", name_.c_str(), byte);
    trace_.log(TraceCat::Uart, line);
  }
  if (onTransmit) onTransmit(byte);
  startShift();
}

// --- receiver --------------------------------------------------------------

void Uart::receive(std::span<const uint8_t> bytes) {
  // The min keeps the unsigned subtraction from wrapping if the line already holds more than the
  // limit. When space is short the front of the new bytes is kept and the tail is dropped.
  const size_t room = kRxLineLimit - std::min(rxLine_.size(), kRxLineLimit);
  if (bytes.size() > room) {
    const size_t dropped = bytes.size() - room;
    rxDropped_ += dropped;
    if (trace_.on(TraceCat::Uart)) {
      trace_.log(TraceCat::Uart, name_ + " receive line full: " + std::to_string(dropped) +
                                     " bytes dropped (" + std::to_string(rxDropped_) + " in all)");
    }
    bytes = bytes.first(room);
  }
  rxLine_.insert(rxLine_.end(), bytes.begin(), bytes.end());
  // An arrival already pending will chain to the new bytes by itself; a second event would deliver
  // them at twice the line rate.
  if (!rxEvent_) scheduleRx();
}

void Uart::scheduleRx() {
  if (rxLine_.empty()) return;
  rxEvent_ = clock_.schedule(clock_.now() + characterTime(), [this] { rxArrived(); });
}

void Uart::rxArrived() {
  rxEvent_.reset();
  const uint8_t byte = rxLine_.front();
  rxLine_.pop_front();
  // Bytes arrive at line speed whether or not software keeps up, so a full FIFO costs this
  // character but not the rest of the line.
  if (rxFifo_.size() < fifoCapacity()) {
    rxFifo_.push_back(byte);
  } else {
    // The FIFO keeps what it has; the character in the shift register is lost.
    overrun_ = true;
    trace_.log(TraceCat::Uart, name_ + " receive overrun: character lost");
    if (onOverrun) onOverrun();
  }
  restartTimeout();
  updateIrq();
  scheduleRx();
}

void Uart::restartTimeout() {
  // Each arrival, and each read that takes a byte, starts the wait afresh. With the FIFO empty
  // nothing is scheduled, as there is no character left to report.
  cancel(timeoutEvent_);
  timeoutPending_ = false;
  if (rxFifo_.empty()) return;
  timeoutEvent_ =
      clock_.schedule(clock_.now() + kTimeoutCharacters * characterTime(), [this] { timedOut(); });
}

void Uart::timedOut() {
  timeoutEvent_.reset();
  timeoutPending_ = true;
  updateIrq();
}

uint8_t Uart::readRbr() {
  // An empty read returns before the time-out is touched.
  if (rxFifo_.empty()) return 0;
  const uint8_t byte = rxFifo_.front();
  rxFifo_.pop_front();
  restartTimeout();
  updateIrq();
  return byte;
}

// --- status and interrupts ---------------------------------------------------

uint32_t Uart::lsr() const {
  uint32_t v = 0;
  if (!rxFifo_.empty()) v |= kLsrRdr;
  if (overrun_) v |= kLsrOe;
  if (txFifo_.empty()) v |= kLsrThre;
  // While a lone character is being shifted out THRE is already 1 but TEMT still 0; TEMT follows
  // when the shifter is empty too.
  if (txFifo_.empty() && !shifting_) v |= kLsrTemt;
  return v;
}

// In the 16C550 order: line status, received data, character time-out, THRE.
uint32_t Uart::pendingInterrupt() const {
  if ((ier_ & kIerRls) && overrun_) return kIirRls;
  // With a trigger level of 8, three waiting bytes raise nothing here; they are reported by the
  // time-out below once the line has gone quiet.
  if ((ier_ & kIerRbr) && rxFifo_.size() >= rxTriggerLevel()) return kIirRda;
  if ((ier_ & kIerRbr) && timeoutPending_ && !rxFifo_.empty()) return kIirCti;
  if ((ier_ & kIerThre) && threPending_) return kIirThre;
  return kIirNone;
}

void Uart::updateIrq() { irq_.setLevel(channel_, pendingInterrupt() != kIirNone); }

uint32_t Uart::readIir() {
  const uint32_t id = pendingInterrupt();
  // Only the THRE interrupt is acknowledged by this read. If a source of higher priority is
  // reported instead, threPending_ stays set and shows up in a later read.
  if (id == kIirThre) {
    threPending_ = false;
    updateIrq();
  }
  return id | (fifosOn() ? kIirFifosOn : 0);
}

// --- registers ---------------------------------------------------------------

uint32_t Uart::read(uint32_t offset, unsigned size) {
  const uint32_t reg = lanes::wordOffset(offset);
  const bool dlab = lcr_ & kLcrDlab;
  uint32_t value = 0;
  switch (reg) {
    case kRbrThrDll:
      // The choice must come before the call, as readRbr() removes a character; reading the
      // divisor latch must not consume received data.
      value = dlab ? dll_ : readRbr();
      break;
    case kIerDlm:
      value = dlab ? dlm_ : ier_;
      break;
    case kIirFcr:
      value = readIir();
      break;
    case kLcr:
      value = lcr_;
      break;
    case kLsr:
      value = lsr();
      // The value was taken above, so this read still reports the overrun that it clears.
      overrun_ = false;  // reading LSR clears the error bits
      updateIrq();
      break;
    case kScr:
      value = scr_;
      break;
    case kFdr:
      value = fdr_;
      break;
    case kTer:
      value = ter_;
      break;
    default:
      trace_.unimplemented(name(), offset, false);
      return 0;
  }
  return lanes::extract(value, offset, size);
}

void Uart::write(uint32_t offset, uint32_t value, unsigned /*size*/) {
  const uint32_t reg = lanes::wordOffset(offset);
  // Every register is a byte wide; a write to another lane reaches nothing.
  if (lanes::shift(offset) != 0) {
    trace_.unimplemented(name(), offset, true);
    return;
  }
  const auto byte = static_cast<uint8_t>(value);
  const bool dlab = lcr_ & kLcrDlab;
  switch (reg) {
    case kRbrThrDll:
      if (dlab) {
        dll_ = byte;
      } else {
        writeThr(byte);
      }
      break;
    case kIerDlm:
      if (dlab) {
        dlm_ = byte;
      } else {
        if (byte & ~kIerMask) trace_.unimplemented(name(), offset, true);  // auto-baud interrupts
        ier_ = byte & kIerMask;
        // Enabling THRE while threPending_ is already set raises the interrupt at once.
        updateIrq();
      }
      break;
    case kIirFcr:
      // The two FIFO reset bits act once and are not kept.
      fcr_ = byte & (kFcrEnable | (3u << kFcrTriggerShift));
      if (byte & kFcrRxReset) {
        rxFifo_.clear();
        restartTimeout();
      }
      // With the queue already empty THRE is 1 and does not change, so no new interrupt is
      // started. The character in the shifter is not touched and still goes out.
      if ((byte & kFcrTxReset) && !txFifo_.empty()) {
        txFifo_.clear();
        thrEmptied();
      }
      updateIrq();
      break;
    case kLcr:
      lcr_ = byte;
      break;
    case kScr:
      scr_ = byte;
      break;
    case kFdr:
      fdr_ = byte;
      break;
    case kTer:
      // Clearing the enable bit lets the current character finish and holds back the queue;
      // setting it again starts the first waiting character.
      ter_ = byte & kTerTxen;
      startShift();
      break;
    default:
      trace_.unimplemented(name(), offset, true);
      return;
  }
}

}  // namespace dorbo::sim
