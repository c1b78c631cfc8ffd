// Pixel write, rectangle fill and lines on the frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "gdi/gdi.h"
#include "gdi_testing.h"
#include "menu/menu.h"

namespace {

using namespace gditest;

class Draw : public ::testing::Test {
 protected:
  void SetUp() override { clearAll(); }
};

// Every colour code on every starting grey, through CgPixel_at; the modes
// carry font bits and high bits that must not matter.
TEST_F(Draw, PixelWriteAppliesTheColourCode) {
  struct Case {
    uint32_t mode;
    int result;
  };
  const Case cases[] = {{0x00, 1},    {0x10, 1},    {0x20, 1},   {0x30, 1}, {0x40, 1},
                        {0x33, 1},    {0x4F, 1},    {0x50, 0},   {0x60, 0}, {0xFFF0, 0},
                        {0x70005, 1}, {0x10030, 1}, {0xABC0, 0}, {0x1A, 1}};
  for (const auto& c : cases) {
    for (int before = 0; before < 4; ++before) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " grey " << before);
      clearAll();
      const Screen background = noise(unsigned(before) + 10);
      show(background);
      setGrey(77, 93, before);
      Screen expected = capture();
      expected.at(77, 93) = paint(before, c.mode);

      EXPECT_EQ(CgPixel_at(77, 93, c.mode), c.result);
      EXPECT_EQ(capture(), expected);
      EXPECT_EQ(DirtyPages, 1u << (93 / 8));  // marked whatever the colour
    }
  }
}

TEST_F(Draw, PixelOffTheScreenChangesAndMarksNothing) {
  const std::pair<int, int> points[] = {{128, 0},   {0, -1},      {-1, 0},      {0, 160},          {127, 160},
                                        {128, 159}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MIN}};
  show(noise(3));
  const Screen before = capture();
  for (auto [x, y] : points) EXPECT_EQ(CgPixel_at(x, y, gdi::Black), 0) << x << "," << y;
  EXPECT_EQ(capture(), before);
  EXPECT_EQ(DirtyPages, 0u);

  EXPECT_EQ(CgPixel_at(0, 0, 80), 0);  // on screen but no colour: page marked
  EXPECT_EQ(CgPixel_at(127, 159, gdi::Black), 1);
  EXPECT_EQ(DirtyPages, 0x80001u);
}

// What a fill must do: every on-screen pixel of the rectangle once, and the
// page of every on-screen row from the clipped top to the clipped bottom.
Screen filled(Screen s, const CgRect& r, uint32_t mode) {
  for (int y = std::max<int>(r.top, 0); y <= std::min<int>(r.bottom, H - 1); ++y)
    for (int x = std::max<int>(r.left, 0); x <= std::min<int>(r.right, W - 1); ++x)
      s.at(x, y) = paint(s.at(x, y), mode);
  return s;
}

uint32_t marked(const CgRect& r) {
  const int top = std::max<int>(r.top, 0), bottom = std::min<int>(r.bottom, H - 1);
  return top > bottom ? 0 : pagesOfRows(top, bottom);
}

void expectFill(const CgRect& r, uint32_t mode, unsigned seed) {
  SCOPED_TRACE(testing::Message() << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom
                                  << "} mode " << mode);
  clearAll();
  show(noise(seed));
  const Screen expected = filled(capture(), r, mode);
  CgFillRect(&r, mode);
  ASSERT_EQ(capture(), expected);
  ASSERT_EQ(DirtyPages, marked(r));
}

TEST_F(Draw, FillRectEdgeCases) {
  struct Case {
    CgRect r;
    uint32_t mode;
  };
  const Case cases[] = {
      {{0, 0, 127, 159}, 0x30},       {{0, 0, 127, 159}, 0x40},
      {{-5, -5, 3, 3}, 0x30},         {{200, 10, 250, 20}, 0x30},
      {{0, 170, 127, 180}, 0x30},     {{5, 9, 5, 9}, 0x10},
      {{10, 20, 9, 30}, 0x30},        {{10, 30, 20, 20}, 0x30},
      {{-200, -300, 300, 400}, 0x20}, {{0, 0, 127, 159}, 0x50},
      {{3, 3, 60, 60}, 0xFFF0},       {{-40, 0, -1, 10}, 0x30},
      {{127, 159, 127, 159}, 0x30},   {{-32768, -32768, 32767, 32767}, 0x00},
      {{0, -10, 127, -1}, 0x30},
  };
  for (unsigned i = 0; i < std::size(cases); ++i) expectFill(cases[i].r, cases[i].mode, i);
}

