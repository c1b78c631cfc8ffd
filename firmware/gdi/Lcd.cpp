// The frame buffer, its change mask, and everything that talks to the LCD
// controller or the backlight pin.
#include <string.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "gdi/gdi.h"

extern "C" {
DORBO_FIXED(".fixed.DirtyPages") volatile uint32_t DirtyPages;
// Word alignment lets the rectangle fill work on four columns at a time.
DORBO_FIXED(".fixed.PixLane1") alignas(4) uint8_t PixLane1[gdi::LaneBytes];
DORBO_FIXED(".fixed.PixLane2") alignas(4) uint8_t PixLane2[gdi::LaneBytes];
}

namespace {

using namespace gdi;

// Controller set-up bytes, sent as they stand before the grey levels.
constexpr uint8_t SetupBytes[] = {0x56, 0xAB, 0x66, 0x2F, 0x27, 0x81, 0x30, 0x93};

// Grey level i is a register pair (GreyRegister + 2i, GreyRegister + 2i + 1),
// both set to GreyStep * i, so that the four levels are evenly spaced.
constexpr unsigned GreyLevels = 4;
constexpr uint8_t GreyRegister = 0x88;
constexpr uint8_t GreyStep = 85;

// Scan-direction pairs: the start-up orientation and the one turned by half a turn.
constexpr uint8_t UprightScan[] = {0xC8, 0xA0};
constexpr uint8_t TurnedScan[] = {0xC0, 0xA1};

constexpr uint8_t DisplayOn = 0xAF;
constexpr uint8_t PageAddress = 0xB0;
constexpr uint8_t ColumnHigh0 = 0x10;
constexpr uint8_t ColumnLow0 = 0x00;

constexpr uint32_t BacklightPin = 1u << 4;  // P0.4, active low

// FillLanes fill bytes for 16, 32 and 48; every other value is white.
struct LaneFill {
  uint8_t lane1, lane2;
};
constexpr unsigned FillFirst = 16, FillStep = 16;
constexpr LaneFill GreyFills[] = {{0xFF, 0x00}, {0x00, 0xFF}, {0xFF, 0xFF}};
constexpr unsigned FillSpan = FillStep * (sizeof GreyFills / sizeof GreyFills[0] - 1);

void command(uint8_t byte) { chip::write8(lpc::LCD_CMD, byte); }

void commands(const uint8_t* bytes, unsigned n) {
  for (unsigned i = 0; i < n; ++i) command(bytes[i]);
}

void sendPage(unsigned page) {
  command(PageAddress);
  command(static_cast<uint8_t>(page));
  command(ColumnHigh0);
  command(ColumnLow0);
  const unsigned base = page * Width;
  for (unsigned x = 0; x < unsigned(Width); ++x) {
    chip::write8(lpc::LCD_DATA, PixLane1[base + x]);
    chip::write8(lpc::LCD_DATA, PixLane2[base + x]);
  }
}

}  // namespace

extern "C" {

void init_GDI(void) {
  commands(SetupBytes, sizeof SetupBytes);
  for (unsigned i = 0; i < GreyLevels; ++i) {
    const uint8_t level = static_cast<uint8_t>(GreyStep * i);
    command(static_cast<uint8_t>(GreyRegister + 2 * i));
    command(level);
    command(static_cast<uint8_t>(GreyRegister + 2 * i + 1));
    command(level);
  }
  commands(UprightScan, sizeof UprightScan);
  DirtyPages = AllPages;
  command(DisplayOn);
  memset(PixLane1, 0, sizeof PixLane1);
  memset(PixLane2, 0, sizeof PixLane2);
  DirtyPages = AllPages;
  ScrBlt();
}

int ScrBlt(void) {
  if (DirtyPages == 0) return 0;
  int sent = 0;
  for (unsigned page = 0; page < unsigned(Pages); ++page) {
    const uint32_t bit = 1u << page;
    if ((DirtyPages & bit) == 0) continue;
    sendPage(page);
    DirtyPages = DirtyPages & ~bit;
    sent += Width;
  }
  return sent;
}

void FillLanes(uint32_t colour) {
  // Unsigned wrap-around makes values below 16 fall outside the span too.
  const unsigned offset = (colour & 0xFFu) - FillFirst;
  LaneFill fill = {0x00, 0x00};
  if (offset <= FillSpan && offset % FillStep == 0) fill = GreyFills[offset / FillStep];
  memset(PixLane1, fill.lane1, sizeof PixLane1);
  memset(PixLane2, fill.lane2, sizeof PixLane2);
  DirtyPages = AllPages;
}

void FlipDisplay(uint32_t startupOrientation) {
  commands(startupOrientation != 0 ? UprightScan : TurnedScan, sizeof UprightScan);
  DirtyPages = AllPages;
}

void LichtEin(void) { chip::write32(lpc::FIO0CLR, BacklightPin); }

void LichtAus(void) { chip::write32(lpc::FIO0SET, BacklightPin); }

}  // extern "C"
