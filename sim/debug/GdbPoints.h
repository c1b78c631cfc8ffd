// The breakpoints and watchpoints a debugger sets with Z and z packets:
// software and hardware breakpoints alike (the emulator's are exact-address
// hooks either way), and watchpoints on writes, reads or both of any length,
// each number bounded.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "cpu/Watch.h"

namespace dorbo::sim {
class Board;
}

namespace dorbo::sim::debug {

class GdbPoints {
 public:
  // What a debugger may set; past it an insert gets an error reply. Far more
  // breakpoints than a program has functions (the firmware has some 300),
  // few enough that setting and clearing them all is quick; each watchpoint
  // hooks the CPU's loads or stores of its range.
  static constexpr size_t kMaxBreakpoints = 4096;
  static constexpr size_t kMaxWatchpoints = 64;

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
    auto operator<=>(const Watch&) const = default;
  };
  Board& board_;
  // An insert of one already set changes nothing, as the protocol asks (a
  // packet may come twice); one remove takes it away.
  std::set<uint32_t> breakpoints_;
  std::set<Watch> watches_;
};

}  // namespace dorbo::sim::debug
