// A board state as bytes. Every block that holds state writes it to a
// StateWriter and reads it back from a StateReader (the Stateful interface,
// which Device extends), so a board state is the sum of its blocks. Each block
// writes one named section; the reader checks the name and that the section
// is read to its end. Numbers are little-endian. Blocks list their fields once
// (core/StateFields.h) and save and load them from that list; a writer that
// records a layout names each field, and the layout test holds every
// section's layout to the format version.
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

// What a loaded value must be, and what the section holds when it is not
// ("the state's TIMER0 section holds <what>"). Of a byte string, its length.
struct Check {
  enum class Rule : uint8_t { Any, AtMost, BitsIn };
  Rule rule = Rule::Any;
  uint64_t limit = 0;
  std::string_view what;
  constexpr bool holds(uint64_t v) const {
    switch (rule) {
      case Rule::AtMost:
        return v <= limit;
      case Rule::BitsIn:
        return (v & ~limit) == 0;
      case Rule::Any:
        break;
    }
    return true;
  }
};
constexpr Check atMost(uint64_t max, std::string_view what) { return {Check::Rule::AtMost, max, what}; }
constexpr Check bitsIn(uint64_t mask, std::string_view what) { return {Check::Rule::BitsIn, mask, what}; }

// A field as a writer that records saw it. Its name and kind ("IR u32", "MR
// u32[4]", "match event") are what the format version stands for; where its
// bytes were and its check are what a crafted state would change.
struct FieldLayout {
  std::string name, kind;
  size_t at = 0, size = 0;  // within its section's contents
  unsigned unit = 0;        // bytes of each value the check applies to
  Check check;
};
struct SectionLayout {
  std::string name;
  std::vector<FieldLayout> fields;
};
using StateLayout = std::vector<SectionLayout>;

class StateWriter {
 public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void uint(uint64_t v, unsigned size) { put(v, size); }
  void bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  // A section holds one block; sections do not nest.
  void begin(std::string_view name);
  void end();

  const std::vector<uint8_t>& data() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t> take() { return std::move(bytes_); }
  void clear() { bytes_.clear(); }

  // Records the layout of what is written from now on into *layout. Every
  // byte of a section must then be a field's: end() throws std::logic_error
  // for bytes written around the field lists.
  void recordLayout(StateLayout* layout) { layout_ = layout; }
  bool recording() const { return layout_ != nullptr; }
  // The field `name` of kind `kind` took the last `bytes` bytes written;
  // `check` applies to each of its values of `unit` bytes.
  void noteField(std::string_view name, std::string_view kind, size_t bytes, const Check& check = {},
                 unsigned unit = 0);

 private:
  void put(uint64_t v, unsigned size) {
    for (unsigned i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
  size_t sectionLength_ = 0;  // where the open section's length goes
  bool open_ = false;
  StateLayout* layout_ = nullptr;
  size_t fieldBytes_ = 0;  // of the open section, written as fields
};

class StateReader {
 public:
  explicit StateReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  bool boolean();
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() { return get(8); }
  uint64_t uint(unsigned size) { return get(size); }
  std::span<const uint8_t> bytes(size_t n);
  void bytes(std::span<uint8_t> out);
  std::span<const uint8_t> blob() { return bytes(u32()); }  // a 32-bit length and the bytes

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
