// Line, function and branch hit counts in lcov's tracefile format (TN, SF,
// FN, FNDA, FNF, FNH, DA, LF, LH, BRDA, BRF, BRH, end_of_record), which
// genhtml and lcov read.
// A run adds its counts to a file that is there already, so that runs one
// after another (or side by side: the file is locked meanwhile) add up.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace dorbo::sim::observe {

struct FileCounts {
  std::map<uint32_t, uint64_t> lines;  // line -> times run (0: has code, never ran)
  struct FunctionCount {
    uint32_t line = 0;
    uint64_t count = 0;
  };
  std::map<std::string, FunctionCount> functions;  // linkage name -> first line, calls
  // Branch counts another tool wrote, kept as they are: (line, block, branch)
  // -> times taken ("-": the block never ran).
  struct Branch {
    uint32_t line;
    std::string block, branch;
    auto operator<=>(const Branch&) const = default;
  };
  std::map<Branch, std::string> branches;
};

// The largest tracefile a run adds to: many times what the firmware and its
// applications make, and small enough that its counts stay far within the
// emulator's memory.
constexpr size_t kMaxTracefileBytes = 16 * 1024 * 1024;

class Tracefile {
 public:
  std::map<std::string, FileCounts>& files() { return files_; }
  const std::map<std::string, FileCounts>& files() const { return files_; }
  void add(const Tracefile& other);
  std::string text() const;
  // The records of `text`; false with *error at a line that is not one, or
  // at one that would not be written back: a record of another kind, or a
  // test's name (the runs' counts are kept under no name). Comments ('#')
  // and a line count's checksum are left out.
  static bool parse(const std::string& text, Tracefile& out, std::string* error);
  // Adds these counts to the file at `path` (created when missing).
  bool mergeInto(const std::string& path, std::string* error) const;
  // Whether a run can add to `path`: missing, or a regular file that holds a
  // tracefile. Asked before a run, so that its counts are not lost at the end.
  static bool canAddTo(const std::string& path, std::string* error);

 private:
  static bool readCounts(int fd, const std::string& path, Tracefile& out, std::string* error);
  bool mergeLocked(int fd, const std::string& path, std::string* error) const;
  std::map<std::string, FileCounts> files_;
};

}  // namespace dorbo::sim::observe
