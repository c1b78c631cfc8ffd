// The emulator's script parser on arbitrary text: it either names the bad
// line or gives commands whose values are in range, and whose texts and
// times print back (quote, formatMilliseconds) to what parses to the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board/Keypad.h"
#include "script/Script.h"

namespace {

using namespace dorbo::sim;
using namespace dorbo::sim::script;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

// Ops without a case of their own still get the duration check after the switch; a broken rule
// ends the process in check, so nothing is returned.
void checkCommand(const Command& c) {
  switch (c.op) {
    case Op::Type:
    case Op::Expect: {
      std::string error;
      const std::string quoted = quote(c.text);
      check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
            "quote gives no quoted text");
      // The size check above must come first, as size() - 2 would wrap round on a shorter text. A
      // quoted text of 4 characters passes on the 2 between its quotes.
      const auto back = unescape(std::string_view(quoted).substr(1, quoted.size() - 2), &error);
      check(back && *back == c.text, "a quoted text does not parse back to its bytes");
      break;
    }
    case Op::Adc:
      check(c.number < 8 && c.value <= kAdcMax, "analogue input or level out of range");
      break;
    case Op::Press:
    case Op::Release:
    case Op::Key:
      check(c.number < Keypad::kPositions, "key position out of range");
      break;
    case Op::Backlight:
      check(c.number <= 1, "backlight state other than on or off");
      break;
    default:
      break;
  }
  // The cases break rather than return, so every command gets here. The comparison is exact: a
  // duration that lost digits in printing would fail.
  const auto again = parseMilliseconds(formatMilliseconds(c.duration));
  check(again && *again == c.duration, "a time does not print back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view carries its length, so the input needs no terminator and may hold zero bytes.
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  Script script;
  const auto error = parseScript(source, "fuzz", script);
  if (error) {
    check(error->line >= 1, "an error without its line");
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    check(error->message.rfind("fuzz:", 0) == 0, "an error message without the script's name");
    return 0;
  }
  for (const Command& c : script.commands) checkCommand(c);
  return 0;
}
