// Font records for the text tests: built from glyphs drawn as text, and
// read back by a decoder of the test's own, independent of the firmware's.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gdi/gdi.h"

namespace gditest {

struct GlyphArt {
  std::vector<std::string> rows;  // '#' is ink; all rows of one glyph equally long
};

// A record in the font format: header, one 4-byte entry per code from first
// to last, the bitmaps as one LSB-first bit stream per glyph, a zero pad byte.
// Codes missing from `glyphs` get width 0 and rows 0.
inline std::vector<uint8_t> fontRecord(uint8_t dY, uint8_t ascent, uint8_t first, uint8_t last,
                                       const std::map<unsigned, GlyphArt>& glyphs, bool pad = true) {
  const unsigned codes = unsigned(last - first + 1);
  std::vector<uint8_t> rec = {0, dY, ascent, uint8_t(dY - ascent), first, last};
  rec.resize(6 + 4 * codes);
  for (unsigned c = first; c <= last; ++c) {
    uint8_t* e = &rec[6 + 4 * (c - first)];
    e[0] = uint8_t(rec.size() >> 8);
    e[1] = uint8_t(rec.size());
    const auto g = glyphs.find(c);
    if (g == glyphs.end()) continue;
    const auto& rows = g->second.rows;
    e[2] = uint8_t(rows.empty() ? 0 : rows[0].size());
    e[3] = uint8_t(rows.size());
    std::vector<uint8_t> bits;
    unsigned n = 0;
    for (const auto& row : rows)
      for (char ch : row) {
        if (n % 8 == 0) bits.push_back(0);
        if (ch == '#') bits.back() = uint8_t(bits.back() | 1u << (n % 8));
        ++n;
      }
    rec.insert(rec.end(), bits.begin(), bits.end());
  }
  if (pad) rec.push_back(0);
  return rec;
}

struct Ink {
  int x, y;  // within the glyph cell
  bool operator<(const Ink& o) const { return y != o.y ? y < o.y : x < o.x; }
};

// The ink pixels and the advance of code c as the format defines them,
// with the first glyph standing in for codes outside the range.
struct DecodedGlyph {
  int width = 0;
  std::vector<Ink> ink;
};

inline DecodedGlyph decodeGlyph(const uint8_t* font, uint32_t c) {
  const unsigned first = font[4], last = font[5];
  if (c < first || c > last) c = first;
  const uint8_t* e = font + 6 + 4 * (c - first);
  const unsigned offset = unsigned(e[0]) << 8 | e[1];
  DecodedGlyph g;
  g.width = e[2];
  for (int k = 0; k < e[2] * e[3]; ++k)
    if (font[offset + unsigned(k) / 8] >> (k % 8) & 1) g.ink.push_back({k % g.width, k / g.width});
  return g;
}

}  // namespace gditest
