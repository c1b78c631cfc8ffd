/*
 * Turns the panel's grey levels into RGB pictures and reads such pictures back. compare(),
 * difference() and writePng() all draw through render(), so pictures are judged by exact colours,
 * backlight included. pictureScale() has to accept a picture before its blocks are addressed,
 * since the pixel arithmetic relies on a whole multiple of the panel's size. fromPng() goes the
 * other way, from colours through the two palettes to levels.
 */
#include "board/LcdImage.h"

#include <cstdio>

namespace dorbo::sim {

namespace {

// Grey levels 0 (white) to 3 (black). Unlit, the panel shows the dim greenish
// greys of a reflective LCD; lit, bright and slightly blue.
constexpr LcdImage::Rgb kUnlit[LcdImage::kLevels] = {
    {168, 176, 150}, {124, 131, 110}, {80, 85, 70}, {36, 40, 32}};
// No colour may appear in both palettes: fromPng() tells lit from unlit by looking up a single
// pixel here.
constexpr LcdImage::Rgb kLit[LcdImage::kLevels] = {
    {222, 236, 246}, {160, 172, 184}, {96, 106, 118}, {30, 36, 44}};

// Does no bounds check; x and y must lie inside the picture.
LcdImage::Rgb pixelAt(const RgbImage& img, unsigned x, unsigned y) {
  const size_t i = (size_t{y} * img.width + x) * 3;
  return {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
}

// Only an exact match counts; a colour one step off in one channel gives nullopt.
std::optional<uint8_t> levelOf(LcdImage::Rgb c, const LcdImage::Rgb (&palette)[LcdImage::kLevels]) {
  for (uint8_t l = 0; l < LcdImage::kLevels; ++l) {
    if (palette[l] == c) return l;
  }
  return std::nullopt;
}

// A difference picture: where the panel differs, and the rest a pale copy.
constexpr LcdImage::Rgb kDifferent{255, 0, 0};
constexpr unsigned kFadeWeight = 3;  // parts of white to one of the colour

// Unlit black {36, 40, 32} becomes {200, 201, 199}. No channel falls below 191, so a faded pixel
// cannot be mistaken for the red of kDifferent.
LcdImage::Rgb fade(LcdImage::Rgb c) {
  constexpr unsigned kWhite = 255;
  auto f = [](uint8_t v) { return static_cast<uint8_t>((v + kFadeWeight * kWhite) / (kFadeWeight + 1)); };
  return {f(c.r), f(c.g), f(c.b)};
}

}  // namespace

unsigned LcdImage::pictureScale(const RgbImage& img) {
  const unsigned scale = img.width / kWidth;
  // The division rounds down, so the size is multiplied back: a width of 300 gives scale 2, but 2
  // * 128 is 256, and the picture is refused. Widths below 128 give scale 0.
  if (scale == 0 || img.width != scale * kWidth || img.height != scale * kHeight) return 0;
  return scale;
}

LcdImage::Rgb LcdImage::colour(uint8_t level, bool backlight) {
  // setLevel() stores any value, so levels above 3 are drawn as black here instead of reading past
  // the palette.
  const uint8_t l = level < kLevels ? level : kLevels - 1;
  return backlight ? kLit[l] : kUnlit[l];
}

RgbImage LcdImage::render(unsigned scale) const {
  // The loops divide by scale, so 0 is drawn as 1.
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
  // The qualifier is needed: a plain writePng would find this member and not the namespace's
  // function.
  return sim::writePng(path, render(scale), error);
}

std::optional<std::string> LcdImage::checkPicture(const std::string& path) {
  std::string why;
  const auto size = pngSize(path, &why);
  if (!size) return why;
  const auto [width, height] = *size;
  const unsigned scale = width / kWidth;
  // The largest size accepted is 2048 x 2560, scale 16.
  if (scale == 0 || scale > kMaxScale || width != scale * kWidth || height != scale * kHeight) {
    return path + ": " + std::to_string(width) + " x " + std::to_string(height) +
           " is not the 128 x 160 panel at a scale of 1 to " + std::to_string(kMaxScale);
  }
  return std::nullopt;
}

LcdImage::Comparison LcdImage::compare(const RgbImage& picture) const {
  Comparison c;
  c.scale = pictureScale(picture);
  if (c.scale == 0) return c;
  const RgbImage mine = render(c.scale);
  c.same = mine == picture;
  if (c.same) return c;
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      // Samples only the first pixel of each block. A picture altered elsewhere in a block
      // therefore ends with same false and differing 0, a case describe() words separately.
      const Rgb want = pixelAt(picture, x * c.scale, y * c.scale);
      const Rgb have = pixelAt(mine, x * c.scale, y * c.scale);
      if (want == have) continue;
      if (c.differing++ == 0) {
        c.firstX = x;
        c.firstY = y;
        c.pictureColour = want;
        c.panelColour = have;
      }
    }
  }
  return c;
}

