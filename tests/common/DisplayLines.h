// Reading the command monitor's memory display back: the address of every
// output line laid out as a display line (eight hex digits and a colon).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dorbo::testing {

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
