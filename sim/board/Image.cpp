/*
 * Turns image files into segments of bytes with load addresses, and answers questions about the
 * symbols that came with them. A path goes through readImage, which reads the file under a size
 * limit chosen from its first bytes and then either parses it as ELF or wraps it as one raw
 * segment. Parsing checks the header, then the segments, then the symbols, and stops at the first
 * failure, so one reason reaches the caller. Symbols and extents pile up unsorted in a
 * SymbolTable; the first lookup after a change sorts them, and the lookups' binary searches depend
 * on that.
 */
#include "board/Image.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "board/Placement.h"
#include "core/Files.h"

namespace dorbo::sim {

namespace {

// Returns false in every case, so that a check can report and leave in one statement; a null
// `error` drops the reason.
bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// An ELF file opened by libelf over a private copy of its bytes (libelf may
// convert them in place, and the caller's stay untouched).
class ElfFile {
 public:
  explicit ElfFile(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
    // libelf wants elf_version called before any other use; the static does it once for all files.
    // An empty file leaves the handle null, which checkHeader refuses.
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    if (ready && !bytes_.empty()) elf_ = elf_memory(bytes_.data(), bytes_.size());
  }
  ~ElfFile() {
    if (elf_) elf_end(elf_);
  }
  // A copy would end the same handle twice, and the handle points into this object's own bytes.
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  Elf* get() const { return elf_; }

 private:
  std::vector<char> bytes_;
  Elf* elf_ = nullptr;
};

// libelf refuses a whole file whose section headers lie outside it; the
// same file without them shows whether an earlier part is at fault.
std::vector<uint8_t> withoutSectionHeaders(std::span<const uint8_t> file) {
  // The file must hold a whole Elf32_Ehdr, which parseElf checks first. The header is changed in a
  // local and copied back, as the bytes need not be aligned for it.
  std::vector<uint8_t> copy(file.begin(), file.end());
  Elf32_Ehdr header;
  std::memcpy(&header, copy.data(), sizeof header);
  header.e_shoff = 0;
  header.e_shnum = 0;
  header.e_shstrndx = 0;
  std::memcpy(copy.data(), &header, sizeof header);
  return copy;
}

// Headers and symbols are read through gelf's copies: inside a file they
// may sit at any offset, aligned or not.
bool readSymbols(Elf* elf, SymbolTable& table, std::string* error) {
  GElf_Ehdr header;
  size_t sections = 0;
  size_t size = 0;
  if (!gelf_getehdr(elf, &header) || elf_getshdrnum(elf, &sections) != 0 || !elf_rawfile(elf, &size))
    return fail(error, "section headers out of the file");
  // libelf passes over a table of section headers that lies past the end of
  // the file as if there were none; the header still counts them.
  const bool inside =
      header.e_shoff <= size && (size - header.e_shoff) / sizeof(Elf32_Shdr) >= header.e_shnum;
  // Dividing what is left after e_shoff avoids a product that could overflow. With 40-byte
  // headers, a file of 1400 bytes and e_shoff 1000, 10 headers fit, so an e_shnum of 11 is
  // refused.
  if (header.e_shnum != 0 && !inside) return fail(error, "section headers out of the file");
  if (sections == 0) return true;  // stripped: no symbols
  if (header.e_shentsize != sizeof(Elf32_Shdr)) return fail(error, "section headers out of the file");
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) return fail(error, "section headers out of the file");
    if (sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_link >= sections) return fail(error, "symbol table without strings");
    Elf_Scn* strings = elf_getscn(elf, sh.sh_link);
    Elf_Data* data = elf_getdata(scn, nullptr);
    // The string section's bytes are asked for here, so that strings out of reach refuse the file
    // instead of making every name come back null below.
    if (!data || !strings || !elf_rawdata(strings, nullptr))
      return fail(error, "symbol table out of the file");
    const size_t count = data->d_size / sizeof(Elf32_Sym);
    for (size_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const unsigned type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE) continue;
      const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (!name || !*name || *name == '$') continue;  // mapping symbols $a, $t, $d
      // A label: code or data without a size in a section (not a constant).
      const bool label = sym.st_size == 0 && (type == STT_FUNC || type == STT_NOTYPE) &&
                         sym.st_shndx != SHN_ABS && sym.st_shndx != SHN_UNDEF;
      // The value keeps a Thumb function's bit 0; Symbol::address() clears it. gelf's 64-bit
      // fields lose nothing here, since parseElf has admitted only 32-bit files.
      table.add(Symbol{name, static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size),
                       type == STT_FUNC, label});
    }
  }
  return true;
}

