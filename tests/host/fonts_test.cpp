// The generated font and picture records against the metrics they must carry:
// header fields, which codes have glyphs, the width range, and a glyph table
// whose offsets and sizes add up to the record's size.
#include "gdi/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t HeaderBytes = 6;
constexpr size_t EntryBytes = 4;
constexpr size_t PadBytes = 1;

using CodeRanges = std::vector<std::pair<unsigned, unsigned>>;

const CodeRanges GermanLetters = {{196, 196}, {214, 214}, {220, 220}, {223, 223},
                                  {228, 228}, {246, 246}, {252, 252}};

CodeRanges withGerman(CodeRanges r) {
  r.insert(r.end(), GermanLetters.begin(), GermanLetters.end());
  return r;
}

struct FontRow {
  const char* name;
  std::span<const uint8_t> record;
  uint8_t capHeight, dY, ascent, descent, first, last;
  unsigned narrowest, widest;
  CodeRanges glyphs;
};

const std::vector<FontRow>& fontTable() {
  static const std::vector<FontRow> rows = {
      {"Simple5x7_7", Simple5x7_7, 0, 7, 6, 1, 0, 255, 6, 6, {{0, 127}, {160, 255}}},
      {"Simple6x13_13", Simple6x13_13, 0, 13, 11, 2, 0, 255, 7, 7, {{0, 127}, {160, 255}}},
      {"Helvetica_12", Helvetica_12, 8, 12, 10, 2, 31, 252, 3, 12, withGerman({{31, 128}})},
      {"Helvetica_Bold_12", Helvetica_Bold_12, 8, 12, 10, 2, 31, 252, 3, 11, withGerman({{31, 128}})},
      {"Helvetica_14", Helvetica_14, 9, 14, 11, 3, 31, 252, 2, 12, withGerman({{31, 128}})},
      {"Helvetica_Bold_14", Helvetica_Bold_14, 9, 14, 11, 3, 17, 252, 3, 27,
       withGerman({{17, 20}, {25, 26}, {28, 128}})},
      {"Lucida_Bold_20", Lucida_Bold_20, 0, 20, 19, 1, 31, 252, 3, 20,
       withGerman({{31, 32}, {37, 37}, {45, 63}, {65, 90}, {97, 122}, {127, 127}})},
  };
  return rows;
}

// Names the font in test output instead of dumping the row's bytes.
void PrintTo(const FontRow& f, std::ostream* os) { *os << f.name; }

struct Entry {
  unsigned offset, width, rows;
};

Entry entry(std::span<const uint8_t> font, unsigned code) {
  const uint8_t* e = &font[HeaderBytes + EntryBytes * (code - font[4])];
  return {unsigned(e[0]) << 8 | e[1], e[2], e[3]};
}

size_t bitmapBytes(const Entry& e) { return (e.width * e.rows + 7) / 8; }

bool ink(std::span<const uint8_t> font, const Entry& e, unsigned x, unsigned y) {
  unsigned bit = y * e.width + x;
  return (font[e.offset + bit / 8] >> (bit % 8)) & 1;
}

bool hasInk(std::span<const uint8_t> font, unsigned code) {
  Entry e = entry(font, code);
  for (unsigned y = 0; y < e.rows; ++y)
    for (unsigned x = 0; x < e.width; ++x)
      if (ink(font, e, x, y)) return true;
  return false;
}

std::set<unsigned> codesOf(const CodeRanges& ranges) {
  std::set<unsigned> codes;
  for (auto [lo, hi] : ranges)
    for (unsigned c = lo; c <= hi; ++c) codes.insert(c);
  return codes;
}

class FontRecord : public ::testing::TestWithParam<FontRow> {};

TEST_P(FontRecord, HeaderCarriesTheFontsMetrics) {
  const FontRow& f = GetParam();
  const uint8_t expected[HeaderBytes] = {f.capHeight, f.dY, f.ascent, f.descent, f.first, f.last};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), f.record.begin()));
  EXPECT_EQ(f.record[2] + f.record[3], f.record[1]);
}

TEST_P(FontRecord, ExactlyTheListedCodesHaveGlyphsOfFullHeight) {
  const FontRow& f = GetParam();
  const std::set<unsigned> withGlyph = codesOf(f.glyphs);
  for (unsigned code = f.first; code <= f.last; ++code) {
    Entry e = entry(f.record, code);
    if (withGlyph.count(code)) {
      EXPECT_EQ(e.rows, f.dY) << "code " << code;
      EXPECT_GT(e.width, 0u) << "code " << code;
    } else {
      EXPECT_EQ(e.rows, 0u) << "code " << code;
      EXPECT_EQ(e.width, 0u) << "code " << code;
    }
  }
}

TEST_P(FontRecord, WidthsSpanTheFontsRange) {
  const FontRow& f = GetParam();
  std::vector<unsigned> widths;
  for (unsigned code : codesOf(f.glyphs)) widths.push_back(entry(f.record, code).width);
  EXPECT_EQ(*std::min_element(widths.begin(), widths.end()), f.narrowest);
  EXPECT_EQ(*std::max_element(widths.begin(), widths.end()), f.widest);
}

TEST_P(FontRecord, BitmapsFollowTheTableBackToBackUpToThePad) {
  const FontRow& f = GetParam();
  size_t offset = HeaderBytes + EntryBytes * (f.last - f.first + 1);
  for (unsigned code = f.first; code <= f.last; ++code) {
    Entry e = entry(f.record, code);
    ASSERT_EQ(e.offset, offset) << "code " << code;
    offset += bitmapBytes(e);
    // Bits past the glyph's last pixel are clear, so that the data is canonical.
    if (unsigned used = e.width * e.rows % 8) {
      EXPECT_EQ(f.record[offset - 1] >> used, 0) << "code " << code;
    }
  }
  EXPECT_EQ(offset + PadBytes, f.record.size());
  EXPECT_EQ(f.record.back(), 0);
}