TEST_F(Draw, FullScreenBlackSetsEveryByte) {
  const CgRect all = {0, 0, 127, 159};
  CgFillRect(&all, 0x30);
  for (unsigned i = 0; i < gdi::LaneBytes; ++i) {
    ASSERT_EQ(PixLane1[i], 0xFF);
    ASSERT_EQ(PixLane2[i], 0xFF);
  }
  EXPECT_EQ(DirtyPages, 0xFFFFFu);
}

// Runs of every length from every starting column within a word, so that the
// byte and word parts of the fill meet at every offset, in every colour.
TEST_F(Draw, FillRectAgreesWithThePixelModelForEveryRunAlignment) {
  const uint32_t modes[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x35, 0x60};
  unsigned seed = 100;
  for (uint32_t mode : modes)
    for (int16_t left = -2; left <= 8; ++left)
      for (int16_t len = 0; len <= 13; ++len) {
        const int16_t top = int16_t((left + len) % 19 * 8 - 3);
        expectFill({left, top, int16_t(left + len - 1), int16_t(top + len % 11)}, mode, seed++);
      }
  for (uint32_t mode : modes)
    for (int16_t left : {0, 1, 2, 3, 117, 120, 121, 124, 125, 126, 127})
      expectFill({left, 40, 127, 47}, mode, seed++);
}

TEST_F(Draw, InvertingTwiceRestoresThePlanes) {
  show(noise(7));
  const Screen before = capture();
  const CgRect r = {-3, 5, 70, 99};
  CgFillRect(&r, gdi::Invert);
  EXPECT_NE(capture(), before);
  CgFillRect(&r, gdi::Invert);
  EXPECT_EQ(capture(), before);
  EXPECT_EQ(DirtyPages, pagesOfRows(5, 99));
}

// Lines drawn inverting on white: a pixel written twice would come back white.
std::set<std::pair<int, int>> inkOf(const Screen& s) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (s.g[size_t(y * W + x)] != 0) out.insert({x, y});
  return out;
}

