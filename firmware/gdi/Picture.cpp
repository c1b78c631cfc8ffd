// Two-bit pictures copied into the frame buffer.
#include <stdint.h>

#include "gdi/Pixel.h"
#include "gdi/gdi.h"

extern "C" {
const uint16_t bitcolors[4] = {gdi::White, gdi::LightGrey, gdi::DarkGrey, gdi::Black};
}

namespace {

using namespace gdi;

constexpr unsigned PixelBits = 2;
constexpr unsigned PixelValueMask = (1u << PixelBits) - 1;
constexpr unsigned ByteBits = 8;

// The pixel values as a stream: a reservoir of held bits, refilled a byte at
// a time only when fewer than two bits are left.
class PixelStream {
 public:
  explicit PixelStream(const uint8_t* p) : next_(p) {}
  unsigned take() {
    if (count_ < PixelBits) {
      held_ += unsigned(*next_++) << count_;
      count_ += ByteBits;
    }
    const unsigned v = held_ & PixelValueMask;
    held_ >>= PixelBits;
    count_ -= PixelBits;
    return v;
  }

 private:
  const uint8_t* next_;
  unsigned held_ = 0;
  unsigned count_ = 0;
};

}  // namespace

extern "C" {

void CgPicture_at(int x, int y, const CgPicture* p) {
  const int w = p->width, h = p->height;
  // Right of or below the screen nothing shows; leaving early also keeps
  // x + i and y + j clear of overflow.
  if (h == 0 || w == 0 || x >= Width || y >= Height) return;
  PixelStream pixels(reinterpret_cast<const uint8_t*>(p) + sizeof(CgPicture));
  for (int j = 0; j < h; ++j) {
    const int row = y + j;
    if (row >= Height) return;  // the rest of the picture is below the screen
    const bool rowShows = row >= 0;
    for (int i = 0; i < w; ++i) {
      const unsigned v = pixels.take();
      const int col = x + i;
      if (rowShows && col >= 0 && col < Width) writePixel(col, row, bitcolors[v]);
    }
  }
}

}  // extern "C"
