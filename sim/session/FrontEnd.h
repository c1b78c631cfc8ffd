// What the user sees and touches: a window, a terminal picture, or nothing.
// The session calls a front end between runs of the board.
#pragma once
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace dorbo::sim::session {

class Session;

struct Status {
  Time virtualTime = 0;  // since the run began
  double speed = 0;      // virtual time against wall time over the last moments
  bool backlight = false;
  std::string notice;  // what the session last did of its own (a state saved, rewinding)
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Descriptor whose input the front end wants to hear of; -1 for none.
  virtual int pollFd() const { return -1; }
  // Takes the user's input (keys, mouse, window events) and acts on the session.
  virtual void handleInput(Session& session) = 0;
  // Bytes the handheld sent on its serial line.
  virtual void serialOutput(std::string_view) {}
  // Shows a trace line (faults, what the firmware dropped) or a start-up
  // notice (a pseudo-terminal's path, the debugger's port) where the user
  // looks; false when the front end has no place for it (it goes to
  // standard error then).
  virtual bool traceLine(std::string_view) { return false; }
  // Shows the board as it is now.
  virtual void draw(Session& session, const Status& status) = 0;
  // The user asked to end the run.
  virtual bool quitRequested() const = 0;
};

}  // namespace dorbo::sim::session
