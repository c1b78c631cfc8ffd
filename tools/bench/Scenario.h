// The stack scenario: boot with the probe application in flash, paint the
// stacks, then visit every built-in screen (main menu, both light buttons,
// key test with a held key, ADC monitor, app finder) while the command
// monitor is kept busy; then start the probe and let it call every service
// from ARM and from Thumb code; last, service 26 opens and redraws each
// built-in screen as an application's handler may ask. The high-water marks are read after the
// firmware's own part and again after the application's.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "Stacks.h"

namespace dorbo::bench {

struct StackUse {
  std::array<uint32_t, kModeStacks.size()> firmware{};  // built-in screens only
  std::array<uint32_t, kModeStacks.size()> withApp{};   // and the services
  std::array<uint32_t, kModeStacks.size()> size{};
  std::string stackFault;  // what the stack guard saw, empty if nothing
};

// With checkStacks the stack guard stops the run at the first overflow.
// False with *error when a step of the scenario did not happen as it should.
bool runStackScenario(const std::string& firmwareElf, const std::string& probeElf, bool checkStacks,
                      StackUse& out, std::string* error);

}  // namespace dorbo::bench
