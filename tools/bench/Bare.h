// Bare Unicorn with the emulator's CPU model (TI925T) and nothing but memory
// behind it: RAM and an image's segments. What the board's speed is measured
// against, in the same run.
#pragma once
#include <cstdint>
#include <string>

#include "board/Image.h"

struct uc_struct;

namespace dorbo::bench {

class BareUnicorn {
 public:
  BareUnicorn() = default;
  ~BareUnicorn();
  BareUnicorn(const BareUnicorn&) = delete;
  BareUnicorn& operator=(const BareUnicorn&) = delete;

  // The image's segments (page-rounded, outside RAM) and RAM mapped.
  bool open(const sim::Image& image, std::string* error);
  // Calls `function` (bit 0: Thumb) in user mode with r0 and r1 and runs it
  // until it returns. With `count` Unicorn is also given an instruction limit
  // of that many (which installs its per-instruction counting); 0: none.
  bool call(uint32_t function, uint32_t r0, uint32_t r1, uint64_t count = 0);
  void write(uint32_t address, const void* bytes, size_t size);

 private:
  uc_struct* uc_ = nullptr;
};

}  // namespace dorbo::bench
