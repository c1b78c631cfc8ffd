// Short names for the cases of parameterised tests: what ctest and gtest print
// for a case, instead of a byte dump of its parameter.
#pragma once
#include <string>
#include <string_view>

namespace dorbo::testing {

// Letters, digits and '_' only, as test names must be: '-' becomes "m", '.' "p".
inline std::string caseName(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += c;
    } else if (c == '-') {
      out += 'm';
    } else if (c == '.') {
      out += 'p';
    }
  }
  return out;
}

}  // namespace dorbo::testing
