// Costs of the firmware's recurring work, counted on the emulator in
// instructions and LCD bytes: the tick, the common redraws, and the drawing
// primitives.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

namespace dorbo::sim {
class Board;
}

namespace dorbo::bench {

struct TickCost {
  double average = 0;
  uint64_t most = 0;
  double averageCycles = 0;  // the core cycles of the same instructions, at the board's cycle count
  unsigned ticks = 0;
};
// Instructions (and their cycles) from the tick handler's entry until the CPU
// leaves IRQ mode, over `ticks` consecutive ticks; a key held at `position` if
// not negative.
bool measureTicks(sim::Board& board, unsigned ticks, int position, TickCost& out, std::string* error);

struct RedrawCost {
  uint64_t instructions = 0;  // DispatchEvent with the ScrBlt at its end
  uint64_t lcdBytes = 0;      // commands and data
};
// The next dispatch of `event` (waiting at most `limitMs`), measured from the
// call to its return.
bool measureDispatch(sim::Board& board, uint32_t event, uint32_t limitMs, RedrawCost& out,
                     std::string* error);

struct DrawCost {
  uint64_t fillRect = 0;       // CgFillRect over the whole screen
  uint64_t pixelWrites = 0;    // the same fill, pixel by pixel through CgPixel_at
  uint64_t textLine = 0;       // CgStr_at of kTextLine
  uint64_t fullScreenBlt = 0;  // ScrBlt with every page changed
  uint64_t fullScreenBytes = 0;
};
constexpr const char* kTextLine = "Dorbo Base: the quick brown fox";
constexpr uint32_t kTextFont = 2;  // Helvetica_12, the menus' font
// On a board at the main menu; stops the tick first, so that it counts only
// the calls themselves.
bool measureDrawing(sim::Board& board, DrawCost& out, std::string* error);

// A firmware function called in user mode; instructions it took.
bool countCall(sim::Board& board, uint32_t address, std::initializer_list<uint32_t> args,
               uint64_t& instructions, std::string* error);

}  // namespace dorbo::bench
