#include "Layout.h"

#include <algorithm>
#include <cstdio>

namespace mkflash {
namespace {

const Bank* bankOf(uint32_t address) {
  for (const Bank& b : kFlashBanks)
    if (address >= b.base && address < b.end()) return &b;
  return nullptr;
}

std::string range(const Segment& s) { return hex(s.address) + "-" + hex(s.end() - 1); }

}  // namespace

std::string hex(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void FlashLayout::add(const Image& image) {
  if (image.kind == ImageKind::Firmware)
    checkFirmware(image);
  else
    checkApp(image);
  checkBanks(image);
  checkOverlaps(image);
  images_.push_back(image);
}

void FlashLayout::checkFirmware(const Image& image) const {
  if (image.start() != kFirmwareAddress)
    throw Error(image.name + ": the firmware must start at " + hex(kFirmwareAddress) + ", not at " +
                hex(image.start()));
  if (image.end() > kFirmwareLimit)
    throw Error(image.name + ": the firmware ends at " + hex(image.end() - 1) + "; it must end below " +
                hex(kFirmwareLimit));
}

void FlashLayout::checkApp(const Image& image) const {
  const uint32_t at = image.start();
  uint32_t lo = 0, hi = 0, self = 0;
  if (!image.word(at, lo) || !image.word(at + 4, hi) || lo != kMagicLo || hi != kMagicHi)
    throw Error(image.name + ": no application header at its start (" + hex(at) +
                "): an application image begins with \"DORBOAPP\"");
  image.word(at + kHeaderSelfOffset, self);
  if (self != at)
    throw Error(image.name + ": misplaced header: it names " + hex(self) + " as its address but lies at " +
                hex(at) + "; link the application for the address it is stored at");
  if (std::find(kAppAddresses.begin(), kAppAddresses.end(), at) == kAppAddresses.end())
    throw Error(image.name + ": misplaced header: " + hex(at) + " is not an address the app finder probes (" +
                hex(kAppAddresses[0]) + " or " + hex(kAppAddresses[1]) + ")");
}

void FlashLayout::checkBanks(const Image& image) const {
  const Bank* home = bankOf(image.start());
  for (const Segment& s : image.segments) {
    if (!home || bankOf(s.address) != home || uint64_t(s.end()) > home->end()) {
      const std::string where = home ? "bank " + std::to_string(home->number) + " (" + hex(home->base) + "-" +
                                           hex(home->end() - 1) + ")"
                                     : "any flash bank";
      throw Error(image.name + ": too big: " + range(s) + " does not fit into " + where);
    }
  }
}

void FlashLayout::checkOverlaps(const Image& image) const {
  for (const Image& other : images_)
    for (const Segment& a : image.segments)
      for (const Segment& b : other.segments)
        if (a.address < b.end() && b.address < a.end())
          throw Error(image.name + " (" + range(a) + ") overlaps " + other.name + " (" + range(b) + ")");
}

std::vector<BankImage> FlashLayout::build() const {
  std::vector<BankImage> banks;
  for (const Bank& bank : kFlashBanks) {
    BankImage out{bank, {}};
    for (const Image& image : images_) {
      for (const Segment& s : image.segments) {
        const Bank* home = bankOf(s.address);
        if (!home || home->number != bank.number) continue;
        const size_t offset = s.address - bank.base;
        if (out.bytes.size() < offset + s.bytes.size()) out.bytes.resize(offset + s.bytes.size(), kErased);
        std::copy(s.bytes.begin(), s.bytes.end(), out.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      }
    }
    if (!out.bytes.empty()) banks.push_back(std::move(out));
  }
  return banks;
}

}  // namespace mkflash
