// Serial command monitor.
#pragma once
#include <stdint.h>

namespace cmd {
constexpr unsigned LineSize = 64;
}

extern "C" {
extern char Kommandozeile[cmd::LineSize];
extern uint32_t kzi;
extern const char* Cpt;

void InitCmd(void);
void Talk(void);
void DoCommand(const char* line);
void DoDisplay(void);
}
