// The firmware's LCD transfer as the emulated controller receives it: the
// start-up bytes, only the changed pages, the screen fill, the orientation
// switch and the backlight; the rectangle fill and the lines as the target
// build draws them. Also measures what a page costs on the bus and what the
// rectangle fill saves over the pixel write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Firmware.h"
#include "board/Board.h"
#include "board/LcdController.h"

namespace {

using namespace dorbo;
using dorbo::testing::callFn;
using dorbo::testing::sym;

constexpr unsigned Pages = 20, Columns = 128, PageBytes = Columns;
constexpr uint64_t DataBytesPerPage = 2 * Columns;
constexpr uint64_t ScreenDataBytes = Pages * DataBytesPerPage;
constexpr uint32_t AllPages = 0xFFFFF;
// RAM that the firmware leaves alone, for arguments passed by address.
constexpr uint32_t Scratch = 0x40000000;
// The timer's channel at the interrupt controller; masked while counting
// instructions so that only the call under test is counted.
constexpr uint32_t VICIntEnable = 0xFFFFF010, VICIntEnClr = 0xFFFFF014, TimerChannel = 1u << 4;

// Boots and runs until the splash picture has gone to the LCD (init_GDI's
// white screen and then the picture). From there until the caption band
// main only waits, and it does not run again: every call below runs alone.
std::unique_ptr<sim::Board> bootToSplash() {
  auto board = dorbo::testing::bootBoard();
  sim::Board& b = *board;
  b.runUntil([&] { return b.lcdController().dataBytes() >= 2 * ScreenDataBytes; }, 900 * sim::kPsPerMs);
  b.runFor(2 * sim::kPsPerMs);  // ScrBlt returns, the light goes on
  EXPECT_EQ(b.lcdController().dataBytes(), 2 * ScreenDataBytes);
  EXPECT_EQ(b.read32(sym(b, "DirtyPages")), 0u);
  return board;
}

std::vector<uint8_t> pageHeader(unsigned p) { return {0xB0, uint8_t(p), 0x10, 0x00}; }

class Lcd : public ::testing::Test {
 protected:
  void SetUp() override { board = bootToSplash(); }
  sim::Board& b() { return *board; }
  sim::LcdController& lcd() { return b().lcdController(); }
  uint32_t lane1() { return sym(b(), "PixLane1"); }
  uint32_t lane2() { return sym(b(), "PixLane2"); }
  uint32_t dirty() { return sym(b(), "DirtyPages"); }

  // Both planes with bytes that differ from their neighbours and between planes.
  void distinctPlanes(unsigned seed) {
    for (unsigned i = 0; i < Pages * PageBytes; ++i) {
      b().write8(lane1() + i, uint8_t(i * 7 + seed));
      b().write8(lane2() + i, uint8_t(~(i * 13 + seed)));
    }
  }
  std::vector<uint8_t> planeBytes(uint32_t plane) {
    std::vector<uint8_t> bytes(Pages * PageBytes);
    for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = b().read8(plane + i);
    return bytes;
  }
  void expectControllerHolds(unsigned page) {
    for (unsigned x = 0; x < Columns; ++x) {
      ASSERT_EQ(lcd().ram(0, page, x), b().read8(lane1() + page * PageBytes + x)) << page << "," << x;
      ASSERT_EQ(lcd().ram(1, page, x), b().read8(lane2() + page * PageBytes + x)) << page << "," << x;
    }
  }
  int64_t call(const char* fn, std::initializer_list<uint32_t> args = {}) {
    return int32_t(uint32_t(callFn(b(), fn, args)));
  }