// The header checks, in the order the reasons are given.
bool checkHeader(Elf* elf, std::string* error) {
  // A null handle is allowed and gets the first reason.
  GElf_Ehdr header;
  if (!elf || !gelf_getehdr(elf, &header) || header.e_machine != EM_ARM)
    return fail(error, "not a 32-bit little-endian ARM ELF file");
  if (header.e_type != ET_EXEC) return fail(error, "not an executable ELF file (linked object expected)");
  size_t count = 0;
  GElf_Phdr first;
  // Reading entry 0 shows that the table can be reached at all; readSegments checks each further
  // entry as it comes to it.
  if (elf_getphdrnum(elf, &count) != 0 || count == 0 || header.e_phentsize != sizeof(Elf32_Phdr) ||
      !gelf_getphdr(elf, 0, &first))
    return fail(error, "ELF program headers missing or out of the file");
  return true;
}

// Run after checkHeader, which has shown that the program headers can be counted.
bool readSegments(Elf* elf, Image& image, std::string* error) {
  size_t count = 0;
  elf_getphdrnum(elf, &count);
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph))
      return fail(error, "ELF program headers missing or out of the file");
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;  // zero-initialised RAM: nothing to place
    Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(ph.p_offset), ph.p_filesz, ELF_T_BYTE);
    if (!data) return fail(error, "ELF segment out of the file");
    const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
    // Placed at the physical address, where the bytes are loaded, which for initialised data may
    // differ from where the program uses them. The bytes are copied because libelf's buffer goes
    // away with the handle.
    image.segments.push_back(
        Segment{static_cast<uint32_t>(ph.p_paddr), std::vector<uint8_t>(bytes, bytes + data->d_size)});
  }
  if (image.segments.empty()) return fail(error, "ELF file has nothing to load");
  return true;
}

}  // namespace

// Every symbol is found by name, but only one with a size or marked as a label is found by
// address; an absolute constant without a size is not. The move into byName_ comes last because
// the other tables copy from `s`.
void SymbolTable::add(Symbol s) {
  if (s.size)
    byAddress_.push_back(s);
  else if (s.label)
    labels_.push_back(s);
  byName_.push_back(std::move(s));
  sorted_ = false;
}

// Stable sorting keeps symbols of one name in the order they were added, even when more are added
// after a sort, so find() goes on returning the first. Pointers handed out by lookups go into
// these vectors and do not outlast the next add or clear.
void SymbolTable::sort() const {
  if (sorted_) return;
  std::stable_sort(byName_.begin(), byName_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
  const auto byAddress = [](const Symbol& a, const Symbol& b) { return a.address() < b.address(); };
  std::stable_sort(byAddress_.begin(), byAddress_.end(), byAddress);
  // Of labels at one address the last names it: a function before a plain label.
  std::stable_sort(labels_.begin(), labels_.end(), [](const Symbol& a, const Symbol& b) {
    // at() takes the entry just before its upper bound, which is the last of those at one address;
    // false sorts before true, so that entry is a function if there is one.
    return a.address() != b.address() ? a.address() < b.address() : a.function < b.function;
  });
  std::sort(extents_.begin(), extents_.end());
  sorted_ = true;
}

void SymbolTable::clear() {
  byName_.clear();
  byAddress_.clear();
  labels_.clear();
  extents_.clear();
  sorted_ = true;
}

void SymbolTable::addExtent(uint32_t begin, uint32_t end) {
  extents_.emplace_back(begin, end);
  sorted_ = false;
}

// Needs sorted extents, so at() sorts before calling it. The latest start wins: with [0x80000000,
// 0x80200000) and [0x80010000, 0x80020000), address 0x80010010 gives the second and 0x80030000 the
// first.
const std::pair<uint32_t, uint32_t>* SymbolTable::extentOf(uint32_t address) const {
  // Extents of different images may nest (a bank's window and an image in it).
  const std::pair<uint32_t, uint32_t>* found = nullptr;
  for (const auto& e : extents_) {
    if (e.first > address) break;
    if (address < e.second && (!found || e.first >= found->first)) found = &e;
  }
  return found;
}

std::optional<uint32_t> SymbolTable::value(std::string_view name) const {
  const Symbol* s = find(name);
  if (!s) return std::nullopt;
  return s->value;
}

const Symbol* SymbolTable::find(std::string_view name) const {
  sort();
  // The lower bound is the first of equal names, or the place where a missing name would stand,
  // hence the comparison after it.
  const auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                                   [](const Symbol& x, std::string_view n) { return x.name < n; });
  return it == byName_.end() || it->name != name ? nullptr : &*it;
}

