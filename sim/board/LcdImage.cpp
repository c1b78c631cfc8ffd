#include "board/LcdImage.h"

#include <cstdio>

namespace dorbo::sim {

namespace {

// Grey levels 0 (white) to 3 (black). Unlit, the panel shows the dim greenish
// greys of a reflective LCD; lit, bright and slightly blue.
constexpr LcdImage::Rgb kUnlit[LcdImage::kLevels] = {
    {168, 176, 150}, {124, 131, 110}, {80, 85, 70}, {36, 40, 32}};
constexpr LcdImage::Rgb kLit[LcdImage::kLevels] = {
    {222, 236, 246}, {160, 172, 184}, {96, 106, 118}, {30, 36, 44}};

LcdImage::Rgb pixelAt(const RgbImage& img, unsigned x, unsigned y) {
  const size_t i = (size_t{y} * img.width + x) * 3;
  return {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
}

std::optional<uint8_t> levelOf(LcdImage::Rgb c, const LcdImage::Rgb (&palette)[LcdImage::kLevels]) {
  for (uint8_t l = 0; l < LcdImage::kLevels; ++l) {
    if (palette[l] == c) return l;
  }
  return std::nullopt;
}

// The scale of a picture of the panel, or 0 when its size is not one.
unsigned scaleOf(const RgbImage& img) {
  const unsigned scale = img.width / LcdImage::kWidth;
  if (scale == 0 || img.width != scale * LcdImage::kWidth || img.height != scale * LcdImage::kHeight)
    return 0;
  return scale;
}

}  // namespace

LcdImage::Rgb LcdImage::colour(uint8_t level, bool backlight) {
  const uint8_t l = level < kLevels ? level : kLevels - 1;
  return backlight ? kLit[l] : kUnlit[l];
}

RgbImage LcdImage::render(unsigned scale) const {
  if (scale == 0) scale = 1;
  RgbImage img;
  img.width = kWidth * scale;
  img.height = kHeight * scale;
  img.rgb.resize(size_t{3} * img.width * img.height);
  for (unsigned y = 0; y < img.height; ++y) {
    for (unsigned x = 0; x < img.width; ++x) {
      const Rgb c = colour(level(x / scale, y / scale), backlight_);
      const size_t i = (size_t{y} * img.width + x) * 3;
      img.rgb[i] = c.r;
      img.rgb[i + 1] = c.g;
      img.rgb[i + 2] = c.b;
    }
  }
  return img;
}

bool LcdImage::writePng(const std::string& path, unsigned scale, std::string* error) const {
  return sim::writePng(path, render(scale), error);
}

std::optional<std::string> LcdImage::checkPicture(const std::string& path) {
  std::string why;
  const auto size = pngSize(path, &why);
  if (!size) return why;
  const auto [width, height] = *size;
  const unsigned scale = width / kWidth;
  if (scale == 0 || scale > kMaxScale || width != scale * kWidth || height != scale * kHeight) {
    return path + ": " + std::to_string(width) + " x " + std::to_string(height) +
           " is not the 128 x 160 panel at a scale of 1 to " + std::to_string(kMaxScale);
  }
  return std::nullopt;
}

bool LcdImage::matchesPng(const std::string& path, std::string* why) const {
  const auto png = readPng(path, why, kWidth * kMaxScale, kHeight * kMaxScale);
  if (!png) return false;
  const unsigned scale = scaleOf(*png);
  if (scale == 0) {
    if (why)
      *why = path + ": " + std::to_string(png->width) + " x " + std::to_string(png->height) +
             " is not a multiple of the 128 x 160 panel";
    return false;
  }
  const RgbImage mine = render(scale);
  if (mine == *png) return true;
  if (why) {
    unsigned differing = 0;
    std::optional<std::pair<unsigned, unsigned>> first;
    for (unsigned y = 0; y < kHeight; ++y) {
      for (unsigned x = 0; x < kWidth; ++x) {
        if (pixelAt(mine, x * scale, y * scale) == pixelAt(*png, x * scale, y * scale)) continue;
        ++differing;
        if (!first) first = {x, y};
      }
    }
    if (!first) {
      *why = path + ": differs inside a scaled pixel block";
    } else {
      const Rgb want = pixelAt(*png, first->first * scale, first->second * scale);
      const Rgb have = pixelAt(mine, first->first * scale, first->second * scale);
      char line[200];
      std::snprintf(
          line, sizeof line,
          "%u pixels differ; first at (%u, %u): picture #%02X%02X%02X, panel #%02X%02X%02X (level %u%s)",
          differing, first->first, first->second, want.r, want.g, want.b, have.r, have.g, have.b,
          level(first->first, first->second), backlight_ ? ", lit" : ", unlit");
      *why = path + ": " + line;
    }
  }
  return false;
}

std::optional<LcdImage> LcdImage::fromPng(const std::string& path, std::string* error) {
  const auto png = readPng(path, error, kWidth * kMaxScale, kHeight * kMaxScale);
  if (!png) return std::nullopt;
  const unsigned scale = scaleOf(*png);
  if (scale == 0) {
    if (error) *error = path + ": not a picture of the 128 x 160 panel";
    return std::nullopt;
  }
  LcdImage image;
  image.backlight_ = levelOf(pixelAt(*png, 0, 0), kLit).has_value();
  const auto& palette = image.backlight_ ? kLit : kUnlit;
  for (unsigned y = 0; y < png->height; ++y) {
    for (unsigned x = 0; x < png->width; ++x) {
      const auto l = levelOf(pixelAt(*png, x, y), palette);
      const bool blockStart = x % scale == 0 && y % scale == 0;
      if (!l || (!blockStart && *l != image.level(x / scale, y / scale))) {
        if (error) {
          *error = path + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                   ") is not one of the panel's colours";
        }
        return std::nullopt;
      }
      if (blockStart) image.setLevel(x / scale, y / scale, *l);
    }
  }
  return image;
}

unsigned LcdImage::differingPixels(const LcdImage& other) const {
  unsigned n = 0;
  for (size_t i = 0; i < pixels_.size(); ++i) n += pixels_[i] != other.pixels_[i];
  return n;
}

}  // namespace dorbo::sim
