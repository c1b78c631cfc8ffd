// The debugger's `monitor` commands (qRcmd): reset, power-cycle, screenshot,
// key and type in the words of the emulator's scripts, and help. Inputs go
// the one way every input takes, so that a recording sees them too.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace dorbo::sim {
class Board;
namespace script {
class Inputs;
}
}  // namespace dorbo::sim

namespace dorbo::sim::debug {

class GdbMonitor {
 public:
  struct Actions {
    script::Inputs* inputs = nullptr;
    // Press now, release after `hold` of the board's time (which stands
    // still while the debugger holds the CPU).
    std::function<void(unsigned position, Time hold)> key;
  };
  explicit GdbMonitor(Actions actions) : actions_(std::move(actions)) {}
  // What to show on the debugger's console, lines ending in '\n'. A command
  // that cannot be carried out says why; like other stubs', the packet still
  // answers OK, so the debugger shows the text and nothing else.
  std::string run(std::string_view line);
  static std::string help();

 private:
  Actions actions_;
};

}  // namespace dorbo::sim::debug
