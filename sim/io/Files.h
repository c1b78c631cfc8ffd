// Checked output to files and standard output: every write and every close
// says whether it worked, so that lost output ends a run as a failure.
#pragma once
#include <string>
#include <string_view>

namespace dorbo::sim::io {

// Writes all of `bytes` (blocking); false with "<what>: <reason>" in *error.
bool writeAll(int fd, std::string_view bytes, const std::string& what, std::string* error);
// Closes fd; false with "<what>: <reason>" in *error (a full disk often shows only here).
bool closeChecked(int fd, const std::string& what, std::string* error);

}  // namespace dorbo::sim::io
