// The number printers and readers on arbitrary arguments: texts stay inside
// their buffers and are terminated there, readers never pass the terminator.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzChip.h"
#include "serial/Conv.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

template <typename T>
T take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = size < sizeof v ? size : sizeof v;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

// A buffer of exactly `size` bytes on the heap, so any write beyond it is
// caught by the address sanitizer.
void checkText(const std::vector<char>& buffer) {
  check(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr, "text not terminated inside its buffer");
}

using Reader = void (*)(const char**);

const Reader readers[] = {
    [](const char** p) { Hex_In(p); },      [](const char** p) { Long_In(p); },
    [](const char** p) { Float_In(p); },    [](const char** p) { GetNibble(p); },
    [](const char** p) { IgnoreSpace(p); }, [](const char** p) { match("PORTS", p); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzchip::reset();
  const int32_t value = take<int32_t>(data, size);
  const int32_t width = take<int8_t>(data, size);
  const int32_t decimals = take<int8_t>(data, size);
  const int32_t bufferSize = take<uint8_t>(data, size) % 48 + 1;
  float f = 0;
  std::memcpy(&f, &value, sizeof f);

  std::vector<char> buffer(static_cast<size_t>(bufferSize), '#');
  LONGtoStr(value, width, buffer.data(), bufferSize);
  checkText(buffer);
  FFtoStr(f, width, decimals, buffer.data(), bufferSize);
  checkText(buffer);
  FF_round(f, decimals < 0 ? 0 : decimals);
  Dezi_Out(value, width);
  FF_Out(f, width, decimals);

  // The rest of the input is a text for the readers, each run to its end.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  for (Reader read : readers) {
    const char* pos = text.data();
    for (size_t steps = 0; *pos != '\0'; ++steps) {
      const char* before = pos;
      read(&pos);
      check(pos >= text.data() && pos <= text.data() + size, "reader left the text");
      if (pos == before) ++pos;  // a reader that consumed nothing: step over the character
      check(steps <= size, "reader loop does not advance");
    }
  }
  return 0;
}
