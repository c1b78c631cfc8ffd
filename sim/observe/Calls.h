// The calls of one function, seen from beside the CPU: before its first
// instruction, and again when it has returned to its caller (its result in
// r0). The return is recognised at the caller's return address with the stack
// pointer as it was at the call; a call abandoned by a restart is forgotten
// as soon as a later call finds the stack at or above its frame.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "board/Board.h"

namespace dorbo::sim::observe {

class Calls {
 public:
  // `onEntry` and `onReturn` run with the board's registers as they are there.
  Calls(Board& board, uint32_t entry, std::function<void()> onEntry, std::function<void()> onReturn = {});
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  bool inside() const { return !frames_.empty(); }  // a call has not returned yet
  void forget() { frames_.clear(); }                // no call is under way (a start abandoned them)

 private:
  void entered();
  void reached(uint32_t site);

  struct Frame {
    uint32_t site;  // the caller's return address
    uint32_t sp;
  };
  Board& board_;
  std::function<void()> onEntry_, onReturn_;
  Board::ProbeId entryProbe_;
  std::map<uint32_t, Board::ProbeId> sites_;  // return addresses with a probe
  std::vector<Frame> frames_;                 // innermost last
};

}  // namespace dorbo::sim::observe
