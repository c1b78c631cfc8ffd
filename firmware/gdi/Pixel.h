// Internals shared by the drawing, text and picture code of the graphics module.
#pragma once
#include <stdint.h>

#include "gdi/gdi.h"

namespace gdi {

// The one pixel write under every drawn pixel: marks the page, then applies
// the colour code of mode. The caller has checked 0 <= x <= 127, 0 <= y <= 159.
// Returns 1 if the colour code is one of the five that draw, else 0.
int writePixel(int x, int y, uint32_t mode);

// Draws one glyph of any font record in the font format, transparently and
// clipped to the screen; returns its advance. CgCh_at is this with a font of FontPool.
int drawGlyph(int x, int y, uint32_t c, uint32_t mode, const CgFont* font);

}  // namespace gdi