const Symbol* SymbolTable::at(uint32_t address, uint32_t slack) const {
  sort();
  const auto after = [](uint32_t a, const Symbol& x) { return a < x.address(); };
  auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), address, after);
  const Symbol* nearest = nullptr;
  while (it != byAddress_.begin()) {
    --it;
    // Entries from here down start at or below `address`, so the difference cannot wrap. A symbol
    // at 0x1000 of size 0x10 covers 0x100F but not 0x1010. Testing this before the distance lets
    // the nearest symbol be found even when the address lies more than `slack` into it.
    if (address - it->address() < it->size) return &*it;
    if (!nearest && address - it->address() <= slack) nearest = &*it;
    if (address - it->address() > slack) break;
  }
  const auto* extent = extentOf(address);
  if (!extent) return nearest;
  // The nearest symbol below, sized or not, that starts in the same extent.
  nearest = nullptr;
  // Inside an extent `slack` no longer counts: the extent's start is the bound instead.
  it = std::upper_bound(byAddress_.begin(), byAddress_.end(), address, after);
  if (it != byAddress_.begin()) nearest = &*(it - 1);
  const auto label = std::upper_bound(labels_.begin(), labels_.end(), address, after);
  // At equal addresses the sized symbol is kept over the label.
  if (label != labels_.begin() && (!nearest || (label - 1)->address() > nearest->address()))
    nearest = &*(label - 1);
  // A symbol that starts before the extent belongs to something else and must not name this
  // address.
  return nearest && nearest->address() >= extent->first ? nearest : nullptr;
}

void SymbolTable::addAll(const SymbolTable& other) {
  // byName_ holds every symbol, so add() rebuilds the tables by address from it.
  for (const Symbol& s : other.byName_) add(s);
  for (const auto& [begin, end] : other.extents_) addExtent(begin, end);
}

std::string SymbolTable::describe(uint32_t address) const {
  char text[32];
  const Symbol* s = at(address);
  if (!s) {
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
  }
  // For a symbol at 0x80001000, address 0x8000101C gives "+0x1C"; at the symbol's own address the
  // suffix is left off.
  std::snprintf(text, sizeof text, "+0x%X", address - s->address());
  const std::string name = demangle(s->name);
  return address == s->address() ? name : name + text;
}

std::string demangle(const std::string& name) {
  // The demangler also reads bare type codes, so without this test a C symbol named "i" would come
  // out as "int".
  if (!name.starts_with("_Z")) return name;
  int status = 0;
  // The demangler allocates its result with malloc, so it is released with free.
  const std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : name;
}

std::optional<Image> parseElf(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < sizeof(Elf32_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    fail(error, "not an ELF file");
    return std::nullopt;
  }
  if (file[EI_CLASS] != ELFCLASS32 || file[EI_DATA] != ELFDATA2LSB) {
    fail(error, "not a 32-bit little-endian ARM ELF file");
    return std::nullopt;
  }
  ElfFile elf(file);
  if (!elf.get()) {
    const ElfFile rest(withoutSectionHeaders(file));
    // Both checks write their own reason when they fail; only when both pass are the section
    // headers to blame. The file is refused either way.
    if (checkHeader(rest.get(), error)) {
      Image ignored;
      if (readSegments(rest.get(), ignored, error)) fail(error, "section headers out of the file");
    }
    return std::nullopt;
  }
  Image image;
  image.fromElf = true;
  if (!checkHeader(elf.get(), error) || !readSegments(elf.get(), image, error) ||
      !readSymbols(elf.get(), image.symbols, error))
    return std::nullopt;
  for (const Segment& s : image.segments)
    image.symbols.addExtent(s.address, s.address + static_cast<uint32_t>(s.bytes.size()));
  return image;
}

