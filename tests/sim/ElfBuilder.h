// Builds small ELF32 ARM executables in memory for the loader and board
// tests: loadable segments and a symbol table, laid out as a linker would.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace dorbo::sim::testing {

// Collect segments and symbols with the chained setters, then call build() or write(). Both are
// const and leave the collected input alone, so one builder can produce the same image repeatedly
// or be extended between calls.
class ElfBuilder {
 public:
  struct Sym {
    std::string name;
    uint32_t value, size;
    bool function;
  };

  // Segments keep the order of the calls, in the file and in the program headers; addresses are
  // neither sorted nor checked for overlap.
  ElfBuilder& segment(uint32_t address, std::vector<uint8_t> bytes) {
    segments_.push_back({address, std::move(bytes)});
    return *this;
  }
  ElfBuilder& symbol(std::string name, uint32_t value, uint32_t size = 0, bool function = false) {
    symbols_.push_back({std::move(name), value, size, function});
    return *this;
  }
  // Lets a test put a machine number other than ARM in the header.
  ElfBuilder& machine(uint16_t m) {
    machine_ = m;
    return *this;
  }

  // Contents go in first and the ELF header and program headers are filled in last, since they
  // hold offsets known only once everything before the section headers has been placed.
  std::vector<uint8_t> build() const {
    constexpr uint32_t kEhdr = 52, kPhdr = 32, kShdr = 40, kSym = 16;
    // Reserves zeroed room for the headers. With one segment, its bytes start at 52 + 32 = 84.
    std::vector<uint8_t> out(kEhdr + kPhdr * segments_.size());
    std::vector<uint32_t> offsets;
    for (const auto& s : segments_) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    // .strtab then .symtab then .shstrtab, then the section headers.
    std::vector<uint8_t> strtab{0};
    // The symbol table starts with the all-zero entry that ELF reserves as index 0.
    std::vector<uint8_t> symtab(kSym, 0);
    for (const Sym& s : symbols_) {
      std::vector<uint8_t> e(kSym, 0);
      // The name's offset is the table size before the name is appended. After the leading zero
      // byte, a first symbol "main" gets offset 1 and the next one 1 + 4 + 1 = 6.
      put32(e, 0, static_cast<uint32_t>(strtab.size()));
      put32(e, 4, s.value);
      put32(e, 8, s.size);
      e[12] = static_cast<uint8_t>((1 << 4) | (s.function ? 2 : 1));  // global, func or object
      // A nonzero section index marks the symbol as defined; 0 would make it an undefined
      // reference.
      put16(e, 14, 1);
      symtab.insert(symtab.end(), e.begin(), e.end());
      strtab.insert(strtab.end(), s.name.begin(), s.name.end());
      strtab.push_back(0);
    }
    // The explicit length keeps the embedded zero bytes; without it the string would end at the
    // first one. The names start at 1, 9 and 17, the values passed to section() below.
    const std::string shstr = std::string("\0.strtab\0.symtab\0.shstrtab\0", 27);
    const uint32_t strOff = static_cast<uint32_t>(out.size());
    out.insert(out.end(), strtab.begin(), strtab.end());
    align(out);
    const uint32_t symOff = static_cast<uint32_t>(out.size());
    out.insert(out.end(), symtab.begin(), symtab.end());
    const uint32_t shstrOff = static_cast<uint32_t>(out.size());
    out.insert(out.end(), shstr.begin(), shstr.end());
    align(out);
    const uint32_t shOff = static_cast<uint32_t>(out.size());
    std::vector<uint8_t> sh(kShdr * 4, 0);  // null, .strtab, .symtab, .shstrtab
    section(sh, 1, 1, 3, strOff, static_cast<uint32_t>(strtab.size()), 0);
    // The link value 1 is the header index of .strtab, where the symbol names are. Reordering the
    // headers means changing it and the .shstrtab index 3 in the ELF header.
    section(sh, 2, 9, 2, symOff, static_cast<uint32_t>(symtab.size()), 1);
    section(sh, 3, 17, 3, shstrOff, static_cast<uint32_t>(shstr.size()), 0);
    out.insert(out.end(), sh.begin(), sh.end());

    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    std::memcpy(out.data(), ident, sizeof ident);
    put16(out, 16, 2);  // executable
    put16(out, 18, machine_);
    put32(out, 20, 1);
    put32(out, 28, kEhdr);
    put32(out, 32, shOff);
    put16(out, 40, kEhdr);
    put16(out, 42, kPhdr);
    put16(out, 44, static_cast<uint16_t>(segments_.size()));
    put16(out, 46, kShdr);
    put16(out, 48, 4);
    put16(out, 50, 3);
    for (size_t i = 0; i < segments_.size(); ++i) {
      const size_t ph = kEhdr + i * kPhdr;
      const auto size = static_cast<uint32_t>(segments_[i].bytes.size());
      put32(out, ph, 1);  // PT_LOAD
      put32(out, ph + 4, offsets[i]);
      put32(out, ph + 8, segments_[i].address);
      put32(out, ph + 12, segments_[i].address);
      put32(out, ph + 16, size);
      // Memory size equals file size, so a segment has no zero-filled tail.
      put32(out, ph + 20, size);
      put32(out, ph + 24, 5);
    }
    return out;
  }

  void write(const std::string& path) const {
    const auto bytes = build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Overwrites bytes in place in host order; v must already reach past the field, as nothing grows
  // here.
  static void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }
  static void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { std::memcpy(&v[at], &x, 2); }

 private:
  struct Seg {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  // Pads with zero bytes to the next multiple of 4: a size of 85 becomes 88, and 84 stays.
  static void align(std::vector<uint8_t>& v) { v.resize((v.size() + 3) & ~size_t{3}); }
  static void section(std::vector<uint8_t>& sh, unsigned index, uint32_t name, uint32_t type, uint32_t offset,
                      uint32_t size, uint32_t link) {
    const size_t at = index * 40;
    put32(sh, at, name);
    put32(sh, at + 4, type);
    put32(sh, at + 16, offset);
    put32(sh, at + 20, size);
    put32(sh, at + 24, link);
  }
  std::vector<Seg> segments_;
  std::vector<Sym> symbols_;
  uint16_t machine_ = 40;
};

}  // namespace dorbo::sim::testing
