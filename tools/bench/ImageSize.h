// The firmware image by part, from the ELF's symbols: code (functions),
// font data, pictures and other constant tables, plus what no sized symbol
// covers (assembly without a size, strings, padding); the variable section.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace dorbo::bench {

struct ImageParts {
  uint32_t start = 0, end = 0, limit = 0;  // _image_start, _image_end, _image_limit
  uint32_t code = 0, fonts = 0, pictures = 0, tables = 0;
  uint32_t varBytes = 0, varRoom = 0;  // _bss_end - _bss_start, VarLimit - VarStart
  uint32_t size() const { return end - start; }
  uint32_t unattributed() const { return size() - code - fonts - pictures - tables; }
};

std::optional<ImageParts> measureImage(const std::string& elfPath, std::string* error);

}  // namespace dorbo::bench
