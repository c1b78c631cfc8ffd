/*
 * Builds the observers that a run asked for and hands over their results at its end. Coverage and
 * profile are attached to the board here and detached in the destructor, since the board is given
 * plain pointers to them. The fault and firmware traces share one Apps, made before either.
 */
#include "observe/Observers.h"

#include "board/Board.h"
#include "core/Trace.h"
#include "observe/Apps.h"
#include "observe/Coverage.h"
#include "observe/FaultTrace.h"
#include "observe/FirmwareTrace.h"
#include "observe/Profile.h"

namespace dorbo::sim::observe {

Observers::Observers(Board& board, Files files) : board_(board), files_(std::move(files)) {
  if (!files_.coverage.empty()) {
    coverage_ = std::make_unique<Coverage>(board);
    board.addObserver(coverage_.get());
  }
  if (!files_.profile.empty()) {
    profile_ = std::make_unique<Profile>(board);
    board.addObserver(profile_.get());
  }
  const bool fault = board.trace().on(TraceCat::Fault), firmware = board.trace().on(TraceCat::Firmware);
  if (!fault && !firmware) return;
  // Applications' results belong to the fault category; which one runs, to both.
  Apps::Returned returned;
  if (fault) {
    returned = [&board](const std::string& name, int32_t result) {
      FaultTrace::appReturned(board, name, result);
    };
  }
  // With only the firmware trace on, `returned` is still an empty function here.
  apps_ = std::make_unique<Apps>(board, returned);
  if (fault) fault_ = std::make_unique<FaultTrace>(board, *apps_);
  if (firmware) firmware_ = std::make_unique<FirmwareTrace>(board, *apps_);
}

// Members are destroyed after this body, so the board has let go of both pointers by then. Apps,
// declared before the traces that refer to it, goes after them.
Observers::~Observers() {
  if (coverage_) board_.removeObserver(coverage_.get());
  if (profile_) board_.removeObserver(profile_.get());
}

bool Observers::usable(const Files& files, std::string* error) {
  return files.coverage.empty() || Tracefile::canAddTo(files.coverage, error);
}

bool Observers::write(std::string* error) const {
  // A failed merge returns at once, and the profile is then not written.
  if (coverage_) {
    std::set<std::string> missing;
    const Tracefile counts = coverage_->tracefile(&missing);
    sayMissing(missing, board_.notices());
    if (!counts.mergeInto(files_.coverage, error)) return false;
  }
  return !profile_ || profile_->write(files_.profile, error);
}

}  // namespace dorbo::sim::observe
