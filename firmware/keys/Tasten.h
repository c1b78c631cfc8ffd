// Keypad: matrix scan in the tick, debounce, auto-repeat, key buffer.
#pragma once
#include <stdint.h>

namespace keys {
constexpr unsigned Positions = 42;
constexpr unsigned BufferSlots = 8;
// All stay below 42, so DispatchEvent hands their key events to the root's OnKey, not OnEvent:
// code 13 arrives as 256 + 13 = 269.
constexpr uint8_t CodeOk = 13, CodeLeft = 17, CodeRight = 18, CodeUp = 19, CodeDown = 20, CodeBack = 27;
}  // namespace keys

extern "C" {
extern const uint8_t Tastencodes[keys::Positions];
extern volatile uint8_t TastenPuffer[keys::BufferSlots];
extern volatile uint32_t TastenWrZeig;
extern volatile uint32_t TastenRdZeig;
extern volatile uint32_t PrellCounter;
extern volatile uint32_t RepCounter;

void Tasten_Init(void);
void Tasten_Bonze(void);
// Needs 64 bits, since 42 positions at one bit each overflow a 32-bit word.
uint64_t TastenZustand(void);
void TasteEintragen(uint64_t mask);
int IsKeyAvailable(void);
int IsKeyPressed(void);
uint32_t GetKey(void);
uint32_t TranslateKeynum(uint32_t pos);
}
