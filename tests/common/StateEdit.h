// Edits of a state file as a crafted one would make them: a field of a block's
// section changed, or bytes put into one, and the checksum made to match
// again, so that only what the blocks check is left to find the change.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/StateFile.h"

namespace dorbo::testing::state {

using File = std::vector<uint8_t>;
constexpr size_t kChecksumAt = 32;
constexpr size_t kSectionSizeBytes = 4;

inline uint64_t get(const File& f, size_t at, unsigned size) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= uint64_t{f.at(at + i)} << (8 * i);
  return v;
}

inline void put(File& f, size_t at, unsigned size, uint64_t v) {
  for (unsigned i = 0; i < size; ++i) f.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline void reseal(File& f) {
  const auto sections = std::span<const uint8_t>(f).subspan(sim::statefile::kHeaderBytes);
  put(f, kChecksumAt, 8, sim::statefile::hash(sections));
}

// Where the section `name` has its length; its contents follow.
inline size_t sectionAt(const File& f, std::string_view name) {
  size_t at = sim::statefile::kHeaderBytes;
  while (at < f.size()) {
    const size_t nameLength = f[at];
    const std::string found(f.begin() + static_cast<ptrdiff_t>(at + 1),
                            f.begin() + static_cast<ptrdiff_t>(at + 1 + nameLength));
    const size_t lengthAt = at + 1 + nameLength;
    if (found == name) return lengthAt;
    at = lengthAt + kSectionSizeBytes + get(f, lengthAt, kSectionSizeBytes);
  }
  ADD_FAILURE() << "the state has no section " << name;
  return 0;
}

// Byte `offset` of the section's contents.
inline size_t field(const File& f, std::string_view section, size_t offset) {
  return sectionAt(f, section) + kSectionSizeBytes + offset;
}

inline uint64_t get(const File& f, std::string_view section, size_t offset, unsigned size) {
  return get(f, field(f, section, offset), size);
}

inline void set(File& f, std::string_view section, size_t offset, unsigned size, uint64_t v) {
  put(f, field(f, section, offset), size, v);
  reseal(f);
}

// Puts `bytes` into the section at `offset`, the section and the file growing by them.
inline void insert(File& f, std::string_view section, size_t offset, const File& bytes) {
  const size_t lengthAt = sectionAt(f, section);
  put(f, lengthAt, kSectionSizeBytes, get(f, lengthAt, kSectionSizeBytes) + bytes.size());
  f.insert(f.begin() + static_cast<ptrdiff_t>(lengthAt + kSectionSizeBytes + offset), bytes.begin(),
           bytes.end());
  constexpr size_t kLengthAt = 24;
  put(f, kLengthAt, 8, f.size() - sim::statefile::kHeaderBytes);
  reseal(f);
}

// A UART's section: its registers, then the transmit FIFO, the shift
// register, the THRE flags, the receive FIFO and the bytes still on the line
// (each FIFO and the line a length and the bytes).
constexpr size_t kUartRegisters = 8;
constexpr size_t kUartBetweenFifos = 4;  // shifting, the byte shifted, THRE pending, two since THRE
inline size_t uartLineAt(const File& f, std::string_view uart) {
  size_t at = kUartRegisters;
  at += 4 + get(f, uart, at, 4) + kUartBetweenFifos;
  at += 4 + get(f, uart, at, 4);
  return at;
}

// More bytes waiting on the UART's receive line than it has.
inline void lengthenUartLine(File& f, std::string_view uart, size_t extra) {
  const size_t line = uartLineAt(f, uart);
  const uint64_t length = get(f, uart, line, 4);
  set(f, uart, line, 4, length + extra);
  insert(f, uart, line + 4 + length, File(extra, 'x'));
}

}  // namespace dorbo::testing::state
