// The loadable contents of a 32-bit little-endian ELF file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

namespace mkflash {

bool isElf(const std::vector<uint8_t>& bytes);
// The file bytes of every PT_LOAD segment at its physical (load) address;
// segments without file bytes (variables) are left out.
std::vector<Segment> elfLoadSegments(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace mkflash
