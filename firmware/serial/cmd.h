// Serial command monitor.
#pragma once
#include <stdint.h>

#include "serial/Serial.h"

namespace cmd {
constexpr unsigned LineSize = 64;

// A character that a long display's stop check took from the UART, kept for
// the line editor.
struct HeldChar {
  bool waiting;
  uint8_t c;
};
extern HeldChar held;

// Talk has a character to serve. Inline, so that the idle loop polls it
// without a call.
inline bool inputWaiting() { return held.waiting || serial::charWaiting(); }
}  // namespace cmd

extern "C" {
extern char Kommandozeile[cmd::LineSize];
extern uint32_t kzi;
extern const char* Cpt;

void InitCmd(void);
void Talk(void);
void DoCommand(const char* line);
void DoDisplay(void);
}
