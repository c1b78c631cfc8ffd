// Text: glyphs as bit streams, clipped and transparent; the measuring calls;
// the font pool and the string calls on the built-in fonts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "font_testing.h"
#include "gdi/Pixel.h"
#include "gdi/fonts.h"
#include "gdi/gdi.h"
#include "gdi_testing.h"

namespace {

using namespace gditest;

// A small font whose bitmaps cross byte boundaries in the middle of rows.
const std::map<unsigned, GlyphArt> SmallGlyphs = {
    {31, {{"####", "#..#", "#..#", "#..#", "####"}}},  // the stand-in for codes outside the range
    {32, {{"...", "...", "...", "...", "..."}}},
    {33, {{"#.#", ".#.", "##.", "..#", "#.#"}}},
    // 34 has no glyph
    {35, {{"#......", ".##....", "...###.", "......#", "#.#.#.#"}}},
    {40, {{"#", ".", "#", ".", "#"}}},
};
constexpr uint8_t SmallFirst = 31, SmallLast = 40, SmallRows = 5;

// Reinterprets the raw record in place, so the bytes must outlive the returned pointer.
const CgFont* asFont(const uint8_t* p) { return reinterpret_cast<const CgFont*>(p); }

// The screen after drawing code c at (x, y): each ink pixel on the screen
// takes the colour code; the pages of those pixels are marked.
struct Expected {
  Screen screen;
  // One bit per band of 8 rows: bit 0 covers rows 0 to 7, and row 157 sets bit 19.
  uint32_t pages = 0;
};

Expected drawnGlyph(Screen s, const uint8_t* font, int x, int y, uint32_t c, uint32_t mode) {
  Expected e;
  for (const Ink& p : decodeGlyph(font, c).ink) {
    // Where long is wider than int, as on 64-bit Linux, x = INT_MAX plus an ink offset stays in
    // range until the clip test rejects it.
    const long sx = long(x) + p.x, sy = long(y) + p.y;
    if (sx < 0 || sx >= W || sy < 0 || sy >= H) continue;
    s.at(int(sx), int(sy)) = paint(s.at(int(sx), int(sy)), mode);
    // Marked whatever paint() returned, so a mode without a colour still dirties the page; ink
    // clipped above marks nothing.
    e.pages |= 1u << (sy / 8);
  }
  e.screen = s;
  return e;
}

class Text : public ::testing::Test {
 protected:
  void SetUp() override { clearAll(); }
};

// The record ends on a guard page without its pad byte, so a bitmap read
// one byte too far would fault.
TEST_F(Text, GlyphsAreClippedTransparentAndReadAsOneBitStream) {
  const GuardedBytes font(fontRecord(SmallRows, 4, SmallFirst, SmallLast, SmallGlyphs, false));
  struct Case {
    int x, y;
    uint32_t c, mode;
    int advance;
  };
  // The advance is the glyph's full width even when clipping hides part or all of it: code 35 at x
  // = -3 loses its first three columns and still returns 7. Codes outside 31 to 40 borrow glyph 31
  // and return 4, while 34 lies inside the range without a glyph and returns 0.
  const Case cases[] = {
      {10, 10, 35, 0x30, 7},     {10, 10, 33, 0x10, 3},         {0, 0, 40, 0x20, 1},
      {60, 70, 31, 0x40, 4},     {-3, 20, 35, 0x30, 7},         {124, 20, 35, 0x30, 7},
      {-7, 20, 35, 0x30, 7},     {128, 20, 35, 0x30, 7},        {30, -2, 35, 0x30, 7},
      {30, 157, 35, 0x30, 7},    {30, 160, 35, 0x30, 7},        {30, -5, 35, 0x30, 7},
      {30, 40, 34, 0x30, 0},     {30, 40, 9, 0x30, 4},          {30, 40, 41, 0x30, 4},
      {30, 40, 255, 0x30, 4},    {30, 40, 0x100 + 35, 0x30, 4},  // above 255: outside, not code 35
      {30, 40, 35, 0x50, 7},  // no colour: nothing changes, pages still marked
      {30, 40, 35, 0x3F, 7},     {INT_MAX, 0, 35, 0x30, 7},     {0, INT_MAX, 35, 0x30, 7},
      {INT_MIN, 0, 35, 0x30, 7}, {0, INT_MIN, 35, 0x30, 7},     {30, 40, 32, 0x30, 3},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.c << " at " << c.x << "," << c.y << " mode " << c.mode);
    clearAll();
    show(noise(seed++));
    // Captured before the draw, because the expected screen is this background with the ink
    // painted over it.
    const Expected want = drawnGlyph(capture(), font.data(), c.x, c.y, c.c, c.mode);
    EXPECT_EQ(gdi::drawGlyph(c.x, c.y, c.c, c.mode, asFont(font.data())), c.advance);
    EXPECT_EQ(capture(), want.screen);
    EXPECT_EQ(DirtyPages, want.pages);
  }
}

