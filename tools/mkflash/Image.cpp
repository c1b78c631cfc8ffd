#include "Image.h"

#include <fstream>
#include <iterator>

#include "Elf.h"
#include "Layout.h"

namespace mkflash {

bool Image::word(uint32_t address, uint32_t& value) const {
  for (const Segment& s : segments) {
    if (address >= s.address && uint64_t(address) + 4 <= s.end()) {
      const uint8_t* p = s.bytes.data() + (address - s.address);
      value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      return true;
    }
  }
  return false;
}

Image imageFromBinary(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) throw Error(name + ": the file is empty");
  uint32_t address = kFirmwareAddress;
  if (kind == ImageKind::App) {
    if (bytes.size() < kAppHeaderSize) throw Error(name + ": too short for an application header");
    address = uint32_t(bytes[kHeaderSelfOffset]) | uint32_t(bytes[kHeaderSelfOffset + 1]) << 8 |
              uint32_t(bytes[kHeaderSelfOffset + 2]) << 16 | uint32_t(bytes[kHeaderSelfOffset + 3]) << 24;
  }
  return Image{name, kind, {Segment{address, bytes}}};
}

Image imageFromFile(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes) {
  if (!isElf(bytes)) return imageFromBinary(name, kind, bytes);
  return Image{name, kind, elfLoadSegments(name, bytes)};
}

Image loadImage(const std::string& path, ImageKind kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot open");
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return imageFromFile(path, kind, bytes);
}

}  // namespace mkflash
