// What the handheld's 128 x 160 four-grey panel shows: one grey level per
// pixel (0 white .. 3 black) and whether the backlight is on. Rendering gives
// the colours of a reflective LCD: bright and slightly tinted with the
// backlight on, dim without it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/Png.h"

namespace dorbo::sim {

class LcdImage {
 public:
  static constexpr unsigned kWidth = 128;
  static constexpr unsigned kHeight = 160;
  static constexpr unsigned kLevels = 4;
  // The largest scale of a picture of the panel (window, screenshots, references).
  static constexpr unsigned kMaxScale = 16;

  struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
  };

  LcdImage() = default;  // all white, backlight off

  uint8_t level(unsigned x, unsigned y) const { return pixels_[y * kWidth + x]; }
  void setLevel(unsigned x, unsigned y, uint8_t level) { pixels_[y * kWidth + x] = level; }
  bool backlight() const { return backlight_; }
  void setBacklight(bool on) { backlight_ = on; }

  bool operator==(const LcdImage&) const = default;

  // The colour of a grey level; the four are distinct in both backlight states.
  static Rgb colour(uint8_t level, bool backlight);
  // Each panel pixel becomes a scale x scale block.
  RgbImage render(unsigned scale = 1) const;
  bool writePng(const std::string& path, unsigned scale = 1, std::string* error = nullptr) const;
  // The scale of a picture of the panel (width / 128), 0 when its size is
  // not the panel's at a whole scale.
  static unsigned pictureScale(const RgbImage& picture);
  // A picture of the panel (as render() gives them, at any whole scale)
  // against what the panel shows.
  struct Comparison {
    unsigned scale = 0;      // the picture's; 0 when its size is no whole scale of the panel
    bool same = false;       // every pixel of the picture is what render(scale) gives
    unsigned differing = 0;  // panel pixels whose colour differs (at their blocks' first pixels)
    unsigned firstX = 0;     // the first of them, row by row
    unsigned firstY = 0;
    Rgb pictureColour{};  // there
    Rgb panelColour{};
  };
  Comparison compare(const RgbImage& picture) const;
  // What a comparison found, in one line ("3 pixels differ; first at ...").
  std::string describe(const Comparison& c) const;
  // The picture at its scale with each panel pixel that differs in red and
  // the others faded, so that a difference stands out; its size must be the
  // panel's at a whole scale.
  RgbImage difference(const RgbImage& picture) const;
  // True when the PNG holds exactly what render() gives at the PNG's own
  // scale (width / 128); otherwise *why says where it first differs.
  bool matchesPng(const std::string& path, std::string* why = nullptr) const;
  // Why the file cannot be a picture of the panel (no PNG, a size that is no
  // scale of the panel up to kMaxScale), from its header alone; nullopt when it can.
  static std::optional<std::string> checkPicture(const std::string& path);
  // The panel a PNG from writePng shows; nullopt when the PNG is not one.
  static std::optional<LcdImage> fromPng(const std::string& path, std::string* error = nullptr);
  // Number of pixels whose level differs (the backlight not counted).
  unsigned differingPixels(const LcdImage& other) const;

 private:
  std::array<uint8_t, kWidth * kHeight> pixels_{};
  bool backlight_ = false;
};

}  // namespace dorbo::sim
