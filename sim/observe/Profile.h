// Where the instructions went: an observer beside the CPU that gives each
// translated block's instructions to the function that holds it, and follows
// calls with a stack of its own, so that a function's cost includes what it
// calls. A call is a block that ends in a branch with link (BL, BLX, or MOV
// LR, PC before a branch) and goes elsewhere; it returns when a block begins
// at its return address. An interrupt or a service call counts as a call
// from the code it interrupted. Written in callgrind's format.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/RunObserver.h"
#include "observe/DebugInfo.h"

namespace dorbo::sim::observe {

class Profile : public RunObserver {
 public:
  // Reads `board`'s code and list of ELF files while its CPU runs; the
  // caller adds the observer to that CPU.
  explicit Profile(Board& board) : board_(board) {}

  void blockRuns(uint32_t address, uint32_t bytes, bool thumb, uint64_t executed, bool resumes) override;
  void exceptionEntered(Exception e, uint32_t at, uint64_t executed) override;

  // The profile up to `executed` (the CPU's count now) in callgrind's
  // format; calls still open are counted up to then.
  std::string callgrind(uint64_t executed) const;
  bool write(const std::string& path, std::string* error) const;

 private:
  struct Fn;
  struct CallCost {
    uint64_t calls = 0, inclusive = 0;
  };
  struct Fn {
    std::string name;
    const DebugInfo* image = nullptr;
    SourceLine source;
    uint64_t self = 0;
    std::map<const Fn*, CallCost> calls;
  };
  struct BlockInfo {
    Fn* fn;
    bool endsInCall;
    bool veneer;  // one instruction: it only branches on
  };
  struct Frame {
    uint32_t returnTo;
    Fn* caller;
    Fn* callee;  // nullptr until a block past the veneers runs
    uint64_t start;
  };
  BlockInfo& info(uint32_t address, uint32_t bytes, bool thumb);
  Fn* functionAt(uint32_t address);
  bool endsInCall(uint32_t address, uint32_t bytes, bool thumb);
  void push(Frame frame);
  void pop(uint64_t executed);

  Board& board_;
  std::unordered_map<uint64_t, BlockInfo> blocks_;
  std::map<const Function*, Fn> functions_;
  std::map<uint32_t, Fn> unknown_;  // code outside the functions, by its symbol (else block) address
  std::vector<Frame> stack_;
  Fn* current_ = nullptr;  // the function of the block running
  uint64_t last_ = 0;      // executed when it began
  uint32_t previousEnd_ = 0;
  bool previousCalls_ = false;
  bool naming_ = false;  // the top frame's callee is still to be named
};

}  // namespace dorbo::sim::observe
