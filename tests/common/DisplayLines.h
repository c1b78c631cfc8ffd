// The command monitor's memory display as the tests expect it and read it
// back: the layout of one line, and the address of every output line laid
// out as a display line (eight hex digits and a colon).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dorbo::testing {

constexpr int kUnreadable = -1;

// One display line with its leading line end: the address, 16 bytes in hex
// ("??" for kUnreadable) and the same bytes as text.
inline std::string displayLine(uint32_t address, const std::vector<int>& bytes) {
  char head[16];
  std::snprintf(head, sizeof head, "%08X:", static_cast<unsigned>(address));
  std::string hex = head, text;
  for (int b : bytes) {
    char h[8];
    if (b == kUnreadable) {
      hex += " ??";
    } else {
      std::snprintf(h, sizeof h, " %02X", static_cast<unsigned>(b & 0xFF));
      hex += h;
    }
    text += b >= 32 && b <= 126 ? static_cast<char>(b) : ' ';
  }
  return "\r\n" + hex + " " + text;
}

inline std::vector<uint32_t> displayLineAddresses(const std::string& out) {
  std::vector<uint32_t> found;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find("\r\n", at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.size() > 8 && line[8] == ':' && line.find_first_not_of("0123456789ABCDEF") == 8) {
      found.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)));
    }
    at = end + 2;
  }
  return found;
}

}  // namespace dorbo::testing
