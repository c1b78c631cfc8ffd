// Reads the window dumps that xwd writes (X Window Dump, TrueColor, 24 or 32
// bits a pixel) into RGB, for tests that look at a real window.
#pragma once
#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "board/Png.h"

namespace dorbo::testing {

// Gives three bytes a pixel, in the order red, green, blue, rows as stored. A file that can't be
// opened reads as empty and so yields nullopt, like a truncated or unsupported one.
inline std::optional<sim::RgbImage> readXwd(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kHeaderWords = 25;
  constexpr size_t kColourSize = 12;
  constexpr uint32_t kVersion = 7;
  constexpr uint32_t kZPixmap = 2;
  constexpr uint32_t kMsbFirst = 1;
  // The enumerators are word indexes into the header, so their order is the file's layout.
  enum : size_t {
    HeaderSize,
    Version,
    Format,
    Depth,
    Width,
    Height,
    XOffset,
    ByteOrder,
    BitmapUnit,
    BitOrder,
    BitmapPad,
    BitsPerPixel,
    BytesPerLine,
    VisualClass,
    RedMask,
    GreenMask,
    BlueMask,
    BitsPerRgb,
    ColormapEntries,
    NColours
  };
  if (d.size() < kHeaderWords * 4) return std::nullopt;
  // Header words are read most significant byte first; the ByteOrder field governs only the
  // pixels.
  auto word = [&](size_t i) {
    return uint32_t{d[4 * i]} << 24 | uint32_t{d[4 * i + 1]} << 16 | uint32_t{d[4 * i + 2]} << 8 |
           d[4 * i + 3];
  };
  const uint32_t bpp = word(BitsPerPixel);
  if (word(Version) != kVersion || word(Format) != kZPixmap || (bpp != 24 && bpp != 32)) return std::nullopt;
  // Pixels follow the header and the colour map: a 100-byte header with 256 entries puts them at
  // 100 + 12 * 256 = 3172.
  const size_t start = word(HeaderSize) + kColourSize * word(NColours);
  const uint32_t w = word(Width), h = word(Height), stride = word(BytesPerLine);
  if (d.size() < start + size_t{stride} * h) return std::nullopt;
  const uint32_t masks[3] = {word(RedMask), word(GreenMask), word(BlueMask)};
  sim::RgbImage img{w, h, {}};
  img.rgb.reserve(size_t{w} * h * 3);
  const unsigned bytes = bpp / 8;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Rows advance by stride, since padding can make it exceed w * bytes.
      const uint8_t* p = &d[start + size_t{y} * stride + size_t{x} * bytes];
      uint32_t v = 0;
      for (unsigned i = 0; i < bytes; ++i) {
        // For three bytes the shifts run 16, 8, 0 when the most significant comes first, otherwise
        // 0, 8, 16.
        const unsigned shift = word(ByteOrder) == kMsbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        v |= uint32_t{p[i]} << shift;
      }
      // With mask 0xFF00, 0x123456 gives 0x3400, shifted down by 8 to 0x34.
      for (uint32_t m : masks) img.rgb.push_back(static_cast<uint8_t>((v & m) >> std::countr_zero(m)));
    }
  }
  return img;
}

}  // namespace dorbo::testing
