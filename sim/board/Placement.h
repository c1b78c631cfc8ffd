// Where images may go in the handheld's flash: the firmware at the start of
// bank 0, applications with their header at one of the addresses the app
// finder probes, the contents of bank 2 within it; none over another. The one
// set of rules for the flash packer (mkflash) and for the emulator's loader.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/Image.h"

namespace dorbo::sim::flash {

struct Bank {
  unsigned number;
  uint32_t base;
  uint32_t size;
  uint32_t end() const { return base + size; }  // exclusive
};
constexpr uint32_t kBankSize = 0x00400000;  // the flash chip behind each bank
constexpr std::array<Bank, 2> kFlashBanks = {Bank{0, 0x80000000, kBankSize}, Bank{2, 0x82000000, kBankSize}};

constexpr uint32_t kFirmwareAddress = 0x80000000;
constexpr uint32_t kFirmwareLimit = 0x80010000;                              // the firmware must end below
constexpr std::array<uint32_t, 2> kAppAddresses = {0x80010000, 0x82000000};  // probe order
constexpr uint32_t kAppHeaderSize = 28;
constexpr uint32_t kHeaderSelfOffset = 12;
constexpr uint32_t kMagicLo = 0x42524F44;  // "DORB"
constexpr uint32_t kMagicHi = 0x5050414F;  // "OAPP"
constexpr uint8_t kErased = 0xFF;          // what unprogrammed flash reads

enum class ImageKind {
  Firmware,  // at kFirmwareAddress, ending below kFirmwareLimit
  App,       // an application at the address its header names
  Bank2,     // whatever goes into bank 2: raw from its start, or an ELF within it
};

uint32_t endOf(const Segment& s);  // exclusive

struct PlacedImage {
  std::string name;  // for messages: the file it came from
  ImageKind kind;
  std::vector<Segment> segments;  // sorted by address, none empty
  uint32_t start() const { return segments.front().address; }
  uint32_t end() const { return endOf(segments.back()); }
  // The word at `address`; false when it does not lie inside a segment.
  bool word(uint32_t address, uint32_t& value) const;
  bool startsWithAppHeader() const;  // "DORBOAPP" at its start
};

// Where the contents of an image file go. A raw firmware or bank image keeps
// the address it was read at; a raw application goes to the address its
// header names (the word at kHeaderSelfOffset). nullopt with a reason naming
// the file when it cannot be placed at all.
std::optional<PlacedImage> place(std::string name, ImageKind kind, Image image, std::string* error);
// The raw address a file of this kind is read at.
uint32_t rawAddress(ImageKind kind);
// A raw bank-0 image as the packer makes it: the firmware below
// kFirmwareLimit and, from there on, an application at kAppAddresses[0] or
// erased flash. The application (its erased tail left out) comes out as an
// image of its own; `image` keeps the firmware. False with a reason naming
// the file when what follows the firmware's room is neither.
bool unpackBank0(PlacedImage& image, std::optional<PlacedImage>& app, std::string* error);

struct BankImage {
  Bank bank;
  std::vector<uint8_t> bytes;  // from the bank's base up to the last byte used
};

class Layout {
 public:
  // False with a message naming the file when the image cannot go where it
  // says: outside a bank, misplaced header, over another image.
  bool add(PlacedImage image, std::string* error);
  // One image per bank that holds anything, gaps filled with kErased.
  std::vector<BankImage> build() const;
  const std::vector<PlacedImage>& images() const { return images_; }
  void clear() { images_.clear(); }

 private:
  std::optional<std::string> misplaced(const PlacedImage& image) const;
  std::vector<PlacedImage> images_;
};

std::string hex(uint32_t value);

}  // namespace dorbo::sim::flash
