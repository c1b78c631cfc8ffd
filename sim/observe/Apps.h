// The applications in flash as the firmware starts them (their entries, from
// the headers the board placed): which one is running, and what each
// returned to the firmware.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "observe/Calls.h"

namespace dorbo::sim::observe {

class Apps {
 public:
  using Returned = std::function<void(const std::string& name, int32_t result)>;
  Apps(Board& board, Returned onReturn);

  // The name of the application running now (the innermost), empty when none.
  std::string running() const;
  // What runs now, for a trace line: "IRQ mode, application "Hello" running".
  std::string context() const;

 private:
  struct App {
    std::string name;
    std::unique_ptr<Calls> calls;
  };
  Board& board_;
  std::vector<App> apps_;
};

}  // namespace dorbo::sim::observe
