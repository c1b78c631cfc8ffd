// An image to be put into flash: the bytes it consists of, each run at the
// address it belongs at, read from an ELF file (by its loadable segments)
// or from a raw binary (placed at the address its kind implies), by the
// emulator's reader and placed by the rules the emulator loads with.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/Placement.h"

namespace mkflash {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using dorbo::sim::Segment;
using dorbo::sim::flash::ImageKind;
using Image = dorbo::sim::flash::PlacedImage;

// Raw bytes: a firmware at kFirmwareAddress, an application at the address its
// header names (the word at offset 12).
Image imageFromBinary(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes);
// An ELF file's bytes; also accepts raw binaries (anything not starting with
// the ELF magic).
Image imageFromFile(const std::string& name, ImageKind kind, const std::vector<uint8_t>& bytes);
Image loadImage(const std::string& path, ImageKind kind);

}  // namespace mkflash
