/*
 * Tests the panel picture as levels, as scaled RGB and as PNG files, and the comparison of a panel
 * with a reference picture. Most tests start from one synthetic pattern, change a few known pixels
 * and check that exactly these are reported. Positions and counts are in panel pixels whatever the
 * scale, while the rendered data is indexed in scaled pixels. Reading a PNG gets no scale or
 * backlight hint: both must follow from its size and colours, so the colours have to be distinct.
 */
#include "board/LcdImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>

namespace dorbo::sim {
namespace {

class LcdImageTest : public ::testing::Test {
 protected:
  // Of this process alone: test runs of other trees share the directory.
  std::string path(const std::string& name) {
    return ::testing::TempDir() + "lcdimage_" + std::to_string(::getpid()) + "_" + name;
  }
  // Tiles of 8 by 10 pixels step through the four levels, so neighbouring tiles differ both ways.
  // Pixel (40, 50) has (5 + 5) % 4 = 2.
  static LcdImage pattern(bool backlight) {
    LcdImage img;
    img.setBacklight(backlight);
    for (unsigned y = 0; y < LcdImage::kHeight; ++y)
      for (unsigned x = 0; x < LcdImage::kWidth; ++x)
        img.setLevel(x, y, static_cast<uint8_t>((x / 8 + y / 10) % 4));
    return img;
  }
};

TEST_F(LcdImageTest, EightDistinctColoursAndGreysGetDarker) {
  std::set<std::tuple<int, int, int>> colours;
  for (bool lit : {false, true}) {
    for (uint8_t l = 0; l < LcdImage::kLevels; ++l) {
      const auto c = LcdImage::colour(l, lit);
      colours.insert({c.r, c.g, c.b});
      // Level 0 is the lightest and has nothing to compare with; l - 1 would leave the range.
      if (l > 0) {
        const auto lighter = LcdImage::colour(l - 1, lit);
        EXPECT_LT(c.r + c.g + c.b, lighter.r + lighter.g + lighter.b);
      }
    }
    EXPECT_GT(LcdImage::colour(0, true).g, LcdImage::colour(0, false).g) << "lit is brighter";
  }
  // Two backlight states times four levels. A colour shared by two of them would make a picture
  // ambiguous to read back.
  EXPECT_EQ(colours.size(), 8u);
}

TEST_F(LcdImageTest, RenderScalesEveryPixelToABlock) {
  const LcdImage img = pattern(true);
  const RgbImage rgb = img.render(3);
  ASSERT_EQ(rgb.width, 384u);
  ASSERT_EQ(rgb.height, 480u);
  // Rows follow each other without padding, three bytes to a pixel.
  const auto at = [&](unsigned x, unsigned y) {
    const size_t i = (size_t{y} * rgb.width + x) * 3;
    return LcdImage::Rgb{rgb.rgb[i], rgb.rgb[i + 1], rgb.rgb[i + 2]};
  };
  // (29, 34) lies inside the 3 by 3 block of panel pixel (9, 11), away from its first corner, so a
  // block filled only in part would show.
  EXPECT_EQ(at(3 * 9 + 2, 3 * 11 + 1), LcdImage::colour(img.level(9, 11), true));
  EXPECT_EQ(at(383, 479), LcdImage::colour(img.level(127, 159), true));
}

TEST_F(LcdImageTest, PngRoundTripAtEveryScale) {
  for (bool lit : {false, true}) {
    for (unsigned scale : {1u, 2u, 4u}) {
      const LcdImage img = pattern(lit);
      const std::string file = path("roundtrip.png");
      std::string error;
      ASSERT_TRUE(img.writePng(file, scale, &error)) << error;
      EXPECT_TRUE(img.matchesPng(file, &error)) << error;
      const auto back = LcdImage::fromPng(file, &error);
      ASSERT_TRUE(back) << error;
      // Equality covers the backlight as well as the levels, and the scale must have been found
      // from the file's size alone.
      EXPECT_EQ(*back, img) << "lit " << lit << " scale " << scale;
    }
  }
}

TEST_F(LcdImageTest, MismatchSaysWhereAndHowMuch) {
  LcdImage img = pattern(false);
  const std::string file = path("reference.png");
  ASSERT_TRUE(img.writePng(file, 2));
  // One step on, modulo 4, always gives a different level; here 2 becomes 3, and 3 becomes 0 at
  // (100, 150).
  img.setLevel(40, 50, (img.level(40, 50) + 1) % 4);
  img.setLevel(100, 150, (img.level(100, 150) + 1) % 4);
  std::string why;
  EXPECT_FALSE(img.matchesPng(file, &why));
  // Each changed pixel covers four picture pixels at scale 2 but counts once.
  EXPECT_NE(why.find("2 pixels differ; first at (40, 50)"), std::string::npos) << why;
  LcdImage lit = pattern(true);
  EXPECT_FALSE(lit.matchesPng(file, &why)) << "the backlight counts";
  EXPECT_EQ(img.differingPixels(pattern(false)), 2u);
}

// The comparison a failed script check reports, and its picture: the panel
// pixels that differ in red over a faded copy of the picture, at its scale.
TEST_F(LcdImageTest, DifferencePictureMarksEachDifferingPixel) {
  constexpr unsigned kScale = 2;
  const RgbImage picture = pattern(true).render(kScale);
  LcdImage panel = pattern(true);
  EXPECT_TRUE(panel.compare(picture).same);
  // (3, 150) has the smallest x but a later row than (40, 50), so the first position reported
  // tells row order from column order.
  const std::pair<unsigned, unsigned> changed[] = {{40, 50}, {127, 159}, {3, 150}};
  for (const auto& [x, y] : changed) panel.setLevel(x, y, (panel.level(x, y) + 2) % 4);

  const LcdImage::Comparison c = panel.compare(picture);
  EXPECT_FALSE(c.same);
  EXPECT_EQ(c.scale, kScale);
  EXPECT_EQ(c.differing, 3u);
  EXPECT_EQ(std::make_pair(c.firstX, c.firstY), std::make_pair(40u, 50u)) << "row by row";
  EXPECT_EQ(c.panelColour, LcdImage::colour(panel.level(40, 50), true));
  EXPECT_EQ(c.pictureColour, LcdImage::colour(pattern(true).level(40, 50), true));
  // rfind with position 0 matches only at the start, so this is a prefix test; more text may
  // follow.
  EXPECT_EQ(panel.describe(c).rfind("3 pixels differ; first at (40, 50)", 0), 0u) << panel.describe(c);

  const RgbImage diff = panel.difference(picture);
  ASSERT_EQ(diff.width, picture.width);
  ASSERT_EQ(diff.height, picture.height);
  const auto at = [](const RgbImage& img, unsigned x, unsigned y) {
    const size_t i = (size_t{y} * img.width + x) * 3;
    return LcdImage::Rgb{img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
  };
  // Pure red can stand for a difference because the faded pixels must have all channels above 128,
  // as checked below.
  const LcdImage::Rgb red{255, 0, 0};
  unsigned reds = 0;
  for (unsigned y = 0; y < diff.height; ++y) {
    for (unsigned x = 0; x < diff.width; ++x) {
      const LcdImage::Rgb d = at(diff, x, y), p = at(picture, x, y);
      if (d == red) {
        ++reds;
        continue;
      }
      // Faded towards white, so that the red stands out.
      EXPECT_GE(d.r + d.g + d.b, p.r + p.g + p.b) << x << ", " << y;
      EXPECT_GT(std::min({d.r, d.g, d.b}), 128) << "paler than half white at " << x << ", " << y;
    }
  }
  // Three panel pixels, each a 2 by 2 block, give 12.
  EXPECT_EQ(reds, 3 * kScale * kScale);
  // Looks at the far corner of each block, the last to be filled.
  for (const auto& [x, y] : changed) EXPECT_EQ(at(diff, x * kScale + 1, y * kScale + 1), red);

  const RgbImage odd{100, 160, std::vector<uint8_t>(100 * 160 * 3, 0)};
  // A width of 100 is no multiple of 128, and scale 0 is how compare() tells that the picture
  // can't be matched.
  EXPECT_EQ(panel.compare(odd).scale, 0u);
}

TEST_F(LcdImageTest, PicturesThatAreNotOfThePanelAreRefused) {
  std::string error;
  EXPECT_FALSE(LcdImage::fromPng(path("missing.png"), &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos);

  // Holds as many bytes as its size calls for, so the panel's size check is what must refuse it.
  RgbImage wrongSize{100, 160, std::vector<uint8_t>(100 * 160 * 3, 0)};
  ASSERT_TRUE(writePng(path("wrongsize.png"), wrongSize));
  EXPECT_FALSE(LcdImage::fromPng(path("wrongsize.png"), &error));
  EXPECT_FALSE(LcdImage{}.matchesPng(path("wrongsize.png"), &error));
  EXPECT_NE(error.find("not a multiple"), std::string::npos) << error;

  RgbImage foreign = LcdImage{}.render(1);
  // Byte 1500 is the red channel of pixel 500; at 128 pixels a row that is 3 * 128 + 116, hence
  // (116, 3) in the message.
  foreign.rgb[3 * 500] = 1;  // a colour the panel never shows
  ASSERT_TRUE(writePng(path("foreign.png"), foreign));
  EXPECT_FALSE(LcdImage::fromPng(path("foreign.png"), &error));
  EXPECT_NE(error.find("(116, 3)"), std::string::npos) << error;

  const std::string text = path("text.png");
  std::FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("not a png", f);
  std::fclose(f);
  EXPECT_FALSE(LcdImage::fromPng(text, &error));
  // The directories do not exist, so the write has to fail and return false rather than create
  // them.
  EXPECT_FALSE(writePng(::testing::TempDir() + "no/such/dir.png", foreign, &error));
}

}  // namespace
}  // namespace dorbo::sim