// The level is read from this image and not from the comparison, so c must come from compare() on
// this same image, unchanged since. Scale 0 is tested first because such a result also has same
// false and differing 0.
std::string LcdImage::describe(const Comparison& c) const {
  if (c.scale == 0) return "its size is not a multiple of the 128 x 160 panel";
  if (c.same) return "the panel shows it";
  if (c.differing == 0) return "differs inside a scaled pixel block";
  const Rgb want = c.pictureColour, have = c.panelColour;
  char line[200];
  std::snprintf(
      line, sizeof line,
      "%u pixels differ; first at (%u, %u): picture #%02X%02X%02X, panel #%02X%02X%02X (level %u%s)",
      c.differing, c.firstX, c.firstY, want.r, want.g, want.b, have.r, have.g, have.b,
      level(c.firstX, c.firstY), backlight_ ? ", lit" : ", unlit");
  return line;
}

RgbImage LcdImage::difference(const RgbImage& picture) const {
  const unsigned scale = pictureScale(picture);
  RgbImage out = picture;
  if (scale == 0) return out;
  const RgbImage mine = render(scale);
  for (unsigned y = 0; y < picture.height; ++y) {
    for (unsigned x = 0; x < picture.width; ++x) {
      const size_t i = (size_t{y} * picture.width + x) * 3;
      // x / scale * scale is the block's first pixel: at scale 3, x 7 gives 6. A block thus turns
      // red as a whole, and a change inside it that spares its first pixel is not marked.
      const bool differs = pixelAt(mine, x / scale * scale, y / scale * scale) !=
                           pixelAt(picture, x / scale * scale, y / scale * scale);
      const Rgb c = differs ? kDifferent : fade(pixelAt(picture, x, y));
      out.rgb[i] = c.r;
      out.rgb[i + 1] = c.g;
      out.rgb[i + 2] = c.b;
    }
  }
  return out;
}

bool LcdImage::matchesPng(const std::string& path, std::string* why) const {
  const auto png = readPng(path, why, kWidth * kMaxScale, kHeight * kMaxScale);
  if (!png) return false;
  const Comparison c = compare(*png);
  if (c.same) return true;
  // The size is added here because a comparison holds only the scale, 0 in this case, and
  // describe() cannot name it.
  if (why) {
    *why = path + ": " +
           (c.scale == 0 ? std::to_string(png->width) + " x " + std::to_string(png->height) +
                               " is not a multiple of the 128 x 160 panel"
                         : describe(c));
  }
  return false;
}

std::optional<LcdImage> LcdImage::fromPng(const std::string& path, std::string* error) {
  const auto png = readPng(path, error, kWidth * kMaxScale, kHeight * kMaxScale);
  if (!png) return std::nullopt;
  const unsigned scale = pictureScale(*png);
  if (scale == 0) {
    if (error) *error = path + ": not a picture of the 128 x 160 panel";
    return std::nullopt;
  }
  LcdImage image;
  // If the first pixel is in neither palette, the image counts as unlit and the loop fails at that
  // same pixel.
  image.backlight_ = levelOf(pixelAt(*png, 0, 0), kLit).has_value();
  const auto& palette = image.backlight_ ? kLit : kUnlit;
  for (unsigned y = 0; y < png->height; ++y) {
    for (unsigned x = 0; x < png->width; ++x) {
      const auto l = levelOf(pixelAt(*png, x, y), palette);
      const bool blockStart = x % scale == 0 && y % scale == 0;
      // Row order reaches a block's first pixel before its others. At scale 2, panel pixel (1, 0)
      // is set at (2, 0) and then checked at (3, 0), (2, 1) and (3, 1). The test of l must come
      // before *l is read.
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
  // Compares stored values, not colours: levels 3 and 5 count as different though both are drawn
  // black.
  for (size_t i = 0; i < pixels_.size(); ++i) n += pixels_[i] != other.pixels_[i];
  return n;
}

}  // namespace dorbo::sim
