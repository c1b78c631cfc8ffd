/*
 * Turns a path or bytes into a placed image: loadImage() reads the file, imageFromFile() chooses
 * between ELF and raw, and both ways end in placed(). A reader or placement failure becomes a
 * thrown Error.
 */
#include "Image.h"

namespace mkflash {

namespace {

Image placed(const std::string& name, ImageKind kind, dorbo::sim::Image image) {
  std::string why;
  auto p = dorbo::sim::flash::place(name, kind, std::move(image), &why);
  if (!p) throw Error(why);
  // Moved explicitly, since *p is not itself a local variable and would otherwise be copied.
  return std::move(*p);
}

}  // namespace

Image imageFromBinary(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes) {
  dorbo::sim::Image raw;
  raw.segments.push_back(Segment{dorbo::sim::flash::rawAddress(kind), bytes});
  return placed(name, kind, std::move(raw));
}

Image imageFromFile(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes) {
  if (!dorbo::sim::isElf(bytes)) return imageFromBinary(name, kind, bytes);
  std::string why;
  auto image = dorbo::sim::parseElf(bytes, &why);
  if (!image) throw Error(name + ": " + why);
  return placed(name, kind, std::move(*image));
}

Image loadImage(const std::string& path, ImageKind kind) {
  std::string why;
  const auto bytes = dorbo::sim::readImageFile(path, &why);
  if (!bytes) throw Error(why);
  return imageFromFile(path, kind, *bytes);
}

}  // namespace mkflash