TEST_F(Text, MeasuringReadsTheRecord) {
  const auto rec = fontRecord(SmallRows, 4, SmallFirst, SmallLast, SmallGlyphs);
  const CgFont* f = asFont(rec.data());
  EXPECT_EQ(Get_dY(f), 5);
  EXPECT_EQ(Get_Ascent(f), 4);
  EXPECT_EQ(Get_Descent(f), 1);
  // Measuring gives 0 outside the range, where drawing would use glyph 31. 0x123 has the low byte
  // 35, whose width is 7, so the 0 shows that the code is not cut to eight bits.
  const std::pair<uint32_t, int> widths[] = {{31, 4}, {32, 3}, {33, 3},    {34, 0},
                                             {35, 7}, {36, 0}, {40, 1},    {30, 0},
                                             {41, 0}, {0, 0},  {0x123, 0}, {0xFFFFFFFFu, 0}};
  for (auto [code, w] : widths) EXPECT_EQ(Get_dX(f, code), w) << code;

  // Widths add up per character: "!!#" is 3 + 3 + 7 = 13, and "(\xE4!" is 1 + 0 + 3 = 4, because
  // byte 0xE4 lies above the last code.
  const std::pair<std::string, int> strings[] = {{"", 0},     {"#", 7},  {"!!#", 13},   {"\x09", 0},
                                                 {"\x1F", 4}, {"\"", 0}, {"(\xE4!", 4}, {"  ", 6}};
  for (const auto& [s, w] : strings) EXPECT_EQ(StringWidth(s.c_str(), f), w) << s;
  EXPECT_EQ(DirtyPages, 0u);
}

TEST_F(Text, InvertingTwiceRestoresAndWhiteErasesOnlyTheInk) {
  const auto rec = fontRecord(SmallRows, 4, SmallFirst, SmallLast, SmallGlyphs);
  show(noise(3));
  const Screen before = capture();
  gdi::drawGlyph(50, 50, 35, gdi::Invert, asFont(rec.data()));
  // Without this check a drawGlyph that did nothing would pass the test.
  EXPECT_NE(capture(), before);
  gdi::drawGlyph(50, 50, 35, gdi::Invert, asFont(rec.data()));
  EXPECT_EQ(capture(), before);

  const CgRect all = {0, 0, 127, 159};
  CgFillRect(&all, gdi::Black);
  gdi::drawGlyph(50, 50, 35, gdi::White, asFont(rec.data()));
  // A black pixel is captured as 3 and a white one as 0, so only the ink positions may differ from
  // the filled screen.
  Screen expected{std::vector<int>(W * H, 3)};
  for (const Ink& p : decodeGlyph(rec.data(), 35).ink) expected.at(50 + p.x, 50 + p.y) = 0;
  EXPECT_EQ(capture(), expected);
}

// --- the built-in fonts ---------------------------------------------------

TEST(FontPoolTest, ModesPickTheirFont) {
  const uint8_t* const fonts[] = {Simple5x7_7,  Simple6x13_13,     Helvetica_12,  Helvetica_Bold_12,
                                  Helvetica_14, Helvetica_Bold_14, Lucida_Bold_20};
  for (unsigned i = 0; i < gdi::FontCount; ++i) EXPECT_EQ(FontPool[i], fonts[i]) << i;
  // Only the low four bits choose the font: 0x35 gives 5 and 0x42 gives 2. Values from FontCount
  // to 15 fall back to Helvetica_12, and the bits above must not change the choice.
  for (uint32_t mode = 0; mode < 16; ++mode) {
    const uint8_t* want = mode < gdi::FontCount ? fonts[mode] : Helvetica_12;
    EXPECT_EQ(Get_Font(mode), asFont(want)) << mode;
    EXPECT_EQ(Get_Font(mode | 0x30), asFont(want)) << mode;
    EXPECT_EQ(Get_Font(mode | 0xFFF0), asFont(want)) << mode;
  }
  EXPECT_EQ(Get_Font(0x42), asFont(Helvetica_12));
  EXPECT_EQ(Get_Font(0x35), asFont(Helvetica_Bold_14));
}

