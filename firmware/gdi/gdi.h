// Graphics: frame buffer of two bit planes, LCD transfer, backlight, drawing,
// fonts and pictures.
#pragma once
#include <stdint.h>

namespace gdi {
constexpr int Width = 128;
constexpr int Height = 160;
constexpr int PageRows = 8;
constexpr int Pages = Height / PageRows;          // 20
constexpr unsigned LaneBytes = Width * Pages;     // 2560
constexpr uint32_t AllPages = (1u << Pages) - 1;  // 0xFFFFF

// Colour codes (bits 4-15 of a drawing mode); bits 0-3 select the font.
constexpr uint32_t White = 0, LightGrey = 16, DarkGrey = 32, Black = 48, Invert = 64;
constexpr uint32_t ColourMask = 0xFFF0;
constexpr uint32_t FontMask = 0x000F;
constexpr unsigned FontCount = 7;
}  // namespace gdi

extern "C" {

struct CgRect {
  int16_t left, top, right, bottom;
};
struct CgPoint {
  int16_t x, y;
};

// Font record header; the glyph table and bitmaps follow (see fonts.h).
struct CgFont {
  uint8_t capHeight, dY, ascent, descent, first, last;
};
// Picture record header; the 2-bit pixel stream follows.
struct CgPicture {
  uint8_t width, height;
};

extern volatile uint32_t DirtyPages;
extern uint8_t PixLane1[gdi::LaneBytes];
extern uint8_t PixLane2[gdi::LaneBytes];
extern CgPoint MerkePoint;

// Frame buffer and LCD
void init_GDI(void);
int ScrBlt(void);
void FillLanes(uint32_t colour);
void FlipDisplay(uint32_t startupOrientation);
void LichtEin(void);
void LichtAus(void);

// Drawing primitives
int CgPixel_at(int x, int y, uint32_t mode);
void CgFillRect(const CgRect* r, uint32_t mode);
void DrawLine(CgPoint from, CgPoint to, uint32_t mode);
void MoveTo(const CgPoint* p);
void LineTo(const CgPoint* p, uint32_t mode);

// Fonts and text
extern const uint8_t* const FontPool[gdi::FontCount];
const CgFont* Get_Font(uint32_t mode);
int Get_dY(const CgFont* f);
int Get_Ascent(const CgFont* f);
int Get_Descent(const CgFont* f);
int Get_dX(const CgFont* f, uint32_t c);
int StringWidth(const char* s, const CgFont* f);
int CgCh_at(int x, int y, uint32_t c, uint32_t mode);
int CgStr_at(int x, int y, const char* s, uint32_t mode);

// Pictures
extern const uint16_t bitcolors[4];
void CgPicture_at(int x, int y, const CgPicture* p);
}
