#include "observe/FirmwareTrace.h"

#include <bit>
#include <cstdio>

#include "board/Image.h"
#include "board/Keypad.h"
#include "chip/Uart.h"
#include "core/Trace.h"
#include "observe/Apps.h"

namespace dorbo::sim::observe {

namespace {

// The firmware's rings: its slots (their count from the symbol's size) and
// the write and read indices. One slot stays free, so a ring is full when the
// write index is one behind the read index.
struct Ring {
  const char* slots;
  const char* writeIndex;
  const char* readIndex;
  unsigned slotBytes;
  unsigned indexBytes;
};
constexpr Ring kEvents{"EventBuffer", "evWZ", "evRZ", 2, 2};
constexpr Ring kKeys{"TastenPuffer", "TastenWrZeig", "TastenRdZeig", 1, 4};
constexpr Ring kTransmit{"V24puffer", "v24sin", "v24sout", 1, 4};

// Where each drops: Add_Event(code) on a full queue; the key buffer's
// enter(mask), which the scanner and TasteEintragen share, on a full buffer;
// the serial driver's put(c), which returns false when it timed out.
constexpr const char* kAddEvent = "Add_Event";
constexpr const char* kEnterKey =
    "_ZN12_GLOBAL__N_15enterEy";                         // (anonymous namespace)::enter(unsigned long long)
constexpr const char* kPut = "_ZN12_GLOBAL__N_13putEh";  // (anonymous namespace)::put(unsigned char)

struct RingState {
  uint32_t slots, write, read;
  bool full() const { return (write + 1) % slots == read; }
  uint32_t waiting() const { return (write + slots - read) % slots; }
};

std::optional<RingState> readRing(Board& board, const Ring& ring) {
  const Symbol* slots = board.symbols().find(ring.slots);
  const auto write = board.symbol(ring.writeIndex), read = board.symbol(ring.readIndex);
  if (!slots || !write || !read || slots->size < ring.slotBytes) return std::nullopt;
  auto index = [&](uint32_t at) -> uint32_t {
    return ring.indexBytes == 2 ? board.read16(at) : board.read32(at);
  };
  return RingState{slots->size / ring.slotBytes, index(*write), index(*read)};
}

bool hasRing(Board& board, const Ring& ring) { return readRing(board, ring).has_value(); }

}  // namespace

FirmwareTrace::FirmwareTrace(Board& board, const Apps& apps) : board_(board), apps_(apps) {
  auto watch = [&](const char* function, const Ring& ring, std::function<void()> onEntry,
                   std::function<void()> onReturn = {}) {
    const auto at = board_.symbol(function);
    if (at && hasRing(board_, ring)) {
      calls_.push_back(std::make_unique<Calls>(board_, *at, std::move(onEntry), std::move(onReturn)));
    }
  };
  watch(kAddEvent, kEvents, [this] { eventPosted(); });
  watch(kEnterKey, kKeys, [this] { keyEntered(); });
  watch(
      kPut, kTransmit,
      [this] {
        putCaller_ = board_.reg(Reg::LR);
        putCharacter_ = static_cast<uint8_t>(board_.reg(Reg::R0));
      },
      [this] { putReturned(); });
  observing_ = !board_.symbols().empty();
  if (observing_) board_.addObserver(this);
}

FirmwareTrace::~FirmwareTrace() {
  if (observing_) board_.removeObserver(this);
}

void FirmwareTrace::log(const std::string& what, uint32_t caller) {
  board_.trace().log(TraceCat::Firmware, board_.now(),
                     what + "; called from " + board_.place(caller & ~1u) + ", " + apps_.context());
}

void FirmwareTrace::eventPosted() {
  const RingState q = *readRing(board_, kEvents);
  if (!q.full()) return;
  const uint32_t code = board_.reg(Reg::R0) & 0xFFFF;  // stored as 16 bits
  log("event " + std::to_string(code) + " dropped: the event queue is full (" + std::to_string(q.waiting()) +
          " waiting)",
      board_.reg(Reg::LR));
}

void FirmwareTrace::keyEntered() {
  const RingState keys = *readRing(board_, kKeys);
  const uint64_t mask = board_.reg(Reg::R0) | static_cast<uint64_t>(board_.reg(1)) << 32;
  if (mask == 0 || !keys.full()) return;
  const unsigned position = static_cast<unsigned>(std::countr_zero(mask));  // the one the firmware enters
  log("key " + Keypad::keyName(position) + " (position " + std::to_string(position) +
          ") dropped: the key buffer is full (" + std::to_string(keys.waiting()) + " waiting)",
      board_.reg(Reg::LR));
}

void FirmwareTrace::putReturned() {
  if (board_.reg(Reg::R0) != 0) return;
  const RingState ring = *readRing(board_, kTransmit);
  char what[96];
  std::snprintf(what, sizeof what, "serial put of 0x%02X timed out: the transmit ring is %s (%u waiting)",
                putCharacter_, ring.full() ? "full" : "no longer full", ring.waiting());
  log(what, putCaller_);
}

void FirmwareTrace::serialOverrun() {
  const uint32_t pc = board_.reg(Reg::PC);
  board_.trace().log(
      TraceCat::Firmware, board_.clock().now(),
      "receive overrun: a character was lost, the receive FIFO was full (nothing read it); at " +
          board_.place(pc) + ", " + apps_.context());
}

}  // namespace dorbo::sim::observe
