// Which source lines of the firmware and of the applications ran, and how
// often: an observer beside the CPU that counts every translated block that
// runs and maps each block to its lines through the images' line tables
// when it first sees it.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cpu/RunObserver.h"
#include "observe/DebugInfo.h"
#include "observe/Tracefile.h"

namespace dorbo::sim::observe {

class Coverage : public RunObserver {
 public:
  // Reads `board`'s list of ELF files while its CPU runs; the caller adds
  // the observer to that CPU and takes it off before the board goes, unless
  // the board goes first.
  explicit Coverage(Board& board) : board_(&board) {}

  void blockRuns(uint32_t address, uint32_t bytes, bool thumb, uint64_t executed, bool resumes) override;

  // Every line of each image that ran, with the times it ran: a line counts
  // once each time a block enters it at the start of a statement, and at
  // least as often as any block that holds some of it ran.
  Tracefile tracefile() const;

 private:
  struct Line {
    SourceLine source;
    bool entered;  // a statement of it begins in the block
  };
  struct Block {
    uint64_t count = 0;
    uint32_t address = 0;  // where it begins in its image
    const DebugInfo* image = nullptr;
    std::vector<Line> lines;
  };
  Block resolve(uint32_t address, uint32_t bytes, bool thumb) const;

  Board* board_;
  std::unordered_map<uint64_t, Block> blocks_;
};

// For test programs: when DORBO_COVERAGE names a tracefile, `board` is watched
// from now on, and when the process ends the coverage of every board it
// watched is added to that file.
void coverFromEnvironment(Board& board);

}  // namespace dorbo::sim::observe
