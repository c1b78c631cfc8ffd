// An image to be put into flash: the bytes it consists of, each run at the
// address it belongs at, read from an ELF file (by its loadable segments)
// or from a raw binary (placed at the address its kind implies).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkflash {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ImageKind { Firmware, App };

struct Segment {
  uint32_t address;
  std::vector<uint8_t> bytes;
  uint32_t end() const { return address + static_cast<uint32_t>(bytes.size()); }  // exclusive
};

struct Image {
  std::string name;  // for messages: the file it came from
  ImageKind kind;
  std::vector<Segment> segments;  // sorted by address, none empty
  uint32_t start() const { return segments.front().address; }
  uint32_t end() const { return segments.back().end(); }
  // The word at `address`, which must lie inside a segment; nullopt-free:
  // false when it does not.
  bool word(uint32_t address, uint32_t& value) const;
};

constexpr uint32_t kFirmwareAddress = 0x80000000;

// Raw bytes: a firmware at kFirmwareAddress, an application at the address its
// header names (the word at offset 12).
Image imageFromBinary(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes);
// An ELF file's bytes; also accepts raw binaries (anything not starting with
// the ELF magic).
Image imageFromFile(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes);
Image loadImage(const std::string& path, ImageKind kind);

}  // namespace mkflash
