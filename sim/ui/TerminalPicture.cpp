/*
 * Scales the LCD to a grid of character cells and renders it as text with colour escapes.
 * fitPicture picks the grid; drawPicture then maps each half cell to a rectangle of panel pixels,
 * averages it and writes the colour in the chosen mode.
 */
#include "ui/TerminalPicture.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace dorbo::sim::ui {

namespace {

constexpr std::string_view kUpperHalf = "\u2580";
constexpr std::string_view kReset = "\x1b[0m";
constexpr unsigned kCubeBase = 16;
constexpr unsigned kCubeLevels = 6;
constexpr unsigned kGreyBase = 232;
constexpr unsigned kGreySteps = 24;

using Rgb = LcdImage::Rgb;

// The average colour of the panel pixels under one picture pixel.
Rgb average(const LcdImage& lcd, unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
  // The rectangle must hold at least one pixel, or the division by n fails; span in drawPicture
  // sees to that.
  unsigned r = 0, g = 0, b = 0, n = 0;
  for (unsigned y = y0; y < y1; ++y) {
    for (unsigned x = x0; x < x1; ++x) {
      const Rgb c = LcdImage::colour(lcd.level(x, y), lcd.backlight());
      r += c.r;
      g += c.g;
      b += c.b;
      ++n;
    }
  }
  return {static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n)};
}

// Squared distance is enough, as results are only compared with each other. The differences are
// signed because either side may be larger.
unsigned distance(Rgb a, unsigned r, unsigned g, unsigned b) {
  const int dr = a.r - static_cast<int>(r), dg = a.g - static_cast<int>(g), db = a.b - static_cast<int>(b);
  return static_cast<unsigned>(dr * dr + dg * dg + db * db);
}

// The nearest of xterm's colour cube and grey ramp.
unsigned paletteIndex(Rgb c) {
  static constexpr unsigned kCube[kCubeLevels] = {0, 95, 135, 175, 215, 255};
  auto nearestLevel = [](uint8_t v) {
    unsigned best = 0;
    for (unsigned i = 1; i < kCubeLevels; ++i) {
      if (std::abs(static_cast<int>(kCube[i]) - v) < std::abs(static_cast<int>(kCube[best]) - v)) best = i;
    }
    return best;
  };
  const unsigned ri = nearestLevel(c.r), gi = nearestLevel(c.g), bi = nearestLevel(c.b);
  // Red counts 36, green 6 and blue 1: (255, 135, 0) has levels 5, 2 and 0, giving 16 + 180 + 12 =
  // 208.
  unsigned best = kCubeBase + 36 * ri + 6 * gi + bi;
  unsigned bestDistance = distance(c, kCube[ri], kCube[gi], kCube[bi]);
  for (unsigned i = 0; i < kGreySteps; ++i) {
    const unsigned v = 8 + 10 * i;
    // Grey must be strictly nearer, so the cube wins ties. (128, 128, 128) is 7 off per channel in
    // the cube, but step 12 of the ramp is exactly 128, giving 232 + 12 = 244.
    if (const unsigned d = distance(c, v, v, v); d < bestDistance) {
      bestDistance = d;
      best = kGreyBase + i;
    }
  }
  return best;
}

std::string colour(bool foreground, Rgb c, ColourMode mode) {
  // 38 sets the foreground and 48 the background; after it, 2 introduces direct RGB and 5 a
  // palette index.
  const char* layer = foreground ? "38" : "48";
  if (mode == ColourMode::TrueColour) {
    return std::string("\x1b[") + layer + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
           std::to_string(c.b) + "m";
  }
  return std::string("\x1b[") + layer + ";5;" + std::to_string(paletteIndex(c)) + "m";
}

}  // namespace

ColourMode detectColourMode() {
  const char* ct = std::getenv("COLORTERM");
  // A string_view must not be built from a null pointer, so an unset variable becomes empty and
  // selects the palette.
  const std::string_view v = ct ? ct : "";
  return v == "truecolor" || v == "24bit" ? ColourMode::TrueColour : ColourMode::Palette256;
}

CellSize fitPicture(unsigned columns, unsigned rows) {
  const unsigned maxW = std::min(columns, LcdImage::kWidth);
  const unsigned maxH = std::min(rows * 2, LcdImage::kHeight);
  // Largest width w with w * 160 / 128 pixel rows still fitting.
  const unsigned w = std::max(1u, std::min(maxW, maxH * LcdImage::kWidth / LcdImage::kHeight));
  // On a panel of 128 x 160, 80 columns by 23 rows allow 46 pixel rows, so w = 36, h = 45 and the
  // result is 36 x 23 cells. The minimums give one cell even for a size of zero.
  const unsigned h = std::max(2u, w * LcdImage::kHeight / LcdImage::kWidth);
  return {w, (h + 1) / 2};
}

std::vector<std::string> drawPicture(const LcdImage& lcd, CellSize size, ColourMode mode) {
  const unsigned pixelRows = size.rows * 2;
  // Half-open pixel range of part i of n. With 128 pixels over 36 columns, column 0 takes 0 to 3
  // and column 1 takes 3 to 7, so neighbours meet without gaps. The max keeps one pixel in the
  // range when there are more parts than pixels.
  auto span = [](unsigned i, unsigned n, unsigned total) {
    return std::pair{i * total / n, std::max(i * total / n + 1, (i + 1) * total / n)};
  };
  std::vector<std::string> lines;
  for (unsigned row = 0; row < size.rows; ++row) {
    std::string line;
    // Starts empty on every row, since the reset ended the previous row's colours. Each row thus
    // carries its own colours and can be redrawn alone, as TerminalUi does.
    std::string lastFg, lastBg;
    for (unsigned col = 0; col < size.columns; ++col) {
      const auto [x0, x1] = span(col, size.columns, LcdImage::kWidth);
      const auto [t0, t1] = span(2 * row, pixelRows, LcdImage::kHeight);
      const auto [b0, b1] = span(2 * row + 1, pixelRows, LcdImage::kHeight);
      const std::string fg = colour(true, average(lcd, x0, x1, t0, t1), mode);
      const std::string bg = colour(false, average(lcd, x0, x1, b0, b1), mode);
      if (fg != lastFg) line += fg;
      if (bg != lastBg) line += bg;
      lastFg = fg;
      lastBg = bg;
      line += kUpperHalf;
    }
    lines.push_back(line + std::string(kReset));
  }
  return lines;
}

}  // namespace dorbo::sim::ui
