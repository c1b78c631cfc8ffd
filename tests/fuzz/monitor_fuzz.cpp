// Random bytes typed at the command monitor: no crash, no hang, no write
// outside the command line, and the line editor's invariants hold after
// every character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzChip.h"
#include "serial/cmd.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzchip::reset();
  InitCmd();
  fuzzchip::receive(data, size);
  // Each Talk takes at most one character; a display may take more (a key
  // stops it), so the loop ends when the input is used up.
  for (size_t calls = 0; fuzzchip::inputLeft(); ++calls) {
    check(calls <= size, "Talk served no character");
    Talk();
    check(kzi < cmd::LineSize, "line index outside the line");
    check(Kommandozeile[kzi] == '\0', "line not terminated at its index");
    check(std::strlen(Kommandozeile) == kzi, "line length differs from its index");
  }
  return 0;
}
