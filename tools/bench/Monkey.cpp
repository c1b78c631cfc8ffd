/*
 * Drives the board with keys and serial bytes chosen by one seeded generator, letting virtual time
 * pass after each input. The draws share that generator, so adding, dropping or reordering one
 * changes what follows for the same seed.
 */
#include "Monkey.h"

#include <array>
#include <string_view>

#include "board/Board.h"

namespace dorbo::bench {
namespace {

constexpr unsigned kKeys = 42;
constexpr sim::Time kMs = sim::kPsPerMs;
// Lines the monitor knows (short displays, ports, light) and some it does not.
constexpr std::array<std::string_view, 8> kLines = {"d m 40 5f\r", "d m 0 3f\r", "ports\r", "E\r",
                                                    "A\r",         "PORTS\r",    "?\r",     "  bogus 1\r"};

}  // namespace

// Both waits are virtual time; the counter goes up per press, not per action.
void Monkey::tap(sim::Board& board, unsigned position, uint32_t holdMs, uint32_t gapMs) {
  board.press(position);
  ++keyPresses_;
  board.runFor(holdMs * kMs);
  board.release(position);
  board.runFor(gapMs * kMs);
}

void Monkey::hold(sim::Board& board) { tap(board, below(kKeys), between(900, 3000), between(70, 400)); }

void Monkey::burst(sim::Board& board) {
  const uint32_t presses = between(2, 8);
  for (uint32_t i = 0; i < presses; ++i) {
    const unsigned first = below(kKeys);
    if (below(4) == 0) {  // two keys at once
      const unsigned second = below(kKeys);
      board.press(second);
      ++keyPresses_;
      // No gap here: the second key is still down when the first is released, and the pause
      // follows once both are up.
      tap(board, first, between(20, 80), 0);
      board.release(second);
      board.runFor(between(70, 150) * kMs);
    } else {
      tap(board, first, between(10, 80), between(20, 120));
    }
  }
}

std::string Monkey::noise() {
  // Bytes may be zero; the string carries its length, so they are sent and counted too.
  std::string bytes(between(1, 24), '\0');
  for (char& c : bytes) c = static_cast<char>(below(256));
  return bytes;
}

void Monkey::typeLine(sim::Board& board) {
  // One line in three is noise, the others come from the table.
  const std::string line = below(3) == 0 ? noise() : std::string(kLines[below(kLines.size())]);
  board.sendSerial(line);
  serialBytes_ += line.size();
  board.runFor(between(50, 1500) * kMs);
}

void Monkey::act(sim::Board& board) {
  ++actions_;
  // Cases 0 to 3 take one draw in ten each; the remaining six in ten are plain taps.
  switch (below(10)) {
    case 0:
      hold(board);
      break;
    case 1:
      burst(board);
      break;
    case 2:
      typeLine(board);
      break;
    case 3:
      board.runFor(between(500, 5000) * kMs);
      break;
    default:
      tap(board, below(kKeys), between(30, 300), between(70, 600));
      break;
  }
}

}  // namespace dorbo::bench
