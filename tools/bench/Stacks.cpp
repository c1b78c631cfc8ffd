/*
 * Finds how deep each mode stack grew by looking for the lowest word whose pattern was
 * overwritten. highWater() depends on the bounds and limits that a successful paint() stores, so
 * paint() comes first.
 */
#include "Stacks.h"

#include "board/Board.h"
#include "cpu/Cpu.h"

namespace dorbo::bench {

bool StackPaint::paint(sim::Board& board, std::string* error) {
  for (size_t i = 0; i < kModeStacks.size(); ++i) {
    const ModeStack& s = kModeStacks[i];
    const auto top = board.symbol(s.top), bottom = board.symbol(s.bottom);
    if (!top || !bottom) {
      *error = std::string("the firmware has no symbol ") + (top ? s.bottom : s.top);
      return false;
    }
    tops_[i] = *top;
    bottoms_[i] = *bottom;
    uint32_t sp = board.cpu().bankedSp(s.mode) & ~3u;
    if (sp < bottoms_[i] || sp > tops_[i]) sp = tops_[i];  // not set up: all of it is free
    paintedTo_[i] = sp;
    for (uint32_t a = bottoms_[i]; a < sp; a += 4) board.write32(a, kPattern);
  }
  return true;
}

std::array<uint32_t, kModeStacks.size()> StackPaint::highWater(sim::Board& board) const {
  std::array<uint32_t, kModeStacks.size()> used{};
  for (size_t i = 0; i < kModeStacks.size(); ++i) {
    uint32_t deepest = paintedTo_[i];
    // The first mismatch going up is the deepest one. With top 0x1000 and 0xF80 the lowest changed
    // word, 0x80 bytes are used; with no mismatch, the use at painting time stands.
    for (uint32_t a = bottoms_[i]; a < paintedTo_[i]; a += 4)
      if (board.read32(a) != kPattern) {
        deepest = a;
        break;
      }
    used[i] = tops_[i] - deepest;
  }
  return used;
}

}  // namespace dorbo::bench
