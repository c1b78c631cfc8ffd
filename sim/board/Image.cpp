#include "board/Image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "board/Placement.h"

namespace dorbo::sim {

namespace {

// ELF32 layout (little-endian), as far as a loader needs it.
constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kDataLsb = 1;
constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kSttSection = 3;
constexpr uint8_t kSttFile = 4;
constexpr size_t kEhdrSize = 52;
constexpr size_t kPhdrSize = 32;
constexpr size_t kShdrSize = 40;
constexpr size_t kSymSize = 16;

bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool has(uint64_t offset, uint64_t length) const { return offset + length <= bytes_.size(); }
  uint32_t u32(size_t at) const { return get<uint32_t>(at); }
  uint16_t u16(size_t at) const { return get<uint16_t>(at); }
  uint8_t u8(size_t at) const { return bytes_[at]; }
  std::span<const uint8_t> slice(size_t at, size_t length) const { return bytes_.subspan(at, length); }
  // A NUL-terminated string inside [base, base + limit).
  std::optional<std::string> str(size_t base, size_t limit, size_t index) const {
    if (index >= limit) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(bytes_.data() + base + index);
    const size_t length = strnlen(begin, limit - index);
    if (length == limit - index) return std::nullopt;
    return std::string(begin, length);
  }

 private:
  template <typename T>
  T get(size_t at) const {
    T v;
    std::memcpy(&v, bytes_.data() + at, sizeof v);
    return v;
  }
  std::span<const uint8_t> bytes_;
};

bool readSymbols(const Reader& r, SymbolTable& table, std::string* error) {
  const uint32_t shoff = r.u32(32);
  const uint16_t shentsize = r.u16(46), shnum = r.u16(48);
  if (shnum == 0) return true;  // stripped: no symbols
  if (shentsize != kShdrSize || !r.has(shoff, uint64_t{shnum} * kShdrSize)) {
    return fail(error, "section headers out of the file");
  }
  for (unsigned i = 0; i < shnum; ++i) {
    const size_t sh = shoff + i * kShdrSize;
    if (r.u32(sh + 4) != kShtSymtab) continue;
    const uint32_t symOff = r.u32(sh + 16), symSize = r.u32(sh + 20), link = r.u32(sh + 24);
    if (link >= shnum) return fail(error, "symbol table without strings");
    const size_t strSh = shoff + link * kShdrSize;
    const uint32_t strOff = r.u32(strSh + 16), strSize = r.u32(strSh + 20);
    if (!r.has(symOff, symSize) || !r.has(strOff, strSize)) return fail(error, "symbol table out of the file");
    for (size_t s = kSymSize; s + kSymSize <= symSize; s += kSymSize) {  // entry 0 is the null symbol
      const size_t sym = symOff + s;
      const uint8_t type = r.u8(sym + 12) & 0xF;
      if (type == kSttSection || type == kSttFile) continue;
      std::optional<std::string> name = r.str(strOff, strSize, r.u32(sym));
      if (!name || name->empty() || (*name)[0] == '$') continue;  // mapping symbols $a, $t, $d
      table.add(Symbol{std::move(*name), r.u32(sym + 4), r.u32(sym + 8), type == kSttFunc});
    }
  }
  return true;
}

}  // namespace

void SymbolTable::add(Symbol s) {
  if (s.size) byAddress_.push_back(s);
  byName_.push_back(std::move(s));
  sorted_ = false;
}

void SymbolTable::sort() const {
  if (sorted_) return;
  std::stable_sort(byName_.begin(), byName_.end(), [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
  std::stable_sort(byAddress_.begin(), byAddress_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address() < b.address(); });
  sorted_ = true;
}

void SymbolTable::clear() {
  byName_.clear();
  byAddress_.clear();
  sorted_ = true;
}

std::optional<uint32_t> SymbolTable::value(std::string_view name) const {
  sort();
  const auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                                   [](const Symbol& x, std::string_view n) { return x.name < n; });
  if (it == byName_.end() || it->name != name) return std::nullopt;
  return it->value;
}

