#include "Elf.h"

#include <algorithm>
#include <cstring>

namespace mkflash {
namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kClass32 = 1, kLittleEndian = 1;
constexpr uint32_t kPtLoad = 1;
constexpr size_t kHeaderSize = 52, kPhOffField = 28, kPhEntSizeField = 42, kPhNumField = 44;
constexpr size_t kPhTypeField = 0, kPhOffsetField = 4, kPhPaddrField = 12, kPhFileSzField = 16;
constexpr size_t kMinPhEntSize = 32;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

bool isElf(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

std::vector<Segment> elfLoadSegments(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kHeaderSize || bytes[4] != kClass32 || bytes[5] != kLittleEndian)
    throw Error(name + ": not a 32-bit little-endian ELF file");
  const uint64_t phoff = le32(bytes, kPhOffField);
  const uint64_t phentsize = le16(bytes, kPhEntSizeField);
  const uint64_t phnum = le16(bytes, kPhNumField);
  if (phentsize < kMinPhEntSize || phoff + phnum * phentsize > bytes.size())
    throw Error(name + ": ELF program headers lie outside the file");

  std::vector<Segment> segments;
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t ph = static_cast<size_t>(phoff + i * phentsize);
    if (le32(bytes, ph + kPhTypeField) != kPtLoad) continue;
    const uint64_t offset = le32(bytes, ph + kPhOffsetField);
    const uint64_t size = le32(bytes, ph + kPhFileSzField);
    if (size == 0) continue;
    if (offset + size > bytes.size()) throw Error(name + ": an ELF segment lies outside the file");
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    segments.push_back(Segment{le32(bytes, ph + kPhPaddrField), {from, from + static_cast<std::ptrdiff_t>(size)}});
  }
  if (segments.empty()) throw Error(name + ": the ELF file has nothing to load");
  std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.address < b.address; });
  return segments;
}

}  // namespace mkflash
