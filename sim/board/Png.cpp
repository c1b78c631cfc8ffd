/*
 * Converts between RgbImage and PNG files through libpng's simplified png_image interface.
 * writePng() encodes into memory and hands the finished bytes to writeFileWhole(). pngSize() and
 * readPng() both start with beginRead(), which opens the file and parses its header; they then own
 * two things, the stream, closed by File, and libpng's state, which needs png_image_free() unless
 * png_image_finish_read() has run.
 */
#include "board/Png.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/Files.h"

namespace dorbo::sim {

namespace {
void fail(std::string* error, const std::string& path, const char* why) {
  if (error) *error = path + ": " + why;
}
}  // namespace

bool writePng(const std::string& path, const RgbImage& image, std::string* error) {
  // libpng gets a bare pointer, so a buffer that is too short would be read past its end. A 2 x 2
  // picture needs 12 bytes; size_t{3} comes first to widen the product.
  if (image.width == 0 || image.height == 0 || image.rgb.size() != size_t{3} * image.width * image.height) {
    fail(error, path, "not a complete RGB image");
    return false;
  }
  // Encoded in memory first, so that the file is written whole or not at all.
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  std::vector<char> encoded;
  // With no buffer this call only works out the size; the second one encodes.
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
    encoded.resize(size);
    if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, image.rgb.data(), 0, nullptr))
      encoded.clear();
    // Shrinks to what was written; the minimum keeps a buffer cleared by a failure empty, which
    // the next step takes as the sign of failure.
    encoded.resize(std::min<size_t>(encoded.size(), size));
  }
  std::string why = encoded.empty() ? (png.message[0] ? png.message : "cannot be encoded") : std::string();
  png_image_free(&png);
  if (why.empty() && writeFileWhole(path, std::string_view(encoded.data(), encoded.size()), &why))
    return true;
  if (error) *error = "cannot write " + path + ": " + why;
  return false;
}

namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A libpng reader with the header read from a regular file (a pipe could
// keep it waiting); nullptr (and the reader freed) when it is no PNG.
File beginRead(png_image& png, const std::string& path, std::string* error) {
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  std::string why;
  Fd fd = openInput(path, "a picture", false, &why);
  File file(fd ? ::fdopen(fd.get(), "rb") : nullptr);
  if (!file) {
    if (error) *error = fd ? "cannot read " + path : why;
    return nullptr;
  }
  // Released only once fdopen() has succeeded: before that the Fd must close the descriptor,
  // afterwards both would.
  fd.release();  // the stream closes it
  // The stream goes back to the caller open, since the pixels are still to be read from it.
  if (png_image_begin_read_from_stdio(&png, file.get())) return file;
  fail(error, path, png.message[0] ? png.message : "cannot be read");
  png_image_free(&png);
  return nullptr;
}

}  // namespace

std::optional<std::pair<unsigned, unsigned>> pngSize(const std::string& path, std::string* error) {
  png_image png;
  const File file = beginRead(png, path, error);
  if (!file) return std::nullopt;
  // Copied out before the state is freed; no pixels are read, so nothing else would free it.
  const std::pair<unsigned, unsigned> size{png.width, png.height};
  png_image_free(&png);
  return size;
}

std::optional<RgbImage> readPng(const std::string& path, std::string* error, unsigned maxWidth,
                                unsigned maxHeight) {
  png_image png;
  const File file = beginRead(png, path, error);
  if (!file) return std::nullopt;
  if (png.width > maxWidth || png.height > maxHeight) {
    const std::string why = std::to_string(png.width) + " x " + std::to_string(png.height) +
                            " is larger than " + std::to_string(maxWidth) + " x " + std::to_string(maxHeight);
    fail(error, path, why.c_str());
    png_image_free(&png);
    return std::nullopt;
  }
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from the format: three bytes
  // per pixel here.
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
  // No png_image_free() on this path: png_image_finish_read() has already released libpng's state.
  return image;
}

}  // namespace dorbo::sim