TEST_F(Draw, LinesFollowTheMidpointRule) {
  struct Case {
    CgPoint from, to;
    std::set<std::pair<int, int>> points;
  };
  const Case cases[] = {
      {{0, 0}, {2, 1}, {{0, 0}, {1, 0}, {2, 1}}},
      {{2, 1}, {0, 0}, {{2, 1}, {1, 1}, {0, 0}}},
      {{0, 0}, {1, 2}, {{0, 0}, {0, 1}, {1, 2}}},
      {{1, 2}, {0, 0}, {{1, 2}, {1, 1}, {0, 0}}},
      {{9, 9}, {9, 9}, {{9, 9}}},
      {{5, 5}, {8, 8}, {{5, 5}, {6, 6}, {7, 7}, {8, 8}}},
      {{8, 5}, {5, 8}, {{8, 5}, {7, 6}, {6, 7}, {5, 8}}},
      {{0, 0}, {4, 1}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
      {{20, 3}, {20, 0}, {{20, 3}, {20, 2}, {20, 1}, {20, 0}}},
      {{126, 158}, {130, 162}, {{126, 158}, {127, 159}}},
      {{-3, 4}, {1, 0}, {{0, 1}, {1, 0}}},
      {{130, 7}, {125, 7}, {{125, 7}, {126, 7}, {127, 7}}},
      {{3, 170}, {3, 157}, {{3, 157}, {3, 158}, {3, 159}}},
      {{-1, 0}, {-1, 9}, {}},
      {{0, 160}, {9, 160}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y);
    clearAll();
    DrawLine(c.from, c.to, gdi::Invert);
    EXPECT_EQ(inkOf(capture()), c.points);
  }
}

TEST_F(Draw, LineOffTheLeftEdgeKeepsOnlyItsVisiblePixels) {
  DrawLine({-10, 5}, {10, 5}, gdi::Black);
  std::set<std::pair<int, int>> expected;
  for (int x = 0; x <= 10; ++x) expected.insert({x, 5});
  EXPECT_EQ(inkOf(capture()), expected);
  EXPECT_EQ(DirtyPages, 1u);

  clearAll();
  DrawLine({-50, -50}, {-1, 200}, gdi::Black);  // never on screen
  EXPECT_EQ(DirtyPages, 0u);
}

// A long shallow and a long steep line have max(|dx|, |dy|) + 1 distinct points
// with one point per major step and no gap of more than one in the minor axis.
TEST_F(Draw, LongLinesHaveOnePointPerMajorStep) {
  const std::pair<CgPoint, CgPoint> lines[] = {
      {{0, 0}, {127, 50}}, {{127, 159}, {3, 0}}, {{100, 0}, {0, 159}}, {{0, 159}, {127, 158}}};
  for (auto [from, to] : lines) {
    clearAll();
    DrawLine(from, to, gdi::Invert);
    const auto ink = inkOf(capture());
    const int ax = std::abs(to.x - from.x), ay = std::abs(to.y - from.y);
    EXPECT_EQ(int(ink.size()), std::max(ax, ay) + 1);
    EXPECT_TRUE(ink.count({from.x, from.y}) && ink.count({to.x, to.y}));
  }
}

TEST_F(Draw, ClosedShapeOfLineToCallsLeavesItsCornersUnchangedWhenInverting) {
  const CgPoint corners[] = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
  MoveTo(&corners[0]);
  for (int i = 1; i <= 4; ++i) LineTo(&corners[i % 4], gdi::Invert);
  const Screen s = capture();
  for (const auto& c : corners) EXPECT_EQ(s.g[size_t(c.y * W + c.x)], 0) << c.x << "," << c.y;
  EXPECT_EQ(grey(30, 10), 3);
  EXPECT_EQ(grey(50, 25), 3);
  EXPECT_EQ(grey(10, 11), 3);
  EXPECT_EQ(inkOf(s).size(), size_t(2 * 39 + 2 * 29));
  EXPECT_EQ(MerkePoint.x, 10);
  EXPECT_EQ(MerkePoint.y, 10);
}

// The outline is the four corner-to-corner lines, each pixel written once per
// line it lies on: inverting restores the corners. The model walks each line
// pixel by pixel from its first corner, clipping every pixel on its own.
TEST_F(Draw, OutlinesAreTheFourLinesBetweenTheCorners) {
  const CgRect rects[] = {
      {15, 26, 95, 46}, {60, 40, 10, 20}, {-5, -5, 10, 10}, {120, 150, 140, 170}, {-20, 5, -3, 30},
      {7, 7, 7, 7},     {3, 9, 60, 9},    {4, 2, 4, 80},    {0, 0, 127, 159},     {130, 0, 140, 9},
  };
  const uint32_t modes[] = {gdi::Black, gdi::Invert, gdi::LightGrey | 0x0F, 0x50};
  auto walk = [](int x, int y, int toX, int toY, uint32_t mode) {
    const int sx = toX < x ? -1 : 1, sy = toY < y ? -1 : 1;
    for (;; x += sx) {
      for (int v = y;; v += sy) {
        CgPixel_at(x, v, mode);
        if (v == toY) break;
      }
      if (x == toX) return;
    }
  };
  for (const CgRect& r : rects)
    for (uint32_t mode : modes) {
      SCOPED_TRACE(testing::Message()
                   << r.left << "," << r.top << "," << r.right << "," << r.bottom << " mode " << mode);
      const Screen start = noise(unsigned(r.left * 7 + r.bottom));
      clearAll();
      show(start);
      walk(r.left, r.top, r.right, r.top, mode);
      walk(r.right, r.top, r.right, r.bottom, mode);
      walk(r.right, r.bottom, r.left, r.bottom, mode);
      walk(r.left, r.bottom, r.left, r.top, mode);
      const Screen expected = capture();
      const uint32_t expectedPages = DirtyPages;
      clearAll();
      show(start);
      Umrande(&r, mode);
      EXPECT_EQ(capture(), expected);
      EXPECT_EQ(DirtyPages, expectedPages);
    }
}

TEST_F(Draw, MoveToSetsThePenWithoutDrawing) {
  const CgPoint p = {-7, 300}, q = {0, 0};
  MoveTo(&p);
  EXPECT_EQ(MerkePoint.x, -7);
  EXPECT_EQ(MerkePoint.y, 300);
  EXPECT_EQ(DirtyPages, 0u);
  LineTo(&q, gdi::Black);
  EXPECT_EQ(grey(0, 0), 3);
  EXPECT_EQ(MerkePoint.x, 0);
  EXPECT_EQ(MerkePoint.y, 0);
}

}  // namespace
