// A board state as a file: a header naming what it is and what it belongs to,
// then the blocks' sections.
//
//   offset  size  what
//   0       8     magic "DORBOSTA"
//   8       4     format version
//   12      4     version of dorbo-sim that wrote it (major << 16 | minor << 8 | patch)
//   16      8     identity of the loaded images (hash of the flash banks)
//   24      8     length of the sections in bytes
//   32      8     checksum of the sections (64-bit FNV-1a)
//   40      ...   the sections (see core/State.h)
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorbo::sim::statefile {

constexpr std::array<uint8_t, 8> kMagic{'D', 'O', 'R', 'B', 'O', 'S', 'T', 'A'};
// Goes up with every change of any block's section.
constexpr uint32_t kVersion = 3;
constexpr size_t kHeaderBytes = 40;
// The largest file read as a state: both flash banks, the RAM and every
// block's section fit in it with room to spare.
constexpr size_t kMaxFileBytes = 32 * 1024 * 1024;

uint64_t hash(std::span<const uint8_t> bytes, uint64_t seed = 0xCBF29CE484222325ull);

std::vector<uint8_t> wrap(std::span<const uint8_t> sections, uint64_t identity);
// The sections of a state file made by this version for images of this
// identity, intact; nullopt and a sentence in *error otherwise.
std::optional<std::span<const uint8_t>> unwrap(std::span<const uint8_t> file, uint64_t identity,
                                               std::string* error);

}  // namespace dorbo::sim::statefile