TEST_P(FontRecord, DegreeSignAndFallbackGlyphAreDrawn) {
  const FontRow& f = GetParam();
  EXPECT_TRUE(hasInk(f.record, 127));
  if (f.first > 0) {
    EXPECT_TRUE(hasInk(f.record, f.first)) << "glyph drawn for codes outside the font";
  }
}

INSTANTIATE_TEST_SUITE_P(SevenFonts, FontRecord, ::testing::ValuesIn(fontTable()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FontGlyphs, NamedGlyphsHaveTheirWidths) {
  struct Case {
    std::span<const uint8_t> font;
    unsigned code, width;
  } cases[] = {
      {Helvetica_12, 31, 6},        // the box drawn for codes outside the font
      {Helvetica_Bold_14, 17, 7},   // the left arrow, drawn likewise
      {Helvetica_Bold_14, 29, 27},  // the face of the key-test caption
  };
  for (const Case& c : cases) EXPECT_EQ(entry(c.font, c.code).width, c.width) << "code " << c.code;
}

// Bitmaps are one bit stream per glyph, least significant bit first, rows not
// starting on a byte: read back, these hand-drawn glyphs show their drawing.
TEST(FontGlyphs, BitmapsReadBackAsDrawn) {
  struct Case {
    const char* font;
    std::span<const uint8_t> record;
    unsigned code;
    std::vector<std::string> picture;
  } cases[] = {
      {"Helvetica_12",
       Helvetica_12,
       31,
       {"......", "......", "#####.", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.", "#...#.", "#####.",
        "......", "......"}},
      {"Simple5x7_7",
       Simple5x7_7,
       127,
       {".#....", "#.#...", ".#....", "......", "......", "......", "......"}},
  };
  for (const Case& c : cases) {
    Entry e = entry(c.record, c.code);
    ASSERT_EQ(e.rows, c.picture.size()) << c.font;
    for (unsigned y = 0; y < e.rows; ++y) {
      std::string row;
      for (unsigned x = 0; x < e.width; ++x) row += ink(c.record, e, x, y) ? '#' : '.';
      EXPECT_EQ(row, c.picture[y]) << c.font << " code " << c.code << " row " << y;
    }
  }
}

TEST(FontGlyphs, KeySymbolsOfTheKeyTestAreDrawn) {
  for (unsigned code : {17u, 18u, 19u, 20u, 25u, 26u, 28u, 29u, 30u})
    EXPECT_TRUE(hasInk(Helvetica_Bold_14, code)) << "code " << code;
}

// The start-up caption is drawn in Helvetica_Bold_12 from x = 9 over the black
// band that ends at x = 119, where the dark grey frame begins. Its ink must stay
// on the band and leave a black column before the frame, as it does on the left.
TEST(FontGlyphs, StartCaptionStaysOnItsBand) {
  constexpr unsigned CaptionX = 9, BandRight = 119;
  const std::string caption = "Dorbo Base 0.02 (GCC)";  // the firmware's Manifest
  unsigned x = CaptionX, rightmostInk = 0;
  for (unsigned char ch : caption) {
    const Entry e = entry(Helvetica_Bold_12, ch);
    ASSERT_GT(e.rows, 0u) << "'" << ch << "' has no glyph";
    for (unsigned y = 0; y < e.rows; ++y)
      for (unsigned col = 0; col < e.width; ++col)
        if (ink(Helvetica_Bold_12, e, col, y)) rightmostInk = std::max(rightmostInk, x + col);
    x += e.width;
  }
  EXPECT_GT(rightmostInk, CaptionX);
  EXPECT_LT(rightmostInk, BandRight) << "caption advances to x = " << x;
}

constexpr unsigned PictureWidth = 128, PictureHeight = 160, PixelsPerByte = 4;

TEST(StartPicture, CoversTheScreen) {
  ASSERT_EQ(sizeof Startbild, 2 + PictureWidth * PictureHeight / PixelsPerByte + PadBytes);
  EXPECT_EQ(Startbild[0], PictureWidth);
  EXPECT_EQ(Startbild[1], PictureHeight);
  EXPECT_EQ(Startbild[sizeof Startbild - 1], 0);
}

// Pixels are two bits each, the low pair of a byte first, rows back to back:
// read back that way, the record shows the drawn picture.
TEST(StartPicture, PixelsReadBackAsDrawn) {
  const char* source = std::getenv("DORBO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream drawn(std::string(source) + "/tools/picgen/Startbild.pic");
  ASSERT_TRUE(drawn);
  const std::string greys = ".-x#";  // white, light grey, dark grey, black
  unsigned pixel = 0, wrong = 0;
  std::string firstWrong;
  for (std::string line; std::getline(drawn, line);) {
    if (line.starts_with(';')) continue;
    ASSERT_EQ(line.size(), PictureWidth) << "row " << pixel / PictureWidth;
    for (char ch : line) {
      const size_t value = greys.find(ch);
      ASSERT_NE(value, std::string::npos) << "row " << pixel / PictureWidth;
      const unsigned stored = (Startbild[2 + pixel / PixelsPerByte] >> (2 * (pixel % PixelsPerByte))) & 3;
      if (stored != value && wrong++ == 0)
        firstWrong = std::to_string(pixel % PictureWidth) + "," + std::to_string(pixel / PictureWidth);
      ++pixel;
    }
  }
  EXPECT_EQ(pixel, PictureWidth * PictureHeight);
  EXPECT_EQ(wrong, 0u) << "first at x,y = " << firstWrong;
}

}  // namespace
