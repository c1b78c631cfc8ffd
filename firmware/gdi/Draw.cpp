// Pixel write, rectangle fill and lines on the two bit planes.
#include <stdint.h>

#include "gdi/Lines.h"
#include "gdi/Pixel.h"
#include "gdi/gdi.h"

extern "C" {
// Pen position shared by MoveTo and LineTo. LineTo draws from here and then stores its end point,
// so successive calls form a connected path.
CgPoint MerkePoint;
}

namespace {

using namespace gdi;

constexpr int MaxX = Width - 1;
constexpr int MaxY = Height - 1;

bool onScreen(int x, int y) { return x >= 0 && x <= MaxX && y >= 0 && y <= MaxY; }

// ScrBlt transfers only pages whose bit is set, so a plane write without this mark would stay off
// the display. Page numbers run from 0 to 19.
void markPage(unsigned page) { DirtyPages = DirtyPages | (1u << page); }

// One plane operation pair per drawing colour; applied to a byte or to a word
// of four bytes with the same mask in each byte.
struct ToWhite {
  template <typename T>
  static void apply(T& l1, T& l2, T m) {
    // The two planes together hold a pixel's colour as (l1, l2): white 0/0, light grey 0/1, dark
    // grey 1/0, black 1/1. The cast back to T is needed because byte operands are promoted to int.
    l1 = T(l1 & ~m);
    l2 = T(l2 & ~m);
  }
};
struct ToLightGrey {
  template <typename T>
  static void apply(T& l1, T& l2, T m) {
    l1 = T(l1 & ~m);
    l2 = T(l2 | m);
  }
};
struct ToDarkGrey {
  template <typename T>
  static void apply(T& l1, T& l2, T m) {
    l1 = T(l1 | m);
    l2 = T(l2 & ~m);
  }
};
struct ToBlack {
  template <typename T>
  static void apply(T& l1, T& l2, T m) {
    l1 = T(l1 | m);
    l2 = T(l2 | m);
  }
};
struct Inverted {
  template <typename T>
  static void apply(T& l1, T& l2, T m) {
    // Flipping both planes swaps white with black and light grey with dark grey; a second pass
    // restores the pixel.
    l1 = T(l1 ^ m);
    l2 = T(l2 ^ m);
  }
};

// Four frame-buffer bytes seen as one word. The planes are word-aligned and
// share their layout, so one alignment test serves both.
typedef uint32_t __attribute__((may_alias)) LaneWord;
constexpr unsigned WordBytes = sizeof(LaneWord);
constexpr uint32_t EveryByte = 0x01010101u;

bool wordAligned(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & (WordBytes - 1)) == 0; }

// Applies Op to n consecutive bytes of both planes with one bit mask; the
// middle of the run goes a word at a time.
template <typename Op>
void fillRun(uint8_t* l1, uint8_t* l2, unsigned n, uint8_t mask) {
  // Steps bytewise to a word boundary. With left = 3 and n = 10, this takes column 3, the word
  // loop takes 4-11 and the tail takes 12. A short run may end here already.
  for (; n > 0 && !wordAligned(l1); --n) Op::apply(*l1++, *l2++, mask);
  LaneWord* w1 = reinterpret_cast<LaneWord*>(l1);
  LaneWord* w2 = reinterpret_cast<LaneWord*>(l2);
  // Copies the mask into each byte: 0x08 becomes 0x08080808.
  const LaneWord wmask = mask * EveryByte;
  for (; n >= WordBytes; n -= WordBytes) Op::apply(*w1++, *w2++, wmask);
  l1 = reinterpret_cast<uint8_t*>(w1);
  l2 = reinterpret_cast<uint8_t*>(w2);
  for (; n > 0; --n) Op::apply(*l1++, *l2++, mask);
}

using RunFill = void (*)(uint8_t*, uint8_t*, unsigned, uint8_t);

// Indexed by colour code / 16; a null entry draws nothing.
constexpr RunFill RunFills[] = {fillRun<ToWhite>, fillRun<ToLightGrey>, fillRun<ToDarkGrey>, fillRun<ToBlack>,
                                fillRun<Inverted>};
constexpr unsigned ColourShift = 4;
constexpr unsigned DrawingColours = sizeof RunFills / sizeof RunFills[0];

RunFill runFillFor(uint32_t mode) {
  // Drops the font bits: mode 0x32 gives code 3, black. Codes from 5 up get a null entry.
  const uint32_t code = (mode & ColourMask) >> ColourShift;
  return code < DrawingColours ? RunFills[code] : nullptr;
}

template <typename T>
T absolute(T v) {
  return v < 0 ? T(-v) : v;
}

void plot(int x, int y, uint32_t mode) {
  // Clipping pixel by pixel lets a line start or end off the screen without altering its slope.
  if (onScreen(x, y)) writePixel(x, y, mode);
}