  std::unique_ptr<sim::Board> board;
};

TEST(LcdStartUp, InitGdiSendsTheSetUpBytesThenAWhiteScreen) {
  auto board = dorbo::testing::bootBoard();
  sim::Board& b = *board;
  sim::LcdController& lcd = b.lcdController();
  b.runUntil([&] { return lcd.dataBytes() >= ScreenDataBytes; }, 900 * sim::kPsPerMs);
  b.runFor(sim::kPsPerMs / 10);

  std::vector<uint8_t> expected = {0x56, 0xAB, 0x66, 0x2F, 0x27, 0x81, 0x30, 0x93,  // set-up
                                   0x88, 0x00, 0x89, 0x00, 0x8A, 0x55, 0x8B, 0x55,  // grey levels
                                   0x8C, 0xAA, 0x8D, 0xAA, 0x8E, 0xFF, 0x8F, 0xFF,  //
                                   0xC8, 0xA0, 0xAF};
  for (unsigned p = 0; p < Pages; ++p) {
    const auto h = pageHeader(p);
    expected.insert(expected.end(), h.begin(), h.end());
  }
  EXPECT_EQ(
      std::vector<uint8_t>(lcd.commandLog().begin(),
                           lcd.commandLog().begin() + std::min(lcd.commandLog().size(), expected.size())),
      expected);
  EXPECT_EQ(lcd.dataBytes(), ScreenDataBytes);
  EXPECT_TRUE(lcd.displayOn());
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(lcd.greyRegister(i), 85 * (i / 2)) << i;
  for (unsigned p = 0; p < Pages; ++p)
    for (unsigned x = 0; x < Columns; ++x)
      ASSERT_TRUE(lcd.ram(0, p, x) == 0 && lcd.ram(1, p, x) == 0) << p << "," << x;
}

TEST_F(Lcd, ScrBltSendsOnlyTheChangedPages) {
  const uint32_t masks[] = {0x00000, 0x00001, 0x00002, 0x80000, 0x0A5A5, AllPages};
  unsigned seed = 1;
  for (uint32_t mask : masks) {
    SCOPED_TRACE(mask);
    distinctPlanes(seed++);
    b().write32(dirty(), mask);
    lcd().clearLog();
    const uint64_t dataBefore = lcd().dataBytes(), commandsBefore = lcd().commandBytes();

    std::vector<uint8_t> expected;
    unsigned pages = 0;
    for (unsigned p = 0; p < Pages; ++p)
      if (mask & (1u << p)) {
        const auto h = pageHeader(p);
        expected.insert(expected.end(), h.begin(), h.end());
        ++pages;
      }
    EXPECT_EQ(call("ScrBlt"), 128 * pages);
    EXPECT_EQ(lcd().commandLog(), expected);
    EXPECT_EQ(lcd().commandBytes() - commandsBefore, 4u * pages);
    EXPECT_EQ(lcd().dataBytes() - dataBefore, DataBytesPerPage * pages);
    EXPECT_EQ(b().read32(dirty()), 0u);
    for (unsigned p = 0; p < Pages; ++p)
      if (mask & (1u << p)) expectControllerHolds(p);
    std::printf("[ budget ] ScrBlt with mask 0x%05X: %u pages, %llu command + %llu data bytes\n", mask, pages,
                (unsigned long long)(lcd().commandBytes() - commandsBefore),
                (unsigned long long)(lcd().dataBytes() - dataBefore));
  }
}

TEST_F(Lcd, OnePixelInRowEightSendsPageOne) {
  EXPECT_EQ(call("CgPixel_at", {3, 8, 0x30}), 1);
  EXPECT_EQ(b().read32(dirty()), 0x2u);
  lcd().clearLog();
  EXPECT_EQ(call("ScrBlt"), 128);
  EXPECT_EQ(lcd().commandLog(), pageHeader(1));
  EXPECT_EQ(b().lcd().level(3, 8), 3);
}

TEST_F(Lcd, FillLanesFillsBothPlanesAndMarksEverything) {
  struct Case {
    uint32_t colour;
    uint8_t level;  // grey shown: 0 white .. 3 black
  };
  const Case cases[] = {{16, 2}, {32, 1}, {48, 3}, {0, 0}, {64, 0}, {17, 0}, {300, 0}, {272, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    lcd().clearLog();
    const uint64_t dataBefore = lcd().dataBytes();
    call("FillLanes", {c.colour});
    EXPECT_TRUE(lcd().commandLog().empty());  // sends nothing by itself
    EXPECT_EQ(lcd().dataBytes(), dataBefore);
    EXPECT_EQ(b().read32(dirty()), AllPages);
    EXPECT_EQ(call("ScrBlt"), 2560);
    const sim::LcdImage img = b().lcd();
    for (unsigned y = 0; y < 160; ++y)
      for (unsigned x = 0; x < 128; ++x) ASSERT_EQ(img.level(x, y), c.level) << x << "," << y;
  }
}

// The rectangle fill as built for the target, on a rectangle whose edges are
// not word-aligned and whose rows cut pages: each colour's operation on each
// plane, on exactly the rectangle's bits; inverting twice restores the planes.
TEST_F(Lcd, EachColourFillsExactlyItsRectangleOnBothPlanes) {
  enum class Op { Clear, Set, Flip };
  struct Case {
    uint32_t colour;
    Op lane1, lane2;
  };
  const Case cases[] = {{0x00, Op::Clear, Op::Clear},
                        {0x10, Op::Clear, Op::Set},
                        {0x20, Op::Set, Op::Clear},
                        {0x30, Op::Set, Op::Set},
                        {0x40, Op::Flip, Op::Flip}};
  constexpr int16_t Left = 3, Top = 5, Right = 121, Bottom = 27;  // pages 0 to 3
  const int16_t rect[4] = {Left, Top, Right, Bottom};
  const auto* bytes = reinterpret_cast<const uint8_t*>(rect);
  for (unsigned i = 0; i < sizeof rect; ++i) b().write8(Scratch + i, bytes[i]);
  auto apply = [](Op op, uint8_t v, uint8_t m) {
    return uint8_t(op == Op::Clear ? v & ~m : op == Op::Set ? v | m : v ^ m);
  };
  for (unsigned n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.colour);
    distinctPlanes(n);
    const std::vector<uint8_t> before1 = planeBytes(lane1()), before2 = planeBytes(lane2());
    b().write32(dirty(), 0);
    call("CgFillRect", {Scratch, c.colour});
    EXPECT_EQ(b().read32(dirty()), 0xFu);
    for (unsigned i = 0; i < Pages * PageBytes; ++i) {
      const unsigned page = i / PageBytes, x = i % PageBytes;
      uint8_t mask = 0;
      for (unsigned bit = 0; bit < 8; ++bit) {
        const int y = int(page * 8 + bit);
        const bool inside = x >= unsigned(Left) && x <= unsigned(Right) && y >= Top && y <= Bottom;
        if (inside) mask |= uint8_t(1u << bit);
      }
      const std::string where = "page " + std::to_string(page) + ", x " + std::to_string(x);
      ASSERT_EQ(b().read8(lane1() + i), apply(c.lane1, before1[i], mask)) << "plane 1, " << where;
      ASSERT_EQ(b().read8(lane2() + i), apply(c.lane2, before2[i], mask)) << "plane 2, " << where;
    }
  }
  // The planes the last case inverted: inverting again gives them back.
  call("CgFillRect", {Scratch, 0x40});
  const std::vector<uint8_t> again1 = planeBytes(lane1()), again2 = planeBytes(lane2());
  distinctPlanes(std::size(cases) - 1);
  EXPECT_EQ(again1, planeBytes(lane1()));
  EXPECT_EQ(again2, planeBytes(lane2()));
}

// Lines drawn by an application's MoveTo and LineTo on the target, along a
// row, along a column, shallow and steep: one pixel at each step along the
// longer axis from end to end and none elsewhere, each within half a pixel
// of the ideal line.
TEST_F(Lcd, LinesHaveOnePixelPerStepNextToTheIdealLine) {
  struct Case {
    int16_t x0, y0, x1, y1;
  };
  const Case cases[] = {{3, 70, 120, 70}, {90, 5, 90, 150},   {10, 140, 110, 120},
                        {5, 10, 9, 40},   {100, 150, 90, 20}, {0, 0, 127, 159}};
  constexpr uint32_t White = 0x00, Black = 0x30;
  constexpr int Rows = int(Pages * 8);
  auto black = [&](int x, int y) {
    const uint32_t at = unsigned(y) / 8 * PageBytes + unsigned(x), bit = 1u << (unsigned(y) % 8);
    return (b().read8(lane1() + at) & bit) && (b().read8(lane2() + at) & bit);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "(" << c.x0 << "," << c.y0 << ") to (" << c.x1 << "," << c.y1 << ")");
    call("FillLanes", {White});
    const int16_t points[4] = {c.x0, c.y0, c.x1, c.y1};
    const auto* bytes = reinterpret_cast<const uint8_t*>(points);
    for (unsigned i = 0; i < sizeof points; ++i) b().write8(Scratch + i, bytes[i]);
    call("MoveTo", {Scratch});
    call("LineTo", {Scratch + 4, Black});
    // Along the longer axis (u), across it (v).
    const bool steep = std::abs(c.y1 - c.y0) > std::abs(c.x1 - c.x0);
    const int u0 = steep ? c.y0 : c.x0, u1 = steep ? c.y1 : c.x1;
    const int v0 = steep ? c.x0 : c.y0, v1 = steep ? c.x1 : c.y1;
    const double slope = double(v1 - v0) / double(u1 - u0);
    for (int u = 0; u < (steep ? Rows : int(Columns)); ++u) {
      std::vector<int> vs;
      for (int v = 0; v < (steep ? int(Columns) : Rows); ++v)
        if (steep ? black(v, u) : black(u, v)) vs.push_back(v);
      if (u < std::min(u0, u1) || u > std::max(u0, u1)) {
        ASSERT_TRUE(vs.empty()) << "step " << u << " is off the line";
        continue;
      }
      ASSERT_EQ(vs.size(), 1u) << "step " << u;
      EXPECT_LE(std::abs(vs[0] - (v0 + slope * (u - u0))), 0.5) << "step " << u;
    }
    EXPECT_TRUE(black(c.x0, c.y0));
    EXPECT_TRUE(black(c.x1, c.y1));
  }
}

