// The CPU's calls into Unicorn that must not fail: an error is a fault of
// the emulator, thrown with what was being done.
#pragma once
#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

namespace dorbo::sim {

inline void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace dorbo::sim