bool isElf(std::span<const uint8_t> bytes) {
  return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

// With a shorter head isElf would be false for every file, and ELF files would be held to the raw
// image's limit.
static_assert(kHeadBytes >= SELFMAG, "the head shows an ELF file's magic");

std::optional<std::vector<uint8_t>> readBoundedFile(
    const std::string& path, const std::string& kind,
    const std::function<FileLimit(std::span<const uint8_t> head)>& limitFor, std::string* error) {
  std::string why;
  const Fd fd = openInput(path, kind, true, &why);
  if (!fd) {
    fail(error, why);
    return std::nullopt;
  }
  // If fstat fails this stays zeroed and does not count as a regular file, so the bounded read
  // alone enforces the limit.
  struct stat st {};
  ::fstat(fd.get(), &st);
  std::vector<uint8_t> bytes;
  // Up to `want` bytes in all; false when the file cannot be read.
  auto readUpTo = [&](size_t want) {
    while (bytes.size() < want) {
      const size_t at = bytes.size();
      bytes.resize(want);
      const ssize_t n = ::read(fd.get(), bytes.data() + at, want - at);
      // Shrinks to what was really read; an error counts as 0 bytes, so a retry goes on from the
      // same place.
      bytes.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
    }
    return true;
  };
  std::optional<std::vector<uint8_t>> result;
  const bool headRead = readUpTo(kHeadBytes);
  // Asked even after a failed read, so `limitFor` must cope with a head shorter than kHeadBytes,
  // or empty.
  const FileLimit limit = limitFor(bytes);
  auto tooBig = [&] {
    fail(error, path + ": larger than " + limit.what + " may be (" + std::to_string(limit.bytes) + " bytes)");
  };
  if (!headRead) {
    fail(error, "cannot read " + path);
  } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit.bytes) {
    tooBig();
  } else {
    // One byte past the limit tells a file that is too large.
    constexpr size_t kChunk = 64 * 1024;
    bool readable = true;
    while (readable && bytes.size() <= limit.bytes) {
      // With a limit of 100000 and 4 bytes read, `want` is 65540, then 100001. A file of exactly
      // 100000 bytes stops short of that and passes; a longer one reaches 100001 and is refused.
      const size_t want = std::min(bytes.size() + kChunk, limit.bytes + 1);
      readable = readUpTo(want);
      if (bytes.size() < want) break;  // the end of the file
    }
    if (!readable) {
      fail(error, "cannot read " + path);
    } else if (bytes.size() > limit.bytes) {
      tooBig();
    } else {
      result = std::move(bytes);
    }
  }
  return result;
}

std::optional<std::vector<uint8_t>> readImageFile(const std::string& path, std::string* error) {
  return readBoundedFile(
      path, "an image",
      [](std::span<const uint8_t> head) {
        // The content decides, not the name, as in readImage.
        return isElf(head) ? FileLimit{kMaxElfFile, "an ELF file"}
                           : FileLimit{flash::kBankSize, "a raw image (the size of a flash bank)"};
      },
      error);
}

std::optional<Image> readImage(const std::string& path, uint32_t rawAddress, std::string* error) {
  auto bytes = readImageFile(path, error);
  if (!bytes) return std::nullopt;
  // Tested before the name, so an ELF file called .bin is still parsed; `rawAddress` is then
  // unused.
  if (isElf(*bytes)) {
    std::string why;
    auto image = parseElf(*bytes, &why);
    if (!image) fail(error, path + ": " + why);
    return image;
  }
  // The length test keeps size() - 4 from wrapping on short paths. The match is case-sensitive:
  // "a.BIN" is refused.
  const bool isBin = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
  if (!isBin) {
    fail(error, path + ": not an image (an ELF file or a .bin file expected)");
    return std::nullopt;
  }
  if (bytes->empty()) {
    fail(error, path + ": empty image");
    return std::nullopt;
  }
  // A raw image brings no symbols and no extent.
  Image image;
  image.segments.push_back(Segment{rawAddress, std::move(*bytes)});
  return image;
}

}  // namespace dorbo::sim
