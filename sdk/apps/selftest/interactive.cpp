// The services that need the outside world: a character on the serial line
// and a key held down. Each waits a while and fails if nothing comes.
#include <dorbo/dorbo.hpp>

#include "selftest.h"

using namespace dorbo;

namespace selftest {
namespace {

constexpr uint32_t kPatienceMs = 15000;

void prompt(const char* line1, const char* line2) {
  const CgRect area = rect(0, 112, 127, 143);
  fill(area, Colour::Black);
  textCentred(0, 127, 114, line1, Colour::Invert, Font::HelveticaBold12);
  textCentred(0, 127, 128, line2, Colour::Invert, Font::HelveticaBold12);
  show();
}

// Asks the condition before the clock, so one that already holds succeeds at once. It polls
// without idling and gives up once more than 15 seconds have passed.
template <typename Condition>
bool waitFor(Condition condition) {
  const uint32_t start = millis();
  while (!condition()) {
    if (elapsedMs(start) > kPatienceMs) return false;
  }
  return true;
}

}  // namespace

void runInteractiveChecks(Report& r) {
  println("selftest: type a character");
  prompt("Type a character", "on the serial line");
  const bool arrived = waitFor([] { return dorbo_V24_CharAvail() == 1; });
  r.check(40, "V24_CharAvail", arrived, "timed out");
  const uint32_t c = dorbo_V24_CharIn();
  // Just one character may arrive: a line end sent after it would leave CharAvail at 1 and fail
  // the check. The wanted 1 stands for any non-zero character.
  r.check(41, "V24_CharIn", arrived && c != 0 && dorbo_V24_CharAvail() == 0, "character",
          static_cast<int32_t>(c), 1);

  while (dorbo_IsKeyAvailable()) dorbo_GetKey();  // keys pressed earlier do not count
  println("selftest: press and hold a key");
  prompt("Press and hold", "a key");
  const bool pressed = waitFor([] { return dorbo_IsKeyPressed() == 1; });
  r.check(43, "IsKeyPressed", pressed, "timed out");
  // Taken at once, while the key is still down; after the wait for the buffer it may have been
  // released.
  const uint64_t mask = dorbo_TastenZustand();
  const bool buffered = waitFor([] { return dorbo_IsKeyAvailable() == 1; });
  r.check(42, "IsKeyAvailable", buffered, "timed out");
  const uint32_t position = dorbo_GetKey();
  char number[12];
  print("selftest: key at ");
  println(formatInt(static_cast<int32_t>(position), number));
  // GetKey gives 0 for an empty buffer too, and 0 is a valid position, so buffered has to be
  // tested as well.
  r.check(44, "GetKey", buffered && position < DORBO_KEY_POSITIONS && dorbo_TranslateKeynum(position) != 0,
          "position", static_cast<int32_t>(position), 0);
  r.check(46, "TastenZustand",
          pressed && (mask & DORBO_KEYMASK(position)) != 0 && (mask >> DORBO_KEY_POSITIONS) == 0,
          "mask bit of the key", static_cast<int32_t>(mask >> 32), static_cast<int32_t>(position));
  prompt("Release the key", "");
  // Without this a held OK could repeat into the closing screen and end it. The result is ignored,
  // so a key that stays down holds up the run for about 15 seconds but fails nothing.
  waitFor([] { return dorbo_IsKeyPressed() == 0; });
  while (dorbo_IsKeyAvailable()) dorbo_GetKey();  // auto-repeat of the held key
}

}  // namespace selftest
