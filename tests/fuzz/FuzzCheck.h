// A fuzz target's own checks: a broken promise ends the run where libFuzzer
// sees it, with what was promised and the detail that shows it broken.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorbo::fuzz {

inline void check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s %s\n", what, detail.c_str());
    std::abort();
  }
}

}  // namespace dorbo::fuzz
