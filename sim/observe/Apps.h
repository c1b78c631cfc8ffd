// The applications in flash as the firmware starts them (their entries, from
// the headers the board placed): which one is running, and what each
// returned to the firmware.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "observe/Calls.h"

namespace dorbo::sim::observe {

class Apps {
 public:
  using Returned = std::function<void(const std::string& name, int32_t result)>;
  Apps(Board& board, Returned onReturn);
  ~Apps();
  Apps(const Apps&) = delete;
  Apps& operator=(const Apps&) = delete;

  // The name of the application running now (the innermost), empty when none.
  std::string running() const;
  // ", application "Hello" running", or nothing while none is.
  std::string whileRunning() const;
  // What runs now, for a trace line: "IRQ mode, application "Hello" running".
  std::string context() const;

 private:
  struct App {
    std::string name;
    std::unique_ptr<Calls> calls;
  };
  Board& board_;
  std::vector<App> apps_;
  // The firmware's main, where every start (cold or warm) arrives with no
  // application running; without the symbol, a fault's abandoned call is
  // forgotten only at the next call.
  std::optional<Board::ProbeId> mainProbe_;
};

}  // namespace dorbo::sim::observe