TEST_F(Lcd, FlipDisplayTurnsTheImageAtTheNextScrBlt) {
  const sim::LcdImage upright = b().lcd();  // the splash picture
  lcd().clearLog();
  call("FlipDisplay", {0});
  EXPECT_EQ(lcd().commandLog(), (std::vector<uint8_t>{0xC0, 0xA1}));
  EXPECT_EQ(b().read32(dirty()), AllPages);
  EXPECT_EQ(call("ScrBlt"), 2560);
  const sim::LcdImage turned = b().lcd();
  for (unsigned y = 0; y < 160; ++y)
    for (unsigned x = 0; x < 128; ++x)
      ASSERT_EQ(turned.level(x, y), upright.level(127 - x, 159 - y)) << x << "," << y;

  lcd().clearLog();
  call("FlipDisplay", {1});
  EXPECT_EQ(lcd().commandLog(), (std::vector<uint8_t>{0xC8, 0xA0}));
  EXPECT_EQ(call("ScrBlt"), 2560);
  EXPECT_EQ(b().lcd(), upright);
}

TEST_F(Lcd, BacklightFollowsLichtEinAndLichtAus) {
  EXPECT_TRUE(b().backlight());  // the start-up switched it on
  call("LichtAus");
  EXPECT_FALSE(b().backlight());
  EXPECT_FALSE(b().lcd().backlight());
  call("LichtEin");
  EXPECT_TRUE(b().backlight());
}

