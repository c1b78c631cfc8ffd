/*
 * Decides whether images fit the flash map and merges those that do into one run of bytes per
 * bank. place() turns a file's contents into a PlacedImage with sorted, non-empty segments, and
 * unpackBank0() can split a combined bank-0 image in two. Layout::add() then applies the rule for
 * the image's kind, the bank limits and the overlap test, and keeps the image only if they pass.
 * build() relies on those checks when it copies segments to their offsets. Ends are exclusive in
 * the arithmetic, while messages print the last byte used.
 */
#include "board/Placement.h"

#include <algorithm>
#include <cstdio>

namespace dorbo::sim::flash {

namespace {

// nullptr for an address in neither bank, such as 0x80400000, the first one past bank 0.
const Bank* bankOf(uint32_t address) {
  for (const Bank& b : kFlashBanks)
    if (address >= b.base && address < b.end()) return &b;
  return nullptr;
}

std::string range(const Segment& s) { return hex(s.address) + "-" + hex(endOf(s) - 1); }

std::optional<std::string> checkFirmware(const PlacedImage& image) {
  // Before the address: an application linked for its slot would be told only that.
  if (image.startsWithAppHeader())
    return image.name + ": an application, not a firmware image (--app places applications)";
  if (image.start() != kFirmwareAddress)
    return image.name + ": the firmware must start at " + hex(kFirmwareAddress) + ", not at " +
           hex(image.start());
  // The end is exclusive, so a firmware whose last byte is at 0x8000FFFF ends exactly at
  // kFirmwareLimit and passes.
  if (image.end() > kFirmwareLimit)
    return image.name + ": the firmware ends at " + hex(image.end() - 1) + "; it must end below " +
           hex(kFirmwareLimit);
  return std::nullopt;
}

std::optional<std::string> checkApp(const PlacedImage& image) {
  const uint32_t at = image.start();
  uint32_t self = 0;
  if (!image.startsWithAppHeader())
    return image.name + ": no application header at its start (" + hex(at) +
           "): an application image begins with \"DORBOAPP\"";
  // self stays 0 when the image is too short to hold this word. 0 is not a probed address, so such
  // an image is refused below in either case.
  image.word(at + kHeaderSelfOffset, self);
  if (self != at)
    return image.name + ": misplaced header: it names " + hex(self) + " as its address but lies at " +
           hex(at) + "; link the application for the address it is stored at";
  if (std::find(kAppAddresses.begin(), kAppAddresses.end(), at) == kAppAddresses.end())
    return image.name + ": misplaced header: " + hex(at) + " is not an address the app finder probes (" +
           hex(kAppAddresses[0]) + " or " + hex(kAppAddresses[1]) + ")";
  return std::nullopt;
}

// Looks at the start only; checkBanks() finds a segment that runs past the bank's end.
std::optional<std::string> checkBank2(const PlacedImage& image) {
  const Bank* home = bankOf(image.start());
  if (!home || home->number != 2)
    return image.name + ": " + hex(image.start()) + " is not in flash bank 2 (" + hex(kFlashBanks[1].base) +
           "-" + hex(kFlashBanks[1].end() - 1) + ")";
  return std::nullopt;
}

std::optional<std::string> checkBanks(const PlacedImage& image) {
  const Bank* home = bankOf(image.start());
  for (const Segment& s : image.segments) {
    // The first segment picks the bank and the others must share it. The sum is 64 bits wide so
    // that it cannot wrap: 0x20 bytes at 0x803FFFF0 would end at 0x80400010, past bank 0's end at
    // 0x80400000, and are refused.
    if (!home || bankOf(s.address) != home || uint64_t{s.address} + s.bytes.size() > home->end()) {
      const std::string where = home ? "bank " + std::to_string(home->number) + " (" + hex(home->base) + "-" +
                                           hex(home->end() - 1) + ")"
                                     : "any flash bank";
      return image.name + ": too big: " + range(s) + " does not fit into " + where;
    }
  }
  return std::nullopt;
}

}  // namespace

uint32_t endOf(const Segment& s) { return s.address + static_cast<uint32_t>(s.bytes.size()); }

std::string hex(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

bool PlacedImage::word(uint32_t address, uint32_t& value) const {
  for (const Segment& s : segments) {
    // A word that straddles two segments is not found, even when they touch.
    if (address >= s.address && uint64_t{address} + 4 <= uint64_t{s.address} + s.bytes.size()) {
      const uint8_t* p = s.bytes.data() + (address - s.address);
      // Little-endian whatever the host: the bytes 44 4F 52 42 ("DORB") give 0x42524F44, which is
      // kMagicLo.
      value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      return true;
    }
  }
  return false;
}

bool PlacedImage::startsWithAppHeader() const {
  uint32_t lo = 0, hi = 0;
  return word(start(), lo) && word(start() + 4, hi) && lo == kMagicLo && hi == kMagicHi;
}

uint32_t rawAddress(ImageKind kind) {
  return kind == ImageKind::Bank2 ? kFlashBanks[1].base : kFirmwareAddress;
}

std::optional<PlacedImage> place(std::string name, ImageKind kind, Image image, std::string* error) {
  std::vector<Segment> segments;
  for (Segment& s : image.segments) {
    if (!s.bytes.empty()) segments.push_back(std::move(s));
  }
  if (segments.empty()) {
    if (error) *error = name + ": the file is empty";
    return std::nullopt;
  }
  if (kind == ImageKind::App && !image.fromElf) {
    const std::vector<uint8_t>& b = segments.front().bytes;
    // The 28 bytes required here also cover the four read from offset 12 below.
    if (b.size() < kAppHeaderSize) {
      if (error) *error = name + ": too short for an application header";
      return std::nullopt;
    }
    const uint8_t* p = b.data() + kHeaderSelfOffset;
    segments.front().address =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // Sorted only after the header has set the address, because start() and end() take the first and
  // last segment as the lowest and highest.
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.address < b.address; });
  return PlacedImage{std::move(name), kind, std::move(segments)};
}

// True with app empty means there is only firmware to place; true with app set means two images.
// On false, `image` has already lost its tail.
bool unpackBank0(PlacedImage& image, std::optional<PlacedImage>& app, std::string* error) {
  app.reset();
  if (image.segments.size() != 1 || image.start() != kFirmwareAddress || image.end() <= kFirmwareLimit)
    return true;  // nothing past the firmware's room: the firmware rules judge it
  std::vector<uint8_t>& bytes = image.segments.front().bytes;
  // A raw image of 0x10100 bytes keeps its first 0x10000; the other 0x100 go to `rest`, which then
  // starts at 0x80010000. They are copied before the erase, which invalidates `past`.
  const auto past = bytes.begin() + (kFirmwareLimit - kFirmwareAddress);
  std::vector<uint8_t> rest(past, bytes.end());
  bytes.erase(past, bytes.end());
  while (!rest.empty() && rest.back() == kErased) rest.pop_back();
  if (rest.empty()) return true;
  PlacedImage packed{image.name + " (at " + hex(kAppAddresses[0]) + ")",
                     ImageKind::App,
                     {Segment{kAppAddresses[0], std::move(rest)}}};
  // Only the magic is tested here; whether the header names the right address is left to
  // checkApp().
  if (!packed.startsWithAppHeader()) {
    if (error)
      *error = image.name + ": the firmware ends at " +
               hex(kFirmwareAddress + static_cast<uint32_t>(bytes.size()) +
                   static_cast<uint32_t>(packed.segments[0].bytes.size()) - 1) +
               "; it must end below " + hex(kFirmwareLimit) + " (what follows is no application)";
    return false;
  }
  app = std::move(packed);
  return true;
}

std::optional<std::string> Layout::misplaced(const PlacedImage& image) const {
  using Check = std::optional<std::string> (*)(const PlacedImage&);
  // Indexed by the enum's value, so the order here must follow the order of ImageKind.
  constexpr Check kKindChecks[] = {checkFirmware, checkApp, checkBank2};  // by ImageKind
  if (auto why = kKindChecks[static_cast<size_t>(image.kind)](image)) return why;
  // Has to pass before the overlap test: a segment that ends inside its bank has an endOf() that
  // did not wrap.
  if (auto why = checkBanks(image)) return why;
  // Half-open ranges that merely touch do not overlap: firmware ending at 0x80010000 leaves room
  // for an application starting there.
  for (const PlacedImage& other : images_)
    for (const Segment& a : image.segments)
      for (const Segment& b : other.segments)
        if (a.address < endOf(b) && b.address < endOf(a))
          return image.name + " (" + range(a) + ") overlaps " + other.name + " (" + range(b) + ")";
  return std::nullopt;
}

bool Layout::add(PlacedImage image, std::string* error) {
  // Checked before it is stored, so the image is not compared with itself and a refusal leaves the
  // layout as it was.
  if (auto why = misplaced(image)) {
    if (error) *error = std::move(*why);
    return false;
  }
  images_.push_back(std::move(image));
  return true;
}

std::vector<BankImage> Layout::build() const {
  std::vector<BankImage> banks;
  for (const Bank& bank : kFlashBanks) {
    BankImage out{bank, {}};
    for (const PlacedImage& image : images_) {
      for (const Segment& s : image.segments) {
        const Bank* home = bankOf(s.address);
        if (!home || home->number != bank.number) continue;
        const size_t offset = s.address - bank.base;
        // Grows only as far as the last byte used and fills the gap with kErased. checkBanks() has
        // kept offset plus size within the bank.
        if (out.bytes.size() < offset + s.bytes.size()) out.bytes.resize(offset + s.bytes.size(), kErased);
        std::copy(s.bytes.begin(), s.bytes.end(), out.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      }
    }
    if (!out.bytes.empty()) banks.push_back(std::move(out));
  }
  return banks;
}

}  // namespace dorbo::sim::flash
