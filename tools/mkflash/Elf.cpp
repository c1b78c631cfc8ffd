#include "Elf.h"

#include <algorithm>
#include <cstring>

#include "board/Image.h"

namespace mkflash {
namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};

}  // namespace

bool isElf(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

// The emulator's reader: one idea of what an image file holds, for the tool
// that programs the flash and for the board that runs it.
std::vector<Segment> elfLoadSegments(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string why;
  const auto image = dorbo::sim::parseElf(bytes, &why);
  if (!image) throw Error(name + ": " + why);
  std::vector<Segment> segments;
  for (const dorbo::sim::Segment& s : image->segments) segments.push_back(Segment{s.address, s.bytes});
  std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.address < b.address; });
  return segments;
}

}  // namespace mkflash
