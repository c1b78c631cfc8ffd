// Reading and writing 8-bit RGB PNG files (libpng), for screenshots and for
// comparing the panel with a stored reference picture.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorbo::sim {

struct RgbImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgb;  // row-major, 3 bytes per pixel

  bool operator==(const RgbImage&) const = default;
};

// False with a one-line reason in *error when the file cannot be written.
bool writePng(const std::string& path, const RgbImage& image, std::string* error = nullptr);
// The largest picture read when the caller names no bound.
constexpr unsigned kMaxPngSide = 4096;
// Any PNG that libpng reads is converted to 8-bit RGB (palette, grey, alpha
// and 16-bit images included); nullopt with a reason when it cannot be read
// or its header claims more than maxWidth x maxHeight (checked before any
// memory is taken for the pixels).
std::optional<RgbImage> readPng(const std::string& path, std::string* error = nullptr,
                                unsigned maxWidth = kMaxPngSide, unsigned maxHeight = kMaxPngSide);
// The size its header claims, the pixels left unread.
std::optional<std::pair<unsigned, unsigned>> pngSize(const std::string& path, std::string* error = nullptr);

}  // namespace dorbo::sim
