// The breakpoints and watchpoints a debugger sets with Z and z packets:
// software and hardware breakpoints alike (the emulator's are exact-address
// hooks either way), and watchpoints on writes, reads or both of any length.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/Watch.h"

namespace dorbo::sim {
class Board;
}

namespace dorbo::sim::debug {

class GdbPoints {
 public:
  explicit GdbPoints(Board& board) : board_(board) {}
  ~GdbPoints() { clear(); }
  GdbPoints(const GdbPoints&) = delete;
  GdbPoints& operator=(const GdbPoints&) = delete;

  // The arguments "TYPE,ADDR,KIND" of a Z (insert) or z (remove) packet;
  // returns the reply (empty for a type not offered).
  std::string change(std::string_view args, bool insert);
  bool breakpointAt(uint32_t address) const { return breakpoints_.contains(address & ~1u); }
  bool empty() const { return breakpoints_.empty() && watches_.empty(); }
  // The stop reply for a watchpoint's access: "T05watch:ADDR;" (or rwatch,
  // awatch, as the debugger set it), so that the debugger knows which one.
  std::string stopReply(const WatchHit& hit) const;
  // Removes everything from the board (the debugger went away).
  void clear();

 private:
  struct Watch {
    uint32_t address, length;
    Access access;
  };
  Board& board_;
  std::multiset<uint32_t> breakpoints_;  // one entry per insert
  std::vector<Watch> watches_;
};

}  // namespace dorbo::sim::debug
