// UART0 driver: 256-byte transmit ring drained by an interrupt, polled receive.
#pragma once
#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"

namespace serial {
constexpr uint32_t Pclk = 15000000;
constexpr unsigned RingSize = 256;
constexpr unsigned FracEntries = 72;

// A received character waits in UART0. Inline, so that a poll of it needs
// no call and no stack.
inline bool charWaiting() { return (chip::read32(lpc::U0LSR) & lpc::U0LSR_RDR) != 0; }
}  // namespace serial

extern "C" {
extern volatile uint8_t V24puffer[serial::RingSize];
extern volatile uint32_t v24sin;
extern volatile uint32_t v24sout;
extern const uint8_t FracTabelle[serial::FracEntries][2];

int V24_Init(int baud);
int V24_Txfree(void);
int V24_CharOut(int c);
void V24_StrOut(const char* s);
void V24_CRLF(void);
int V24_CharAvail(void);
int V24_CharIn(void);
}
