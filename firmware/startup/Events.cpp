// Event queue: one ring of 16-bit codes, filled by the tick interrupt and by
// user-mode code, emptied by the main loop alone.
#include "startup/Events.h"

#include "chip/lpc2220.h"
#include "chip/reg.h"

extern "C" {
uint16_t EventBuffer[ev::QueueSlots];
volatile uint16_t evWZ;
volatile uint16_t evRZ;
}

namespace {

constexpr uint16_t next(uint16_t index) { return static_cast<uint16_t>((index + 1) % ev::QueueSlots); }

// The slots are plain memory and the indices volatile: keep the compiler from
// moving a slot access across the index update that hands it over.
inline void orderSlotAccess() { asm volatile("" ::: "memory"); }

constexpr uint32_t TimerChannel = 1u << lpc::VIC_CH_TIMER0;

// The tick posts too, and a post it made between our read and our advance of
// evWZ would land in the same slot. User mode cannot mask IRQ, so the timer's
// channel is masked at the VIC instead. In the tick itself and in services IRQ
// is already masked; the same code is right there, so no mode test is needed.
// Only the timer posts from interrupt level, so nothing else needs masking.
class TickHeldOff {
 public:
  TickHeldOff() : wasEnabled_((chip::read32(lpc::VICIntEnable) & TimerChannel) != 0) {
    chip::write32(lpc::VICIntEnClr, TimerChannel);
  }
  ~TickHeldOff() {
    if (wasEnabled_) chip::write32(lpc::VICIntEnable, TimerChannel);
  }
  TickHeldOff(const TickHeldOff&) = delete;
  TickHeldOff& operator=(const TickHeldOff&) = delete;

 private:
  bool wasEnabled_;
};

}  // namespace

extern "C" void Event_Init(void) {
  evRZ = 0;
  evWZ = 0;
}

extern "C" int Event_avail(void) { return evWZ != evRZ ? 1 : 0; }

extern "C" uint16_t Get_Event(void) {
  const uint16_t rz = evRZ;
  if (rz == evWZ) return ev::None;
  const uint16_t code = EventBuffer[rz];
  orderSlotAccess();
  evRZ = next(rz);
  return code;
}

namespace {
// The whole post in each of its two entries, so that neither calls the other:
// no frame more on the stack, and the tick's window is one function's code.
[[gnu::always_inline]] inline bool postOne(uint32_t code) {
  TickHeldOff held;
  const uint16_t wz = evWZ;
  const uint16_t after = next(wz);
  if (after == evRZ) return false;  // full: the new event is dropped
  EventBuffer[wz] = static_cast<uint16_t>(code);
  orderSlotAccess();
  evWZ = after;
  return true;
}
}  // namespace

bool ev::post(uint32_t code) { return postOne(code); }

extern "C" void Add_Event(uint32_t code) { postOne(code); }