// Budget (ctest -R Budget): a full-screen rectangle must cost at least 8
// times fewer instructions than the same pixels through CgPixel_at.
class LcdBudget : public Lcd {};

TEST_F(LcdBudget, FullScreenFillCostsFarLessThanThePixelWrite) {
  const uint8_t rect[8] = {0, 0, 0, 0, 127, 0, 159, 0};  // {0, 0, 127, 159}, little-endian int16
  for (unsigned i = 0; i < sizeof rect; ++i) b().write8(Scratch + i, rect[i]);
  b().write32(VICIntEnClr, TimerChannel);

  uint64_t before = b().instructionsExecuted();
  call("CgFillRect", {Scratch, 0x30});
  const uint64_t fill = b().instructionsExecuted() - before;
  for (unsigned i = 0; i < Pages * PageBytes; ++i) {
    ASSERT_EQ(b().read8(lane1() + i), 0xFF);
    ASSERT_EQ(b().read8(lane2() + i), 0xFF);
  }

  before = b().instructionsExecuted();
  for (uint32_t y = 0; y < 160; ++y)
    for (uint32_t x = 0; x < 128; ++x) call("CgPixel_at", {x, y, 0x10});
  const uint64_t pixels = b().instructionsExecuted() - before;
  for (unsigned i = 0; i < Pages * PageBytes; ++i) {
    ASSERT_EQ(b().read8(lane1() + i), 0x00);
    ASSERT_EQ(b().read8(lane2() + i), 0xFF);
  }
  b().write32(VICIntEnable, TimerChannel);

  std::printf(
      "[ budget ] full-screen CgFillRect: %llu instructions; 20480 x CgPixel_at: %llu (%.1f times more)\n",
      (unsigned long long)fill, (unsigned long long)pixels, double(pixels) / double(fill));
  EXPECT_GE(pixels, 8 * fill);
}

}  // namespace
