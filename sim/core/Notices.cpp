/*
 * Hands each line to the sink if one is set, else prints it to standard error.
 */
#include "core/Notices.h"

#include <cstdio>

namespace dorbo::sim {

void Notices::say(std::string_view line) const {
  if (sink_) {
    sink_(line);
  } else {
    toStandardError(line);
  }
}

void Notices::toStandardError(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace dorbo::sim
