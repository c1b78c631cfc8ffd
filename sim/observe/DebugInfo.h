// What an ELF file says about its code: the source line of every address
// (the DWARF line table, read with elfutils' libdw) and its functions (the
// symbol table). Observers of a run map the addresses they saw through it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/Image.h"

namespace dorbo::sim {
class Board;
class Notices;
}  // namespace dorbo::sim

namespace dorbo::sim::observe {

struct SourceLine {
  uint32_t file = 0;  // index into DebugInfo::files()
  uint32_t line = 0;
  bool operator==(const SourceLine&) const = default;
};

// The addresses [begin, end) of one row of the line table.
struct LineRange {
  uint32_t begin = 0, end = 0;
  SourceLine source;
  bool statement = false;  // the row begins a statement: the line is entered here
};

struct Function {
  std::string name;       // as linked (mangled)
  std::string shownName;  // demangled
  uint32_t address = 0;   // without the Thumb bit
  uint32_t size = 0;
  SourceLine source;  // of its first instruction; line 0 when unknown
  bool thumb = false;
};

// The addresses [begin, end) of code inlined from a call at `site`.
struct CallSite {
  uint32_t begin = 0, end = 0;
  SourceLine site;
};

// An instruction that runs only when its condition passes, in a stretch of
// one source line that holds nothing else.
struct ConditionalInstruction {
  uint32_t address = 0;
  uint8_t condition = 0;  // the ARM condition field (EQ 0 ... LE 13)
};

class DebugInfo {
 public:
  // Reads `path`; nullptr with *error when it is no image or has no line table.
  static std::unique_ptr<DebugInfo> read(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }
  // Absolute, resolved against the compilation directory of their unit.
  const std::vector<std::string>& files() const { return files_; }
  // Whether the source file is on this machine (library sources often are not).
  bool present(uint32_t file) const { return present_[file]; }
  // Sorted by address, not overlapping, inside the loaded segments.
  const std::vector<LineRange>& ranges() const { return ranges_; }
  const std::vector<Function>& functions() const { return functions_; }  // by address
  // The row that holds `address`, nullptr when none does.
  const LineRange* rangeAt(uint32_t address) const;
  // The call sites whose inlined code holds `address`, innermost first.
  std::vector<SourceLine> callSitesAt(uint32_t address) const;
  // By address: the instructions of stretches of a line made of conditional
  // instructions only, whose block runs say nothing of whether the line did.
  const std::vector<ConditionalInstruction>& conditionals() const { return conditionals_; }
  bool isConditional(uint32_t address) const;
  // The function that covers `address`, nullptr when none does.
  const Function* functionAt(uint32_t address) const;
  // The symbol that names `address` where no function covers it (the
  // nearest below it in this image, an assembly label included).
  const Symbol* symbolAt(uint32_t address) const { return symbols_.at(address); }
  bool holds(uint32_t address) const;  // inside one of the loaded segments

 private:
  std::string path_;
  std::vector<std::string> files_;
  std::vector<LineRange> ranges_;
  std::vector<bool> present_;
  std::vector<Function> functions_;
  std::vector<CallSite> callSites_;  // by begin; nested ones overlap
  uint32_t longestCallSite_ = 0;
  std::vector<ConditionalInstruction> conditionals_;
  SymbolTable symbols_;
  void findConditionals(const Image& image);
  std::vector<std::pair<uint32_t, uint32_t>> segments_;  // [begin, end), by address
};

// The debug information of one file, read once per process (observers of
// many boards share it). nullptr when it cannot be read; the reason is said
// to `notices` once, at the first asking.
const DebugInfo* debugInfoOf(const std::string& path, const Notices& notices);
// The code at `address` as an image has it: the loaded ELF file of `board`
// whose segments hold it (the one loaded last first; nullptr when none does)
// and its address there, where the boot alias at 0 shows the start of what
// MEMMAP selects.
struct ImageCode {
  const DebugInfo* image = nullptr;
  uint32_t address = 0;
};
ImageCode imageCode(Board& board, uint32_t address);

// A translated block as observers key it: where it starts, its state and its size.
inline uint64_t blockKey(uint32_t address, uint32_t bytes, bool thumb) {
  return address | uint64_t{thumb} << 32 | uint64_t{bytes} << 33;
}

}  // namespace dorbo::sim::observe
