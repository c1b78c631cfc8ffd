// The trace category `fault`: each warm start as it happens, in one line
// that names the exception that led to it (or the user-mode call), the mode
// it came from, the address with its symbol, and what the restart report
// will print; and what each application returned. It reads the firmware's
// restart path and restart record by their symbols; without them it names
// the fatal exceptions alone, as they are taken.
#pragma once
#include <cstdint>
#include <optional>

#include "board/Board.h"
#include "core/Clock.h"

namespace dorbo::sim::observe {

class Apps;

class FaultTrace : public RunObserver {
 public:
  FaultTrace(Board& board, const Apps& apps);
  ~FaultTrace() override;
  FaultTrace(const FaultTrace&) = delete;
  FaultTrace& operator=(const FaultTrace&) = delete;

  static void appReturned(Board& board, const std::string& name, int32_t result);
  bool seesBlocks() const override { return false; }
  void exceptionEntered(Exception e, uint32_t at, uint64_t executed) override;

 private:
  struct Taken {
    Exception exception;
    uint32_t at;        // the faulting instruction, or the SWI
    uint32_t fromMode;  // the mode it interrupted
    bool thumb;
    uint32_t r0, r1;  // at a SWI: why and the detail of an application's end through the SDK
  };
  void restarted();
  std::string whatHappened(const Taken& t) const;
  // What the SDK's dorbo_app_end said, when the SWI is its call.
  std::optional<std::string> sdkEnd(const Taken& t) const;
  std::string reportText(uint32_t errors, uint32_t errAddr) const;

  Board& board_;
  const Apps& apps_;
  std::optional<Board::ProbeId> restartProbe_;
  std::optional<Taken> last_;  // the latest exception that can end in a warm start
};

}  // namespace dorbo::sim::observe
