// Two-bit pictures copied into the frame buffer, clipped to the screen.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "gdi/gdi.h"
#include "gdi_testing.h"

namespace {

using namespace gditest;

// A picture record: width, height, then the pixel values packed four to a
// byte, the first value in the lowest two bits.
std::vector<uint8_t> pictureRecord(int w, int h, const std::vector<int>& values) {
  std::vector<uint8_t> rec(2 + (values.size() + 3) / 4, 0);
  rec[0] = uint8_t(w);
  rec[1] = uint8_t(h);
  for (size_t k = 0; k < values.size(); ++k)
    rec[2 + k / 4] = uint8_t(rec[2 + k / 4] | values[k] << (2 * (k % 4)));
  return rec;
}

std::vector<int> randomValues(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> v(size_t(w * h));
  for (auto& g : v) g = int(rng() & 3);
  return v;
}

const CgPicture* asPicture(const GuardedBytes& b) { return reinterpret_cast<const CgPicture*>(b.data()); }

// What drawing the picture must leave: every on-screen pixel takes the grey
// of its value (0 white .. 3 black, the same numbering as the planes' pair).
Screen drawn(Screen s, int x, int y, int w, int h, const std::vector<int>& values) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const long sx = long(x) + i, sy = long(y) + j;
      if (sx >= 0 && sx < W && sy >= 0 && sy < H) s.at(int(sx), int(sy)) = values[size_t(j * w + i)];
    }
  return s;
}

uint32_t pagesCovered(int y, int h) {
  const long top = std::max(long(y), 0L), bottom = std::min(long(y) + h - 1, long(H - 1));
  return top > bottom ? 0 : pagesOfRows(int(top), int(bottom));
}

class Picture : public ::testing::Test {
 protected:
  void SetUp() override { clearAll(); }
};

TEST(PictureColours, BitcolorsAreTheFourGreys) {
  EXPECT_EQ(bitcolors[0], gdi::White);
  EXPECT_EQ(bitcolors[1], gdi::LightGrey);
  EXPECT_EQ(bitcolors[2], gdi::DarkGrey);
  EXPECT_EQ(bitcolors[3], gdi::Black);
}

// The record ends on a guard page, so reading a byte the picture does not
// need (or the trailing zero a stored picture carries) would fault.
TEST_F(Picture, ClippedAtEveryEdge) {
  struct Case {
    int x, y, w, h;
  };
  const Case cases[] = {
      {0, 0, 128, 160},    // the whole screen
      {-10, 20, 30, 7},    // columns 10 and following from column 0
      {100, 150, 40, 20},  // first 10 rows, first 28 columns
      {5, -3, 3, 9},       // rows 3 and following from row 0
      {0, 0, 3, 2},        // the smallest case where rows share a byte
      {127, 159, 5, 5},    // one pixel shows
      {-255, -255, 255, 255},
      {-254, -254, 255, 255},  // only the bottom-right pixel shows
      {128, 0, 10, 10},        // right of the screen
      {0, 160, 10, 10},        // below
      {-10, 0, 10, 10},        // left, ending at column -1
      {0, -10, 10, 10},        // above, ending at row -1
      {INT_MAX, INT_MAX, 255, 255},
      {INT_MIN, INT_MIN, 255, 255},
      {-100, -100, 255, 255},  // covers the screen from outside
      {7, 9, 1, 1},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.x << "," << c.y << " size " << c.w << "x" << c.h);
    clearAll();
    show(noise(seed));
    const auto values = randomValues(c.w, c.h, seed++);
    const GuardedBytes rec(pictureRecord(c.w, c.h, values));
    const Screen expected = drawn(capture(), c.x, c.y, c.w, c.h, values);
    uint32_t expectedPages = pagesCovered(c.y, c.h);
    if (long(c.x) + c.w <= 0 || c.x >= W) expectedPages = 0;

    CgPicture_at(c.x, c.y, asPicture(rec));
    EXPECT_EQ(capture(), expected);
    EXPECT_EQ(DirtyPages, expectedPages);
    EXPECT_TRUE(fake::chip().log().empty());  // drawing never talks to the controller
  }
}

TEST_F(Picture, ThreeByTwoUsesSixValuesOfTwoBytes) {
  // Row 0: 3, 1, 2; row 1: 0 (end of byte 0), then 3, 2 from bits 0-3 of
  // byte 1. Bits 4-7 of byte 1 are padding and must not be drawn.
  const GuardedBytes rec({3, 2, 0b00'10'01'11, 0b11'11'10'11});
  Screen expected = noise(4);
  show(expected);
  const int rows[2][3] = {{3, 1, 2}, {0, 3, 2}};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) expected.at(10 + i, 20 + j) = rows[j][i];
  CgPicture_at(10, 20, asPicture(rec));
  EXPECT_EQ(capture(), expected);
}

TEST_F(Picture, EmptyPicturesDrawAndMarkNothing) {
  const std::pair<int, int> sizes[] = {{0, 0}, {0, 5}, {5, 0}, {0, 255}, {255, 0}};
  show(noise(5));
  const Screen before = capture();
  for (auto [w, h] : sizes) {
    const GuardedBytes rec({uint8_t(w), uint8_t(h)});  // no pixel bytes at all
    CgPicture_at(3, 3, asPicture(rec));
  }
  EXPECT_EQ(capture(), before);
  EXPECT_EQ(DirtyPages, 0u);
}

// No value is transparent: white covers what was there, and a picture drawn
// over itself changes nothing.
TEST_F(Picture, EveryValueCoversAndRedrawingChangesNothing) {
  const auto values = randomValues(50, 40, 9);
  const GuardedBytes rec(pictureRecord(50, 40, values));
  const CgRect all = {0, 0, 127, 159};
  CgFillRect(&all, gdi::Black);
  CgPicture_at(30, 60, asPicture(rec));
  const Screen once = capture();
  EXPECT_EQ(once, drawn(Screen{std::vector<int>(W * H, 3)}, 30, 60, 50, 40, values));
  DirtyPages = 0;
  CgPicture_at(30, 60, asPicture(rec));
  EXPECT_EQ(capture(), once);
  EXPECT_EQ(DirtyPages, pagesOfRows(60, 99));
}

}  // namespace
