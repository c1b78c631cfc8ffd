// Keypad: straight-line matrix scan, debounce and auto-repeat in the tick,
// and the ring of key positions that the main loop and applications read.
#include "keys/Tasten.h"

#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"

extern "C" {

const uint8_t Tastencodes[keys::Positions] = {
    114, 103, 50, 51, 42, 84,   // column P2.24
    73,  30,  81, 60, 98, 121,  // P2.23
    77,  80,  20, 62, 25, 26,   // P2.22
    45,  92,  13, 27, 87, 47,   // P2.21
    43,  55,  17, 18, 28, 48,   // P2.20
    29,  52,  19, 68, 57, 56,   // P2.19
    65,  49,  66, 67, 54, 53,   // P2.18
};

volatile uint8_t TastenPuffer[keys::BufferSlots];
volatile uint32_t TastenWrZeig;
volatile uint32_t TastenRdZeig;
volatile uint32_t PrellCounter;
volatile uint32_t RepCounter;

}  // extern "C"

namespace {

constexpr uint32_t Column(unsigned pin) { return 1u << pin; }
constexpr uint32_t AllColumns = 0x01FC0000;                 // P2.18-P2.24
constexpr uint32_t SenseLines = 0x006F0000;                 // P1.16-P1.19, P1.21, P1.22
constexpr unsigned LowSenseShift = 16, LowSenseBits = 4;    // P1.16-P1.19, first reading
constexpr unsigned HighSenseShift = 21, HighSenseBits = 2;  // P1.21-P1.22, second reading
constexpr unsigned LowerPositions = 12;                     // built from the last two columns

// Ticks of 10 ms.
constexpr uint32_t DebounceTicks = 6;      // key-free scans that end a press
constexpr uint32_t FirstRepeatTicks = 90;  // first repeat 91 ticks after the press
constexpr uint32_t RepeatTicks = 10;       // then every 11 ticks

uint32_t nextSlot(uint32_t i) { return (i + 1) % keys::BufferSlots; }

// Left alone, the compiler keeps all fourteen port readings and combines
// them at the end, spilling them onto the interrupt stack. This makes the
// value exist, in a register, before the next port access.
__attribute__((always_inline)) inline uint32_t settled(uint32_t v) {
  asm volatile("" : "+r"(v));
  return v;
}

// Reads the sense lines twice while a column is driven and shifts them into
// the group of bits being built.
__attribute__((always_inline)) inline uint32_t readSense(uint32_t bits) {
  const uint32_t low = chip::read32(lpc::FIO1PIN);
  bits = settled((bits << LowSenseBits) | ((low >> LowSenseShift) & ((1u << LowSenseBits) - 1)));
  const uint32_t high = chip::read32(lpc::FIO1PIN);
  return settled((bits << HighSenseBits) | ((high >> HighSenseShift) & ((1u << HighSenseBits) - 1)));
}

// Releases the driven column, drives the next one low (the others float) and reads it.
__attribute__((always_inline)) inline uint32_t nextColumn(uint32_t bits, uint32_t driven, uint32_t next) {
  chip::write32(lpc::IO2SET, driven);
  chip::clearBits32(lpc::IO2DIR, driven);
  chip::write32(lpc::IO2CLR, next);
  chip::setBits32(lpc::IO2DIR, next);
  return readSense(bits);
}

void driveAllColumnsLow() {
  chip::write32(lpc::IO2CLR, AllColumns);
  chip::setBits32(lpc::IO2DIR, AllColumns);
}

// Bit p set while the key at position p is down. Seven column steps written
// out, no loop, to keep the tick short. The sense bits are shifted in with
// the first column ending up highest; the 42 bits are built as two 32-bit
// halves (positions 12-41 from P2.18-P2.22, 0-11 from P2.23-P2.24) so that
// the whole scan stays in a few registers.
__attribute__((always_inline)) inline uint64_t scanMatrix() {
  chip::write32(lpc::IO2SET, AllColumns & ~Column(18));
  chip::write32(lpc::IO2CLR, Column(18));
  chip::write32(lpc::IO2DIR, (chip::read32(lpc::IO2DIR) & ~AllColumns) + Column(18));
  uint32_t upper = readSense(~0u);
  upper = nextColumn(upper, Column(18), Column(19));
  upper = nextColumn(upper, Column(19), Column(20));
  upper = nextColumn(upper, Column(20), Column(21));
  upper = nextColumn(upper, Column(21), Column(22));
  uint32_t lower = nextColumn(~0u, Column(22), Column(23));
  lower = nextColumn(lower, Column(23), Column(24));
  chip::write32(lpc::IO2SET, Column(24));
  chip::clearBits32(lpc::IO2DIR, Column(24));
  driveAllColumnsLow();
  return ~((uint64_t{upper} << LowerPositions) | (lower & ((1u << LowerPositions) - 1)) |
           (~uint64_t{0} << keys::Positions));
}

// Bit number of the lowest set bit of a nonzero word: isolating the bit and
// multiplying by a de Bruijn constant gives a unique 5-bit index. Done here
// rather than through a library call to keep the tick's stack shallow.
constexpr uint32_t DeBruijn = 0x077CB531u;
constexpr unsigned DeBruijnShift = 27;
constexpr uint8_t DeBruijnBit[32] = {0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
                                     31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};

unsigned lowestBit(uint32_t v) { return DeBruijnBit[((v & (0u - v)) * DeBruijn) >> DeBruijnShift]; }

unsigned lowestPosition(uint64_t mask) {
  const uint32_t low = uint32_t(mask);
  return low != 0 ? lowestBit(low) : 32u + lowestBit(uint32_t(mask >> 32));
}

// A full ring drops the position; the counters are the caller's business.
void enter(uint64_t mask) {
  const uint32_t wr = TastenWrZeig;
  if (mask == 0 || nextSlot(wr) == TastenRdZeig) return;
  TastenPuffer[wr] = uint8_t(lowestPosition(mask));
  TastenWrZeig = nextSlot(wr);
}

}  // namespace

extern "C" {

void Tasten_Init(void) {
  driveAllColumnsLow();
  TastenRdZeig = 0;
  TastenWrZeig = 0;
}

uint64_t TastenZustand(void) { return scanMatrix(); }

void Tasten_Bonze(void) {
  const uint64_t down = scanMatrix();
  if (PrellCounter == 0) {
    if (down == 0) return;
    enter(down);
    RepCounter = FirstRepeatTicks;
    PrellCounter = DebounceTicks;
    return;
  }
  if (down == 0) {
    PrellCounter = PrellCounter - 1;
    return;
  }
  PrellCounter = DebounceTicks;
  if (RepCounter != 0) {
    RepCounter = RepCounter - 1;
    return;
  }
  RepCounter = RepeatTicks;
  enter(down);
}

void TasteEintragen(uint64_t mask) { enter(mask); }

int IsKeyAvailable(void) { return TastenRdZeig != TastenWrZeig ? 1 : 0; }

int IsKeyPressed(void) {
  driveAllColumnsLow();
  return (chip::read32(lpc::FIO1PIN) & SenseLines) != SenseLines ? 1 : 0;
}

uint32_t GetKey(void) {
  const uint32_t rd = TastenRdZeig;
  if (rd == TastenWrZeig) return 0;
  const uint8_t pos = TastenPuffer[rd];
  TastenRdZeig = nextSlot(rd);
  return pos;
}

uint32_t TranslateKeynum(uint32_t pos) { return pos < keys::Positions ? Tastencodes[pos] : 0; }

}  // extern "C"
