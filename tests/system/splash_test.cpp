// The start-up pictures on the emulated LCD: the splash picture right after
// the graphics start, then after one second the caption band over its
// bottom 32 rows, compared with the reference images that the tests keep.
#include <gtest/gtest.h>

#include <vector>

#include "Firmware.h"
#include "board/Board.h"
#include "board/LcdController.h"

namespace {

using namespace dorbo;
using dorbo::testing::lcdMatches;
using dorbo::testing::sym;
using sim::kPsPerMs;

constexpr uint32_t T0TC = 0xE0004008;
constexpr uint32_t CaptionAtMs = 1000;
constexpr uint64_t PageDataBytes = 256, ScreenDataBytes = 20 * PageDataBytes;
constexpr unsigned Width = 128, Height = 160;
constexpr unsigned BandTop = 128, BandPages = 4;  // R1 covers rows 128-159, pages 16-19

// The splash picture as its record in flash says it should look.
sim::LcdImage startbild(sim::Board& b) {
  const uint32_t rec = sym(b, "Startbild");
  EXPECT_EQ(b.read8(rec), Width);
  EXPECT_EQ(b.read8(rec + 1), Height);
  const auto bytes = b.readBytes(rec + 2, Width * Height / 4);
  sim::LcdImage img;
  for (unsigned k = 0; k < Width * Height; ++k)
    img.setLevel(k % Width, k / Width, (bytes[k / 4] >> (2 * (k % 4))) & 3);
  img.setBacklight(true);
  return img;
}

TEST(Splash, PictureAfterTheGraphicsStartThenTheCaptionBandAfterOneSecond) {
  auto board = dorbo::testing::bootBoard();
  sim::Board& b = *board;
  sim::LcdController& lcd = b.lcdController();

  // init_GDI's white screen, then the picture, then the light.
  b.runUntil([&] { return lcd.dataBytes() >= 2 * ScreenDataBytes; }, 900 * kPsPerMs);
  b.runFor(2 * kPsPerMs);
  ASSERT_LT(b.read32(T0TC), CaptionAtMs);
  EXPECT_EQ(lcd.dataBytes(), 2 * ScreenDataBytes);
  EXPECT_TRUE(b.backlight());
  EXPECT_EQ(b.lcd(), startbild(b));
  EXPECT_TRUE(lcdMatches(b, "splash"));

  // Nothing more until the second is full.
  b.runUntil([&] { return b.read32(T0TC) >= CaptionAtMs - 5; }, 1200 * kPsPerMs);
  EXPECT_EQ(lcd.dataBytes(), 2 * ScreenDataBytes);
  lcd.clearLog();

  // The band: only its four pages are sent.
  b.runUntil([&] { return b.read32(T0TC) >= CaptionAtMs + 50; }, 100 * kPsPerMs);
  EXPECT_EQ(lcd.dataBytes(), 2 * ScreenDataBytes + BandPages * PageDataBytes);
  std::vector<uint8_t> headers;
  for (uint8_t p = 16; p < 20; ++p)
    for (uint8_t byte : {uint8_t(0xB0), p, uint8_t(0x10), uint8_t(0x00)}) headers.push_back(byte);
  EXPECT_EQ(lcd.commandLog(), headers);

  const sim::LcdImage band = b.lcd();
  const sim::LcdImage splash = startbild(b);
  for (unsigned y = 0; y < BandTop; ++y)
    for (unsigned x = 0; x < Width; ++x) ASSERT_EQ(band.level(x, y), splash.level(x, y)) << x << "," << y;
  // Light grey frame, dark grey frame, black inside (left of the caption).
  EXPECT_EQ(band.level(0, 128), 1);
  EXPECT_EQ(band.level(127, 159), 1);
  EXPECT_EQ(band.level(4, 132), 2);
  EXPECT_EQ(band.level(123, 155), 2);
  EXPECT_EQ(band.level(8, 136), 3);
  EXPECT_EQ(band.level(119, 151), 3);
  unsigned white = 0;  // the caption, inverted out of the black
  for (unsigned y = 137; y < 149; ++y)
    for (unsigned x = 9; x < 119; ++x) white += band.level(x, y) == 0;
  EXPECT_GT(white, 100u);
  EXPECT_TRUE(lcdMatches(b, "banner"));
}

}  // namespace
