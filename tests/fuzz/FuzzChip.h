// The chip as the serial console's fuzz targets see it: UART0 receiving the
// fuzz input, a transmitter that sends at once, and memory that answers every
// read with a byte derived from its address. Writes are checked: the console
// may only raise the UART's software request.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzchip {

// Bytes that UART0 receives, one per read of U0RBR.
void receive(const uint8_t* data, size_t size);
bool inputLeft();
// After the input has run out, a terminal user presses a key every so many
// sent characters, so that a display of the whole address space ends.
constexpr size_t kPatienceChars = 4096;
// Characters sent since the last reset.
size_t sentCount();
void reset();

}  // namespace fuzzchip
