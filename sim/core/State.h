// A board state as bytes. Every block that holds state writes it to a
// StateWriter and reads it back from a StateReader (the Stateful interface,
// which Device extends), so a board state is the sum of its blocks. Each block
// writes one named section; the reader checks the name and that the section
// is read to its end, so a block that changes its layout without changing the
// format version is caught at once. Numbers are little-endian.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dorbo::sim {

// A state that cannot be read: truncated, from another layout, or damaged.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateWriter {
 public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  // A length-prefixed byte string.
  void blob(std::span<const uint8_t> b) {
    u32(static_cast<uint32_t>(b.size()));
    bytes(b);
  }
  template <typename T>
  void array(const T& values) {
    for (auto v : values) put(v, sizeof v);
  }

  // A section holds one block; sections do not nest.
  void begin(std::string_view name);
  void end();

  const std::vector<uint8_t>& data() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }
  void clear() { bytes_.clear(); }

 private:
  void put(uint64_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
  size_t sectionLength_ = 0;  // where the open section's length goes
  bool open_ = false;
};

class StateReader {
 public:
  explicit StateReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  bool boolean();
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  std::span<const uint8_t> bytes(size_t n);
  void bytes(std::span<uint8_t> out);
  std::span<const uint8_t> blob() { return bytes(u32()); }
  template <typename T>
  void array(T& values) {
    for (auto& v : values) v = static_cast<std::remove_reference_t<decltype(v)>>(get(sizeof v));
  }

  // Opens the next section, which must be `name`; end() checks that all of it was read.
  void begin(std::string_view name);
  void end();
  bool atEnd() const { return at_ == bytes_.size(); }
  // A crafted state gets past the checksum: each block checks that what it
  // read is a state its hardware can be in. Throws unless `ok`, saying that
  // the open section holds `what`.
  void require(bool ok, std::string_view what) const;

 private:
  uint64_t get(unsigned size);
  void need(size_t n) const;
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  size_t sectionEnd_ = 0;
  std::string section_;
};

// What a block implements to be part of a board state. load() may throw
// StateError; the board then puts back the state it had before.
class Stateful {
 public:
  virtual ~Stateful() = default;
  virtual void save(StateWriter& w) const = 0;
  virtual void load(StateReader& r) = 0;
};

}  // namespace dorbo::sim
