/*
 * Collects coverage and profiles in two ways. A Reports object serves one run: it observes from
 * construction to destruction and writes when told to. coverFromEnvironment() serves whole
 * processes: it keeps one Coverage for each board in a list that an exit handler adds up and
 * merges.
 */
#include "observe/Reports.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/Board.h"

namespace dorbo::sim::observe {

Reports::Reports(Board& board, std::string coverageFile, std::string profileFile)
    : board_(board), coverageFile_(std::move(coverageFile)), profileFile_(std::move(profileFile)) {
  if (!coverageFile_.empty()) {
    coverage_ = std::make_unique<Coverage>(board);
    board.cpu().addObserver(coverage_.get());
  }
  if (!profileFile_.empty()) {
    profile_ = std::make_unique<Profile>(board);
    board.cpu().addObserver(profile_.get());
  }
}

Reports::~Reports() {
  if (coverage_) board_.cpu().removeObserver(coverage_.get());
  if (profile_) board_.cpu().removeObserver(profile_.get());
}

bool Reports::write(std::string* error) const {
  if (coverage_ && !coverage_->tracefile().mergeInto(coverageFile_, error)) return false;
  return !profile_ || profile_->write(profileFile_, error);
}

namespace {

constexpr const char* kCoverageVariable = "DORBO_COVERAGE";

// Never destroyed: written when the process ends, after the boards are gone
// (their CPUs no longer call the observers).
std::vector<std::unique_ptr<Coverage>>& watched() {
  static auto& list = *new std::vector<std::unique_ptr<Coverage>>;
  return list;
}

void writeWatched() {
  // Summed in memory first, so that the file is locked and rewritten once: a line run 2 times on
  // one board and 3 on another adds 5.
  Tracefile all;
  for (const auto& c : watched()) all.add(c->tracefile());
  std::string error;
  if (!all.mergeInto(std::getenv(kCoverageVariable), &error))
    std::fprintf(stderr, "coverage: %s\n", error.c_str());
}

}  // namespace

void coverFromEnvironment(Board& board) {
  const char* file = std::getenv(kCoverageVariable);
  if (!file || !*file) return;
  // Has to come before the push below: the empty list marks the first board, and a second
  // registration would add the counts twice.
  if (watched().empty()) std::atexit(writeWatched);
  watched().push_back(std::make_unique<Coverage>(board));
  board.cpu().addObserver(watched().back().get());
}

}  // namespace dorbo::sim::observe
