// The built-in fonts, picked by the font index of a drawing mode.
#include <stdint.h>

#include "gdi/Pixel.h"
#include "gdi/fonts.h"
#include "gdi/gdi.h"

extern "C" {

const uint8_t* const FontPool[gdi::FontCount] = {
    Simple5x7_7,  Simple6x13_13,     Helvetica_12,   Helvetica_Bold_12,
    Helvetica_14, Helvetica_Bold_14, Lucida_Bold_20,
};

}  // extern "C"

namespace {
// Font indices 7 to 15 have no font of their own.
constexpr unsigned SpareFontsUse = 2;
}  // namespace

extern "C" {

const CgFont* Get_Font(uint32_t mode) {
  const unsigned index = mode & gdi::FontMask;
  return reinterpret_cast<const CgFont*>(FontPool[index < gdi::FontCount ? index : SpareFontsUse]);
}

int CgCh_at(int x, int y, uint32_t c, uint32_t mode) { return gdi::drawGlyph(x, y, c, mode, Get_Font(mode)); }

}  // extern "C"
