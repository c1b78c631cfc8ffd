/*
 * Splits the firmware image into code, fonts, pictures and tables from the sizes in its ELF symbol
 * table, and works out the room for variables from linker symbols. Symbols are clipped to the
 * image, sorted into parts and reduced to disjoint address ranges, so no byte is counted twice.
 * Bytes that no sized symbol covers belong to no part, so the parts may add up to less than the
 * image.
 */
#include "ImageSize.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "board/Image.h"

namespace dorbo::bench {
namespace {

// The generated font records and the pool that lists them; the pictures.
constexpr std::array<std::string_view, 8> kFontObjects = {
    "Simple5x7_7",  "Simple6x13_13",     "Helvetica_12",   "Helvetica_Bold_12",
    "Helvetica_14", "Helvetica_Bold_14", "Lucida_Bold_20", "FontPool"};
// Objects are matched by exact symbol name; one that is in neither list is counted under tables.
constexpr std::array<std::string_view, 1> kPictureObjects = {"Startbild"};

bool contains(auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

using Range = std::pair<uint32_t, uint32_t>;  // [begin, end)

// Each part's symbols as address ranges inside the image. Aliases (two names
// of one function) and nested symbols describe the same bytes, so each part
// counts the union of its ranges, less what an earlier part already holds.
enum Part { kCode, kFonts, kPictures, kTables, kParts };

// Sorts, then joins ranges that overlap or touch: [0,4), [2,8) and [8,10) become [0,10).
std::vector<Range> merged(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (!out.empty() && r.first <= out.back().second)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

// The ranges must be disjoint, or shared bytes would count twice.
uint32_t bytesIn(const std::vector<Range>& ranges) {
  uint32_t n = 0;
  for (const auto& [begin, end] : ranges) n += end - begin;
  return n;
}

// `ranges` without what `taken` (both merged) holds.
std::vector<Range> without(const std::vector<Range>& ranges, const std::vector<Range>& taken) {
  // Cuts from left to right, which relies on `taken` being sorted. [0,10) without [2,4) and [6,12)
  // leaves [0,2) and [4,6); the rest shrinks to nothing and is dropped.
  std::vector<Range> out;
  for (Range r : ranges) {
    for (const Range& t : taken) {
      if (t.second <= r.first || t.first >= r.second) continue;
      if (t.first > r.first) out.emplace_back(r.first, t.first);
      r.first = std::min(r.second, t.second);
    }
    if (r.first < r.second) out.push_back(r);
  }
  return out;
}

}  // namespace

// `error` must point to a string, as it is read and cleared here.
std::optional<ImageParts> measureImage(const std::string& elfPath, std::string* error) {
  const auto image = sim::readImage(elfPath, 0, error);
  if (!image) return std::nullopt;
  if (!image->fromElf || image->symbols.empty()) {
    *error = elfPath + ": no symbol table";
    return std::nullopt;
  }
  ImageParts parts;
  uint32_t bssStart = 0, bssEnd = 0, varStart = 0, varLimit = 0;
  const auto mark = [&](std::string_view name, uint32_t& out) {
    const auto value = image->symbols.value(name);
    if (!value) {
      if (error->empty()) *error = elfPath + ": no symbol " + std::string(name);
      return false;
    }
    out = *value;
    return true;
  };
  // mark() writes a message only into an empty string, so older text would hide the missing
  // symbol's name.
  error->clear();
  // The single & runs each lookup even after one has failed.
  const bool all = mark("_image_start", parts.start) & mark("_image_end", parts.end) &
                   mark("_image_limit", parts.limit) & mark("_bss_start", bssStart) &
                   mark("_bss_end", bssEnd) & mark("VarStart", varStart) & mark("VarLimit", varLimit);
  if (!all) return std::nullopt;
  if (parts.end < parts.start) {
    *error = elfPath + ": the image ends before it starts";
    return std::nullopt;
  }
  parts.varBytes = bssEnd - bssStart;
  parts.varRoom = varLimit - varStart;

  std::array<std::vector<Range>, kParts> ranges;
  for (const sim::Symbol& s : image->symbols.sized()) {
    // Clipped to the image: RAM objects are variables, not part of it.
    const uint64_t begin = std::max<uint64_t>(s.address(), parts.start);
    // Added in 64 bits so that a symbol near the top of the address space cannot wrap round.
    const uint64_t end = std::min<uint64_t>(uint64_t{s.address()} + s.size, parts.end);
    if (begin >= end) continue;
    // Functions go to code whatever their name; the name lists only decide between data objects.
    const Part part = s.function                          ? kCode
                      : contains(kFontObjects, s.name)    ? kFonts
                      : contains(kPictureObjects, s.name) ? kPictures
                                                          : kTables;
    ranges[part].emplace_back(static_cast<uint32_t>(begin), static_cast<uint32_t>(end));
  }
  std::vector<Range> taken;
  std::array<uint32_t, kParts> sizes{};
  // Runs in the order of the enum, so bytes claimed by two parts go to the earlier one.
  for (int p = kCode; p < kParts; ++p) {
    const std::vector<Range> own = without(merged(ranges[p]), taken);
    sizes[p] = bytesIn(own);
    taken.insert(taken.end(), own.begin(), own.end());
    // Merged again because without() needs a sorted list in the next round.
    taken = merged(std::move(taken));
  }
  parts.code = sizes[kCode];
  parts.fonts = sizes[kFonts];
  parts.pictures = sizes[kPictures];
  parts.tables = sizes[kTables];
  return parts;
}

}  // namespace dorbo::bench
