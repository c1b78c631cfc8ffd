// The emulator's image loader on arbitrary bytes: an ELF file is refused
// with a one-line reason or read without reading outside the file, and
// lookups on its symbol table stay safe for any address. (Where a segment
// may go is for the board to decide when it places it.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "board/Image.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto image = dorbo::sim::parseElf(std::span<const uint8_t>(data, size), &error);
  if (!image) {
    check(!error.empty(), "refused without a reason");
    check(error.find('\n') == std::string::npos, "a reason of more than one line");
    return 0;
  }
  for (uint32_t probe :
       {0u, 0x80000000u, 0x40000000u, 0xFFFFFFFFu,
        size > 4 ? uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) : 0u})
    (void)image->symbols.describe(probe);
  return 0;
}