TEST_F(Text, BuiltInFontsOutsideTheirRange) {
  const CgFont* helv = Get_Font(2);
  const CgFont* bold14 = Get_Font(5);
  // Code 9: drawn as the first glyph (box, left arrow) but measured as 0.
  EXPECT_EQ(CgCh_at(10, 10, 9, 0x32), 6);
  EXPECT_EQ(Get_dX(helv, 9), 0);
  EXPECT_EQ(StringWidth("\x09", helv), 0);
  EXPECT_EQ(CgCh_at(10, 40, 9, 0x35), 7);
  EXPECT_EQ(Get_dX(bold14, 9), 0);
  // Code 150: inside the range without a glyph.
  clearAll();
  // The clearAll() before this drops the pages marked by the glyphs drawn above, so the DirtyPages
  // check below covers code 150 alone: no glyph, no advance, no marked page.
  EXPECT_EQ(CgCh_at(10, 10, 150, 0x32), 0);
  EXPECT_EQ(StringWidth("\x96", helv), 0);
  EXPECT_EQ(DirtyPages, 0u);
}

TEST_F(Text, CharactersOfEveryFontAtTheEdges) {
  struct Case {
    int x, y;
    uint32_t c;
  };
  const Case cases[] = {{10, 10, 'A'}, {-3, 30, 'W'}, {122, 30, 'M'}, {20, 150, 'g'}, {20, 160, 'g'},
                        {20, -5, 'B'}, {40, 50, 9},   {40, 50, 200},  {40, 50, 127},  {40, 50, 0xE4}};
  unsigned seed = 20;
  // Adding the font number to 0x30 steps through the pool and leaves the colour bits alone.
  for (uint32_t mode = 0x30; mode < 0x30 + gdi::FontCount; ++mode)
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "font " << (mode & 15) << " code " << c.c << " at " << c.x << "," << c.y);
      clearAll();
      show(noise(seed++));
      const uint8_t* font = reinterpret_cast<const uint8_t*>(Get_Font(mode));
      const Expected want = drawnGlyph(capture(), font, c.x, c.y, c.c, mode);
      // Compared with the decoded width and not with Get_dX, which returns 0 for a code outside
      // the range although a glyph is drawn for it.
      EXPECT_EQ(CgCh_at(c.x, c.y, c.c, mode), decodeGlyph(font, c.c).width);
      EXPECT_EQ(capture(), want.screen);
      EXPECT_EQ(DirtyPages, want.pages);
    }
}

TEST_F(Text, StringsAdvanceByTheDrawnWidths) {
  const char* s = "Dorbo \x09\xFC!";
  // 0x3A asks for font 10, which falls back to Helvetica_12.
  for (uint32_t mode : {0x33u, 0x40u, 0x3Au, 0x36u}) {
    SCOPED_TRACE(mode);
    clearAll();
    const uint8_t* font = reinterpret_cast<const uint8_t*>(Get_Font(mode));
    Expected want{capture(), 0};
    int x = -4;
    for (const char* p = s; *p; ++p) {
      // Each glyph goes onto the screen left by the one before, since an inverting mode depends on
      // what is already there. The cast matters where char is signed: 0xFC has to arrive as 252,
      // not as a huge code.
      const Expected step = drawnGlyph(want.screen, font, x, 100, uint8_t(*p), mode);
      want.screen = step.screen;
      want.pages |= step.pages;
      // Follows the drawn width: in Helvetica_12 code 9 moves x by 6, although StringWidth counts
      // it as 0.
      x += decodeGlyph(font, uint8_t(*p)).width;
    }
    EXPECT_EQ(CgStr_at(-4, 100, s, mode), x);
    EXPECT_EQ(capture(), want.screen);
    EXPECT_EQ(DirtyPages, want.pages);
  }
  clearAll();
  EXPECT_EQ(CgStr_at(17, 30, "", 0x33), 17);
  EXPECT_EQ(DirtyPages, 0u);
  // Off the right edge characters still advance.
  EXPECT_EQ(CgStr_at(120, 30, "WWWW", 0x33), 120 + 4 * Get_dX(Get_Font(3), 'W'));
}

TEST_F(Text, StringTwiceInvertingRestoresTheScreen) {
  show(noise(8));
  const Screen before = capture();
  // Mode 0x44 inverts with font 4; the second call flips the same ink back, so no copy of the
  // background is needed.
  CgStr_at(3, 70, "Hallo Welt", 0x44);
  EXPECT_NE(capture(), before);
  CgStr_at(3, 70, "Hallo Welt", 0x44);
  EXPECT_EQ(capture(), before);
}

}  // namespace
