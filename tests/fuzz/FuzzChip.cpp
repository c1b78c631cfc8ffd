/*
 * Plays the UART behind the register hooks: reads of U0RBR consume the fuzz input and later a stop
 * key, and the software interrupt request empties the transmit ring at once. The count of sent
 * characters links both directions. State outlives a run, so reset must come before receive.
 */
#include "FuzzChip.h"

#include <cstdio>
#include <cstdlib>

#include "chip/lpc2220.h"
#include "serial/Serial.h"

namespace {

const uint8_t* input = nullptr;
size_t inputSize = 0;
size_t inputAt = 0;
size_t sent = 0;
size_t sentAtLastKey = 0;

constexpr uint8_t kStopKey = 'q';

bool keyWaiting() {
  if (inputAt < inputSize) return true;
  // Counted from the last stop key, not the last input byte: if 5000 characters went out during
  // the input, a key waits as soon as it ends.
  return sent - sentAtLastKey >= fuzzchip::kPatienceChars;
}

uint8_t takeKey() {
  if (inputAt < inputSize) return input[inputAt++];
  sentAtLastKey = sent;
  return kStopKey;
}

// What Uart0TxService would do with an infinitely fast line.
void drainRing() {
  while (v24sin != v24sout) {
    ++sent;
    v24sout = (v24sout + 1) % serial::RingSize;
  }
}

[[noreturn]] void fault(const char* what, uint32_t addr) {
  std::fprintf(stderr, "fuzz: %s at 0x%08X\n", what, addr);
  std::abort();
}

}  // namespace

namespace fuzzchip {

void receive(const uint8_t* data, size_t size) {
  // Not copied: the bytes must stay valid while the console reads.
  input = data;
  inputSize = size;
  inputAt = 0;
}
bool inputLeft() { return inputAt < inputSize; }
size_t sentCount() { return sent; }
void reset() {
  input = nullptr;
  inputSize = inputAt = sent = sentAtLastKey = 0;
  v24sin = 0;
  v24sout = 0;
}

}  // namespace fuzzchip

extern "C" uint32_t dorbo_host_read(uint32_t addr, unsigned size) {
  if (addr == lpc::U0LSR) return lpc::U0LSR_THRE | (keyWaiting() ? lpc::U0LSR_RDR : 0u);
  if (addr == lpc::U0RBR) return keyWaiting() ? takeKey() : 0u;
  if (size != 1 && size != 2 && size != 4) fault("read of odd size", addr);
  // The size check keeps the shift at 24, 16 or 0; size 0 would shift by 32, which is undefined.
  return (addr * 2654435761u) >> (32 - 8 * size);
}

extern "C" void dorbo_host_write(uint32_t addr, uint32_t value, unsigned) {
  if (addr == lpc::VICSoftInt && value == (1u << lpc::VIC_CH_UART0)) {
    drainRing();
    return;
  }
  fault("unexpected register write", addr);
}

// The rest of the firmware, as far as the console calls it.
extern "C" void Uart0TxService(void) {}
extern "C" void LichtEin(void) {}
extern "C" void LichtAus(void) {}