const Symbol* SymbolTable::at(uint32_t address, uint32_t slack) const {
  sort();
  auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), address,
                             [](uint32_t a, const Symbol& x) { return a < x.address(); });
  const Symbol* nearest = nullptr;
  while (it != byAddress_.begin()) {
    --it;
    if (address - it->address() < it->size) return &*it;
    if (!nearest && address - it->address() <= slack) nearest = &*it;
    if (address - it->address() > slack) break;
  }
  return nearest;
}

std::string SymbolTable::describe(uint32_t address) const {
  char text[32];
  const Symbol* s = at(address);
  if (!s) {
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
  }
  std::snprintf(text, sizeof text, "+0x%X", address - s->address());
  return address == s->address() ? s->name : s->name + text;
}

std::optional<Image> parseElf(std::span<const uint8_t> file, std::string* error) {
  const Reader r(file);
  if (!r.has(0, kEhdrSize) || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    fail(error, "not an ELF file");
    return std::nullopt;
  }
  if (r.u8(4) != kClass32 || r.u8(5) != kDataLsb || r.u16(18) != kMachineArm) {
    fail(error, "not a 32-bit little-endian ARM ELF file");
    return std::nullopt;
  }
  if (r.u16(16) != kTypeExec) {
    fail(error, "not an executable ELF file (linked object expected)");
    return std::nullopt;
  }
  const uint32_t phoff = r.u32(28);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  if (phnum == 0 || phentsize != kPhdrSize || !r.has(phoff, uint64_t{phnum} * kPhdrSize)) {
    fail(error, "ELF program headers missing or out of the file");
    return std::nullopt;
  }
  Image image;
  image.fromElf = true;
  for (unsigned i = 0; i < phnum; ++i) {
    const size_t ph = phoff + i * kPhdrSize;
    if (r.u32(ph) != kPtLoad) continue;
    const uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12), filesz = r.u32(ph + 16);
    if (filesz == 0) continue;  // zero-initialised RAM: nothing to place
    if (!r.has(offset, filesz)) {
      fail(error, "ELF segment out of the file");
      return std::nullopt;
    }
    const auto bytes = r.slice(offset, filesz);
    image.segments.push_back(Segment{paddr, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  if (image.segments.empty()) {
    fail(error, "ELF file has nothing to load");
    return std::nullopt;
  }
  if (!readSymbols(r, image.symbols, error)) return std::nullopt;
  return image;
}

bool isElf(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

std::optional<std::vector<uint8_t>> readImageFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fail(error, path + ": a directory, not an image");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(error, "cannot open " + path);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(sizeof kMagic);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  const size_t limit = isElf(bytes) ? kMaxElfFile : flash::kBankSize;
  const char* what = isElf(bytes) ? "an ELF file" : "a raw image (the size of a flash bank)";
  auto tooBig = [&] {
    fail(error, path + ": larger than " + what + " may be (" + std::to_string(limit) + " bytes)");
    return std::nullopt;
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) return tooBig();
  // Devices and pipes tell no size: read no more than one byte past the limit.
  constexpr size_t kChunk = 64 * 1024;
  while (in && bytes.size() <= limit) {
    const size_t at = bytes.size();
    bytes.resize(at + kChunk);
    in.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(kChunk));
    bytes.resize(at + static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    fail(error, "cannot read " + path);
    return std::nullopt;
  }
  if (bytes.size() > limit) return tooBig();
  return bytes;
}

std::optional<Image> readImage(const std::string& path, uint32_t rawAddress, std::string* error) {
  auto bytes = readImageFile(path, error);
  if (!bytes) return std::nullopt;
  if (isElf(*bytes)) {
    std::string why;
    auto image = parseElf(*bytes, &why);
    if (!image) fail(error, path + ": " + why);
    return image;
  }
  const bool isBin = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
  if (!isBin) {
    fail(error, path + ": not an image (an ELF file or a .bin file expected)");
    return std::nullopt;
  }
  if (bytes->empty()) {
    fail(error, path + ": empty image");
    return std::nullopt;
  }
  Image image;
  image.segments.push_back(Segment{rawAddress, std::move(*bytes)});
  return image;
}

}  // namespace dorbo::sim
