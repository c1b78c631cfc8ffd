// A flash chip on an external bank: reads as erased (0xFF) wherever nothing
// was programmed. Programmed by the loader, as a flash programmer would; the
// CPU cannot write it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace dorbo::sim {

class Flash {
 public:
  static constexpr uint8_t kErased = 0xFF;

  explicit Flash(uint32_t size) : bytes_(size, kErased) {}
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  void erase() { std::fill(bytes_.begin(), bytes_.end(), kErased); }
  // False when the bytes do not fit at `offset`.
  bool program(uint32_t offset, std::span<const uint8_t> bytes);

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace dorbo::sim
