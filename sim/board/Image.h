// Firmware and application images as files: ELF32 executables for ARM, read by
// their program headers (with the symbol table kept for lookups and traces),
// and raw .bin images placed at a given address.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorbo::sim {

struct Symbol {
  std::string name;
  uint32_t value = 0;  // as in the ELF: bit 0 set on Thumb functions
  uint32_t size = 0;
  bool function = false;
  // Without a size: a label in the code or data of an image (an assembly
  // function without .size), which names what follows it up to the next.
  bool label = false;
  uint32_t address() const { return function ? value & ~1u : value; }
};

// Symbols are gathered unsorted and sorted once, at the first lookup after
// they changed: loading n symbols costs n log n.
class SymbolTable {
 public:
  void add(Symbol s);
  void clear();
  bool empty() const { return byName_.empty(); }
  // The value of the first symbol of that name.
  std::optional<uint32_t> value(std::string_view name) const;
  // The first symbol of that name (as in the ELF: mangled), nullptr when there is none.
  const Symbol* find(std::string_view name) const;
  // The function or object that covers `address`, else the nearest symbol
  // below it (a label included) in the same loaded extent of its image, as
  // debuggers name it; outside every extent, the nearest sized symbol below
  // it within `slack` bytes. nullptr when there is none.
  const Symbol* at(uint32_t address, uint32_t slack = 0x1000) const;
  // [begin, end) holds an image's loaded bytes: names found by nearness
  // stay within it.
  void addExtent(uint32_t begin, uint32_t end);
  // "name+0x1c" or "0x80001234" when no symbol covers it; C++ names demangled.
  std::string describe(uint32_t address) const;
  // Every symbol with a size, by address.
  const std::vector<Symbol>& sized() const {
    sort();
    return byAddress_;
  }
  // Every symbol of `other` as well (after those of the same name here).
  void addAll(const SymbolTable& other);

 private:
  void sort() const;
  // Lookups sort on demand, so the tables are mutable.
  mutable std::vector<Symbol> byName_;                          // sorted by name (stable: first wins)
  mutable std::vector<Symbol> byAddress_;                       // sized symbols sorted by address
  mutable std::vector<Symbol> labels_;                          // labels sorted by address
  mutable std::vector<std::pair<uint32_t, uint32_t>> extents_;  // sorted [begin, end)
  mutable bool sorted_ = true;
  const std::pair<uint32_t, uint32_t>* extentOf(uint32_t address) const;
};

// A C++ name in plain form ("dorbo::Field::step(int)"); other names as they are.
std::string demangle(const std::string& name);

struct Segment {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct Image {
  std::vector<Segment> segments;
  SymbolTable symbols;
  bool fromElf = false;
};

// An ELF file (recognised by its magic, whatever its name) or, for a name
// ending in ".bin", the raw bytes placed at `rawAddress`. Anything else, an
// empty file or a malformed ELF is refused with a one-line reason.
std::optional<Image> readImage(const std::string& path, uint32_t rawAddress, std::string* error);
// The bytes of an image file, its size checked before it is read: a raw image
// no larger than a flash bank, an ELF file (symbols and debugging information
// with it) no larger than kMaxElfFile. Directories and endless files are refused.
constexpr size_t kMaxElfFile = 64 * 1024 * 1024;
std::optional<std::vector<uint8_t>> readImageFile(const std::string& path, std::string* error);

// How large a file may be, decided from its first bytes (up to kHeadBytes).
struct FileLimit {
  size_t bytes;
  std::string what;  // for the message: "larger than <what> may be"
};
constexpr size_t kHeadBytes = 4;
// The bytes of a file no larger than its limit: refused unread when the file
// system tells a larger size, and read no more than one byte past the limit
// when it tells none (devices, pipes). A directory is refused as "not <kind>".
std::optional<std::vector<uint8_t>> readBoundedFile(
    const std::string& path, const std::string& kind,
    const std::function<FileLimit(std::span<const uint8_t> head)>& limitFor, std::string* error);
bool isElf(std::span<const uint8_t> bytes);
std::optional<Image> parseElf(std::span<const uint8_t> file, std::string* error);

}  // namespace dorbo::sim
