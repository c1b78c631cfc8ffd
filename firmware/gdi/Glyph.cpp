// Reading font records: metrics, widths, and drawing glyphs and strings as bit streams.
#include <stdint.h>

#include "gdi/Pixel.h"
#include "gdi/gdi.h"

namespace {

using namespace gdi;

constexpr unsigned GlyphTable = sizeof(CgFont);  // the glyph table follows the header
constexpr unsigned EntryBytes = 4;
constexpr unsigned ByteBits = 8;

struct Glyph {
  unsigned offset;  // of the bitmap, from the start of the record
  int width;
  int rows;
};

const uint8_t* record(const CgFont* f) { return reinterpret_cast<const uint8_t*>(f); }

bool inRange(const CgFont* f, uint32_t c) { return c >= f->first && c <= f->last; }

Glyph entry(const CgFont* f, uint32_t c) {
  const uint8_t* e = record(f) + GlyphTable + EntryBytes * (c - f->first);
  return {(unsigned(e[0]) << ByteBits) | e[1], e[2], e[3]};
}

// The bitmap of a glyph as a stream of bits, least significant bit of each
// byte first. A byte is fetched only when its first bit is needed, so a
// glyph never reads past its own bitmap. The bits not yet taken sit below a
// marker bit: two words of state, kept in registers by the drawing loop.
class BitStream {
 public:
  explicit BitStream(const uint8_t* p) : next_(p) {}
  __attribute__((always_inline)) bool take() {
    if (held_ == Empty) held_ = *next_++ | Marker;
    const bool ink = (held_ & 1u) != 0;
    held_ >>= 1;
    return ink;
  }
  void skip(int bits) {
    for (int i = 0; i < bits; ++i) take();
  }

 private:
  static constexpr unsigned Empty = 1u;
  static constexpr unsigned Marker = 1u << ByteBits;
  const uint8_t* next_;
  unsigned held_ = Empty;
};

// The body of drawGlyph, inlined into CgStr_at as well: a string then takes
// one frame instead of its own with a glyph frame under it, which keeps text
// drawn during service calls shallow on the small supervisor stack.
__attribute__((always_inline)) inline int glyphAt(int x, int y, uint32_t c, uint32_t mode,
                                                  const CgFont* font) {
  // Codes outside the range are drawn with the font's first glyph.
  const Glyph g = entry(font, inRange(font, c) ? c : font->first);
  // Nothing of a cell right of or below the screen shows; leaving early also
  // keeps x + i and y + rows clear of overflow.
  if (x >= Width || y >= Height) return g.width;
  const int end = y + g.rows > Height ? Height : y + g.rows;
  const uint32_t colour = mode & ColourMask;
  BitStream bits(record(font) + g.offset);
  for (int row = y; row < end; ++row) {
    if (row < 0) {
      bits.skip(g.width);
      continue;
    }
    for (int i = 0; i < g.width; ++i) {
      const int col = x + i;
      if (bits.take() && col >= 0 && col < Width) writePixel(col, row, colour);
    }
  }
  return g.width;
}

}  // namespace

namespace gdi {

int drawGlyph(int x, int y, uint32_t c, uint32_t mode, const CgFont* font) {
  return glyphAt(x, y, c, mode, font);
}

}  // namespace gdi

extern "C" {

int CgStr_at(int x, int y, const char* s, uint32_t mode) {
  const CgFont* font = Get_Font(mode);
  // Unsigned sum: x is caller-supplied and may sit anywhere off the screen.
  for (; *s != 0; ++s) x = int(unsigned(x) + unsigned(glyphAt(x, y, static_cast<uint8_t>(*s), mode, font)));
  return x;
}

int Get_dY(const CgFont* f) { return f->dY; }

int Get_Ascent(const CgFont* f) { return f->ascent; }

int Get_Descent(const CgFont* f) { return f->descent; }

int Get_dX(const CgFont* f, uint32_t c) { return inRange(f, c) ? entry(f, c).width : 0; }

int StringWidth(const char* s, const CgFont* f) {
  int width = 0;
  for (; *s != 0; ++s) width += Get_dX(f, static_cast<uint8_t>(*s));
  return width;
}

}  // extern "C"
