// Where images may go in the handheld's flash, and the bank images built
// from them: the firmware at the start of bank 0, applications with their
// header at one of the addresses the app finder probes.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Image.h"

namespace mkflash {

struct Bank {
  unsigned number;
  uint32_t base;
  uint32_t size;
  uint32_t end() const { return base + size; }  // exclusive
};
constexpr uint32_t kBankSize = 0x00400000;  // the window of each flash bank
constexpr std::array<Bank, 2> kFlashBanks = {Bank{0, 0x80000000, kBankSize}, Bank{2, 0x82000000, kBankSize}};

constexpr uint32_t kFirmwareLimit = 0x80010000;  // the firmware must end below
constexpr std::array<uint32_t, 2> kAppAddresses = {0x80010000, 0x82000000};  // probe order
constexpr uint32_t kAppHeaderSize = 28;
constexpr uint32_t kHeaderSelfOffset = 12;
constexpr uint32_t kMagicLo = 0x42524F44;  // "DORB"
constexpr uint32_t kMagicHi = 0x5050414F;  // "OAPP"
constexpr uint8_t kErased = 0xFF;          // what unprogrammed flash reads

struct BankImage {
  Bank bank;
  std::vector<uint8_t> bytes;  // from the bank's base up to the last byte used
};

class FlashLayout {
 public:
  // Each throws Error with a message naming the file when the image cannot
  // go where it says: outside a bank, misplaced header, overlap with another.
  void add(const Image& image);
  // One image per bank that holds anything, gaps filled with kErased.
  std::vector<BankImage> build() const;

 private:
  void checkFirmware(const Image& image) const;
  void checkApp(const Image& image) const;
  void checkBanks(const Image& image) const;
  void checkOverlaps(const Image& image) const;

  std::vector<Image> images_;
};

std::string hex(uint32_t value);

}  // namespace mkflash
