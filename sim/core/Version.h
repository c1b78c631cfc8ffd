// The version of the emulator and the tools, from the project's version and,
// when built from a git checkout, its description ("0.2.0 (git 1a2b3c4)").
#pragma once
#include <cstdint>
#include <string>

namespace dorbo {

const char* versionText();
// major << 16 | minor << 8 | patch, as state files record it.
uint32_t versionNumber();

inline std::string versionName(uint32_t number) {
  return std::to_string(number >> 16) + "." + std::to_string((number >> 8) & 0xFF) + "." +
         std::to_string(number & 0xFF);
}

}  // namespace dorbo
