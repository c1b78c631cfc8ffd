// The high-water marks of the mode stacks, measured by painting: the free
// part of every stack (below its mode's stack pointer) is filled with a
// pattern, and after a run the deepest word that no longer holds it shows
// how far the stack grew.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace dorbo::sim {
class Board;
}

namespace dorbo::bench {

struct ModeStack {
  const char* name;
  uint32_t mode;       // processor mode value
  const char* top;     // symbol of the initial stack pointer
  const char* bottom;  // symbol of the stack's lower end (the next stack's top)
};

// The stacks the firmware uses (FIQ has no source and no handler that stacks).
constexpr std::array<ModeStack, 5> kModeStacks = {{
    {"undefined", 0x1B, "Undef_Stack", "Abort_Stack"},
    {"abort", 0x17, "Abort_Stack", "FIQ_Stack"},
    {"IRQ", 0x12, "IRQ_Stack", "Supvi_Stack"},
    {"supervisor", 0x13, "Supvi_Stack", "User_Stack"},
    {"user", 0x10, "User_Stack", "EndOfRam"},
}};
enum StackIndex : size_t { kUndefined, kAbort, kIrq, kSupervisor, kUser };

class StackPaint {
 public:
  static constexpr uint32_t kPattern = 0xC5A3E1D7;

  // Paints the free part of every mode stack of the board as it is now.
  // False with *error when the firmware lacks a stack symbol.
  bool paint(sim::Board& board, std::string* error);
  // Bytes of each stack in use at the deepest point since paint(), counted
  // from its top (what was in use when painting counts as used).
  std::array<uint32_t, kModeStacks.size()> highWater(sim::Board& board) const;
  uint32_t size(size_t stack) const { return tops_[stack] - bottoms_[stack]; }

 private:
  std::array<uint32_t, kModeStacks.size()> tops_{}, bottoms_{}, paintedTo_{};
};

}  // namespace dorbo::bench
