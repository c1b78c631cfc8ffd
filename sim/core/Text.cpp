#include "core/Text.h"

#include <cstdint>
#include <cstdio>

namespace dorbo::sim {

namespace {

constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kFirstPrintable = 0x20;

// The length of the UTF-8 sequence that starts at `s`, 0 when none does (an
// overlong form, a surrogate or a continuation byte on its own).
size_t utf8Length(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  const size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
  if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
  if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
  // A C1 control (U+0080-U+009F) is a control all the same.
  if (lead == 0xC2 && byte(1) < 0xA0) return 0;
  return n;
}

}  // namespace

std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto b = static_cast<uint8_t>(bytes.front());
    const bool layout = b == '\n' || b == '\t';  // a message of several lines keeps them
    size_t n = layout || (b >= kFirstPrintable && b < kDelete) ? 1 : b > kDelete ? utf8Length(bytes) : 0;
    if (n == 0) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
      n = 1;
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  return out;
}

}  // namespace dorbo::sim