int lesser(int a, int b) { return a < b ? a : b; }
int greater(int a, int b) { return a > b ? a : b; }

// The general case; lines on one row or column never reach it.
__attribute__((noinline)) void slantedLine(CgPoint from, CgPoint to, uint32_t mode) {
  const int dx = to.x - from.x, dy = to.y - from.y;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const int ax = absolute(dx), ay = absolute(dy);
  int x = from.x, y = from.y, e = 0;
  // Steps along the longer axis; e holds the sideways error scaled by 2 * ax, avoiding fractions.
  // From (0,0) to (4,2) it plots (0,0), (1,0), (2,1), (3,1), (4,2). A tie does not step sideways,
  // so the reverse direction can choose other pixels.
  if (ax >= ay) {
    for (;;) {
      plot(x, y, mode);
      if (x == to.x) return;
      e += 2 * ay;
      x += sx;
      if (e > ax) {
        y += sy;
        e -= 2 * ax;
      }
    }
  }
  for (;;) {
    plot(x, y, mode);
    if (y == to.y) return;
    e += 2 * ax;
    y += sy;
    if (e > ay) {
      x += sx;
      e -= 2 * ay;
    }
  }
}

}  // namespace

namespace gdi {

void drawRow(int y, int x0, int x1, uint32_t mode) {
  if (y < 0 || y > MaxY) return;
  // A span wholly off the screen leaves the start beyond last, so the loop draws nothing.
  const int last = lesser(greater(x0, x1), MaxX);
  for (int x = greater(lesser(x0, x1), 0); x <= last; ++x) writePixel(x, y, mode);
}

void drawColumn(int x, int y0, int y1, uint32_t mode) {
  if (x < 0 || x > MaxX) return;
  const int last = lesser(greater(y0, y1), MaxY);
  for (int y = greater(lesser(y0, y1), 0); y <= last; ++y) writePixel(x, y, mode);
}

int writePixel(int x, int y, uint32_t mode) {
  const unsigned page = unsigned(y) / PageRows;
  markPage(page);
  // For x = 5, y = 19: page 2, index 261, mask 0x08.
  const unsigned i = page * Width + unsigned(x);
  const uint8_t m = uint8_t(1u << (unsigned(y) % PageRows));
  switch (mode & ColourMask) {
    case White:
      ToWhite::apply(PixLane1[i], PixLane2[i], m);
      return 1;
    case LightGrey:
      ToLightGrey::apply(PixLane1[i], PixLane2[i], m);
      return 1;
    case DarkGrey:
      ToDarkGrey::apply(PixLane1[i], PixLane2[i], m);
      return 1;
    case Black:
      ToBlack::apply(PixLane1[i], PixLane2[i], m);
      return 1;
    case Invert:
      Inverted::apply(PixLane1[i], PixLane2[i], m);
      return 1;
    default:
      // The page is already marked by now, so an unknown colour still causes a transfer.
      return 0;
  }
}

}  // namespace gdi

extern "C" {

int CgPixel_at(int x, int y, uint32_t mode) { return onScreen(x, y) ? writePixel(x, y, mode) : 0; }

void CgFillRect(const CgRect* r, uint32_t mode) {
  const int left = r->left < 0 ? 0 : r->left;
  const int top = r->top < 0 ? 0 : r->top;
  const int right = r->right > MaxX ? MaxX : r->right;
  const int bottom = r->bottom > MaxY ? MaxY : r->bottom;
  // All four edges are inclusive, so top == bottom is one row.
  if (top > bottom) return;
  // With left > right or an unknown colour, nothing is drawn but the rows' pages are still marked.
  const RunFill fill = left <= right ? runFillFor(mode) : nullptr;
  for (int y = top; y <= bottom; ++y) {
    const unsigned page = unsigned(y) / PageRows;
    markPage(page);
    if (fill == nullptr) continue;
    const unsigned i = page * Width + unsigned(left);
    fill(&PixLane1[i], &PixLane2[i], unsigned(right - left + 1), uint8_t(1u << (unsigned(y) % PageRows)));
  }
}

void DrawLine(CgPoint from, CgPoint to, uint32_t mode) {
  // A single point also lands here and is written once, which matters for Invert.
  if (from.y == to.y)
    drawRow(from.y, from.x, to.x, mode);
  else if (from.x == to.x)
    drawColumn(from.x, from.y, to.y, mode);
  else
    slantedLine(from, to, mode);
}

void MoveTo(const CgPoint* p) { MerkePoint = *p; }

void LineTo(const CgPoint* p, uint32_t mode) {
  // Both ends are drawn, so a corner shared by two segments is written twice and Invert cancels
  // itself there.
  DrawLine(MerkePoint, *p, mode);
  MerkePoint = *p;
}

}  // extern "C"
