/*
 * Splits a 32-bit ELF image into code, fonts, pictures and other tables by summing symbol sizes.
 * measureImage loads the whole file, and readAt copies each header or symbol out of it with a
 * bounds check. One walk over the symbol table both adds up the sizes and records addresses in a
 * map. The image and variable limits are looked up in that map afterwards, and a missing one fails
 * the whole measurement.
 */
#include "ImageSize.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

namespace dorbo::bench {
namespace {

// The generated font records and the pool that lists them; the pictures.
constexpr std::array<std::string_view, 8> kFontObjects = {
    "Simple5x7_7", "Simple6x13_13", "Helvetica_12", "Helvetica_Bold_12", "Helvetica_14",
    "Helvetica_Bold_14", "Lucida_Bold_20", "FontPool"};
constexpr std::array<std::string_view, 1> kPictureObjects = {"Startbild"};

template <typename T>
bool readAt(const std::vector<uint8_t>& file, size_t offset, T& out) {
  // Testing offset first keeps the subtraction from wrapping below zero; adding the size to offset
  // instead could overflow for a huge offset.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

bool contains(auto& list, std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); }

}  // namespace

std::optional<ImageParts> measureImage(const std::string& elfPath, std::string* error) {
  std::ifstream in(elfPath, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  Elf32_Ehdr eh;
  if (!readAt(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32) {
    *error = elfPath + ": not a 32-bit ELF file";
    return std::nullopt;
  }
  std::map<std::string, uint32_t, std::less<>> marks;
  ImageParts parts;
  bool haveSymbols = false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh, strings;
    if (!readAt(file, eh.e_shoff + size_t(i) * eh.e_shentsize, sh)) break;
    if (sh.sh_type != SHT_SYMTAB) continue;
    if (!readAt(file, eh.e_shoff + size_t(sh.sh_link) * eh.e_shentsize, strings)) break;
    haveSymbols = true;
    for (uint32_t at = 0; at + sizeof(Elf32_Sym) <= sh.sh_size; at += sizeof(Elf32_Sym)) {
      Elf32_Sym s;
      if (!readAt(file, sh.sh_offset + at, s) || s.st_name >= strings.sh_size) continue;
      const char* base = reinterpret_cast<const char*>(file.data() + strings.sh_offset + s.st_name);
      const std::string name(base, strnlen(base, strings.sh_size - s.st_name));
      const unsigned type = ELF32_ST_TYPE(s.st_info);
      // Boundary marks may be untyped or absolute with size zero, so they must be recorded before
      // the next line drops unsized symbols. emplace keeps the first value when a name occurs
      // again.
      if (type == STT_NOTYPE || s.st_shndx == SHN_ABS) marks.emplace(name, s.st_value);
      if (s.st_size == 0 || (type != STT_FUNC && type != STT_OBJECT)) continue;
      marks.emplace(name, s.st_value);
      if (type == STT_FUNC) {
        parts.code += s.st_size;
      } else if (s.st_value >= 0x80000000u) {  // constants in flash; RAM objects are variables
        // Only whole names match; a new font or picture whose name is not listed above is counted
        // under tables.
        if (contains(kFontObjects, name)) parts.fonts += s.st_size;
        else if (contains(kPictureObjects, name)) parts.pictures += s.st_size;
        else parts.tables += s.st_size;
      }
    }
  }
  if (!haveSymbols) {
    *error = elfPath + ": no symbol table";
    return std::nullopt;
  }
  const auto mark = [&](std::string_view name, uint32_t& out) {
    const auto it = marks.find(name);
    if (it == marks.end()) {
      if (error->empty()) *error = elfPath + ": no symbol " + std::string(name);
      return false;
    }
    out = it->second;
    return true;
  };
  uint32_t bssStart = 0, bssEnd = 0, varStart = 0, varLimit = 0;
  error->clear();
  // The single & runs every lookup even after one has failed; mark then stores only the first miss
  // it meets, since error was cleared above.
  const bool all = mark("_image_start", parts.start) & mark("_image_end", parts.end) &
                   mark("_image_limit", parts.limit) & mark("_bss_start", bssStart) & mark("_bss_end", bssEnd) &
                   mark("VarStart", varStart) & mark("VarLimit", varLimit);
  if (!all) return std::nullopt;
  parts.varBytes = bssEnd - bssStart;
  parts.varRoom = varLimit - varStart;
  return parts;
}

}  // namespace dorbo::bench
