#include "board/Png.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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
  // The file is opened and closed here, not by libpng: libpng removes a file it
  // could not write, whatever it was (a device such as /dev/full too), and does
  // not check the close, where a full disk often shows first.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  std::string why;
  if (png_image_write_to_stdio(&png, file, 0, image.rgb.data(), 0, nullptr) == 0) {
    why = png.message[0] ? png.message : "cannot be written";
  } else if (std::fflush(file) != 0) {
    why = std::strerror(errno);
  }
  png_image_free(&png);
  struct stat st {};
  const bool regular = ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  if (std::fclose(file) != 0 && why.empty()) why = std::strerror(errno);
  if (why.empty()) return true;
  if (regular) std::remove(path.c_str());  // no half picture left behind
  if (error) *error = "cannot write " + path + ": " + why;
  return false;
}

namespace {

// A libpng reader with the header read; nullopt (and the reader freed) when it is no PNG.
bool beginRead(png_image& png, const std::string& path, std::string* error) {
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str())) return true;
  fail(error, path, png.message[0] ? png.message : "cannot be read");
  png_image_free(&png);
  return false;
}

}  // namespace

std::optional<std::pair<unsigned, unsigned>> pngSize(const std::string& path, std::string* error) {
  png_image png;
  if (!beginRead(png, path, error)) return std::nullopt;
  const std::pair<unsigned, unsigned> size{png.width, png.height};
  png_image_free(&png);
  return size;
}

std::optional<RgbImage> readPng(const std::string& path, std::string* error, unsigned maxWidth,
                                unsigned maxHeight) {
  png_image png;
  if (!beginRead(png, path, error)) return std::nullopt;
  if (png.width > maxWidth || png.height > maxHeight) {
    const std::string why = std::to_string(png.width) + " x " + std::to_string(png.height) +
                            " is larger than " + std::to_string(maxWidth) + " x " + std::to_string(maxHeight);
    fail(error, path, why.c_str());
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
