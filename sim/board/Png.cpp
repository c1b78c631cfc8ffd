#include "board/Png.h"

#include <png.h>

#include <cstring>

namespace dorbo::sim {

namespace {
void fail(std::string* error, const std::string& path, const char* why) {
  if (error) *error = path + ": " + why;
}
}  // namespace

bool writePng(const std::string& path, const RgbImage& image, std::string* error) {
  if (image.width == 0 || image.height == 0 || image.rgb.size() != size_t{3} * image.width * image.height) {
    fail(error, path, "not a complete RGB image");
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    fail(error, path, png.message[0] ? png.message : "cannot be written");
    png_image_free(&png);
    return false;
  }
  return true;
}

std::optional<RgbImage> readPng(const std::string& path, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    fail(error, path, png.message[0] ? png.message : "cannot be read");
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = png.width;
  image.height = png.height;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    fail(error, path, png.message[0] ? png.message : "cannot be decoded");
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

}  // namespace dorbo::sim
