/*
 * Packs the blocks' sections into a state file and checks such a file before its sections are
 * used. wrap() writes the header fields in the order unwrap() reads them back, so the two must
 * change together. unwrap() tests magic, format version, length, checksum and identity in turn and
 * reports the first that fails.
 */
#include "board/StateFile.h"

#include <algorithm>
#include <cstdio>

#include "core/State.h"
#include "core/Version.h"

namespace dorbo::sim::statefile {

namespace {
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}
}  // namespace

uint64_t hash(std::span<const uint8_t> bytes, uint64_t seed) {
  uint64_t h = seed;
  // XOR before multiply is what makes it FNV-1a. Passing an earlier result as the seed continues
  // that hash over more bytes; empty input returns the seed.
  for (uint8_t b : bytes) h = (h ^ b) * kFnvPrime;
  return h;
}

std::vector<uint8_t> wrap(std::span<const uint8_t> sections, uint64_t identity) {
  StateWriter w;
  w.bytes(kMagic);
  w.u32(kVersion);
  w.u32(versionNumber());
  w.u64(identity);
  w.u64(sections.size());
  w.u64(hash(sections));
  w.bytes(sections);
  return w.take();
}

std::optional<std::span<const uint8_t>> unwrap(std::span<const uint8_t> file, uint64_t identity,
                                               std::string* error) {
  // The size test comes first, so the comparison and the header reads below stay within the file.
  if (file.size() < kHeaderBytes || !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    fail(error, "not a dorbo-sim state (no \"DORBOSTA\" at its start)");
    return std::nullopt;
  }
  StateReader header(file.first(kHeaderBytes));
  header.bytes(kMagic.size());
  const uint32_t version = header.u32();
  // Used only in the message; a different writer with the same format version is accepted.
  const uint32_t writer = header.u32();
  const uint64_t madeFor = header.u64();
  const uint64_t length = header.u64();
  const uint64_t checksum = header.u64();
  char text[160];
  if (version != kVersion) {
    std::snprintf(
        text, sizeof text,
        "the state is of format version %u (written by dorbo-sim %s); this dorbo-sim reads version %u",
        version, versionName(writer).c_str(), kVersion);
    fail(error, text);
    return std::nullopt;
  }
  // Cannot wrap, as at least 40 bytes are present. A 140-byte file must state a length of 100.
  if (length != file.size() - kHeaderBytes) {
    fail(error, "the state is damaged: it is " + std::to_string(file.size()) +
                    " bytes long, its header says " + std::to_string(length + kHeaderBytes));
    return std::nullopt;
  }
  // A view into `file`, not a copy, so the caller must keep those bytes alive while using the
  // result.
  const auto sections = file.subspan(kHeaderBytes);
  if (hash(sections) != checksum) {
    fail(error, "the state is damaged: its checksum does not match");
    return std::nullopt;
  }
  if (madeFor != identity) {
    std::snprintf(text, sizeof text,
                  "the state was made with other images in flash (identity %016llX; these are %016llX)",
                  static_cast<unsigned long long>(madeFor), static_cast<unsigned long long>(identity));
    fail(error, text);
    return std::nullopt;
  }
  return sections;
}

}  // namespace dorbo::sim::statefile
