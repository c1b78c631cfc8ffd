#include "observe/Observers.h"

#include "board/Board.h"
#include "core/Trace.h"
#include "observe/Apps.h"
#include "observe/FaultTrace.h"
#include "observe/FirmwareTrace.h"

namespace dorbo::sim::observe {

Observers::Observers(Board& board) {
  const bool fault = board.trace().on(TraceCat::Fault), firmware = board.trace().on(TraceCat::Firmware);
  if (!fault && !firmware) return;
  // Applications' results belong to the fault category; which one runs, to both.
  Apps::Returned returned;
  if (fault) {
    returned = [&board](const std::string& name, int32_t result) {
      FaultTrace::appReturned(board, name, result);
    };
  }
  apps_ = std::make_unique<Apps>(board, returned);
  if (fault) fault_ = std::make_unique<FaultTrace>(board, *apps_);
  if (firmware) firmware_ = std::make_unique<FirmwareTrace>(board, *apps_);
}

Observers::~Observers() = default;

}  // namespace dorbo::sim::observe
