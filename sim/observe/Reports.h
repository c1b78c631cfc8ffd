// The coverage and the profile a run asked for, beside the board's CPU from
// construction until they are written.
#pragma once
#include <memory>
#include <string>

#include "observe/Coverage.h"
#include "observe/Profile.h"

namespace dorbo::sim::observe {

class Reports {
 public:
  // An empty name leaves that observer out.
  Reports(Board& board, std::string coverageFile, std::string profileFile);
  ~Reports();
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  // Adds the coverage to its file and writes the profile.
  bool write(std::string* error) const;

 private:
  Board& board_;
  std::string coverageFile_, profileFile_;
  std::unique_ptr<Coverage> coverage_;
  std::unique_ptr<Profile> profile_;
};

// For test programs: when DORBO_COVERAGE names a tracefile, `board` is watched
// from now on, and when the process ends the coverage of every board it
// watched is added to that file.
void coverFromEnvironment(Board& board);

}  // namespace dorbo::sim::observe
