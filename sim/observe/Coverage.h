// Which source lines of the firmware and of the applications ran, and how
// often: an observer beside the CPU that counts every translated block that
// runs and maps each block to its lines through the images' line tables
// when it first sees it.
//
// A line whose instructions in a block all carry a condition (movhi, strhi,
// bhi) is not known to run when the block runs: probes on those instructions
// count it, each block run at most once, when one of them passes.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/Board.h"
#include "cpu/RunObserver.h"
#include "observe/DebugInfo.h"
#include "observe/Tracefile.h"

namespace dorbo::sim::observe {

class Coverage : public RunObserver {
 public:
  // Reads `board`'s list of ELF files while it runs; the caller adds the
  // observer to that board and takes it off before the board goes, unless
  // the board goes first.
  explicit Coverage(Board& board) : board_(&board) {}
  // Takes its probes off the board: destroy it before the board, or never.
  ~Coverage() override { detach(); }
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;
  void detach();

  void blockRuns(uint32_t address, uint32_t bytes, bool thumb, uint64_t executed, bool resumes) override;

  // Every line of each image that ran, with the times it ran: a line counts
  // once each time a block enters it at the start of a statement, and at
  // least as often as any block that holds some of it ran; the line of a
  // call whose code was inlined counts as the code does. A line made only of
  // conditional instructions in a block counts the runs of that block in
  // which one of them passed. Source files that are not on this machine are
  // left out; their names go to *missing.
  Tracefile tracefile(std::set<std::string>* missing = nullptr) const;

 private:
  struct Line {
    SourceLine source;
    bool entered;                        // a statement of it begins in the block
    bool conditional;                    // each of its instructions in the block has a condition
    std::vector<uint32_t> instructions;  // of a conditional line
    uint64_t passes = 0;                 // block runs in which one of them passed
    uint64_t lastRun = 0;
  };
  struct Block {
    uint64_t count = 0;
    uint32_t address = 0;  // where it begins in its image
    const DebugInfo* image = nullptr;
    std::vector<Line> lines;
  };
  Block resolve(uint32_t address, uint32_t bytes, bool thumb) const;
  void probeNewImages();
  void passes(uint32_t address, uint8_t condition);

  Board* board_;
  std::unordered_map<uint64_t, Block> blocks_;
  Block* current_ = nullptr;  // the block running now
  uint64_t run_ = 0;          // block runs seen
  size_t probedFiles_ = 0;    // of board_->elfFiles()
  std::vector<Board::ProbeId> probes_;
};

// Whether an instruction with the ARM condition field `condition` executes
// under the flags of `cpsr`.
bool conditionPasses(uint8_t condition, uint32_t cpsr);

// One line to `notices`: how many source files were left out.
void sayMissing(const std::set<std::string>& missing, const Notices& notices);

// For test programs: when DORBO_COVERAGE names a tracefile, `board` is watched
// from now on, and when the process ends the coverage of every board it
// watched is added to that file.
void coverFromEnvironment(Board& board);

}  // namespace dorbo::sim::observe
