// Every system test fails when the firmware touches a register that the
// emulator does not model: what the test then shows is not what the chip
// would do. Linked into each system test as an object of its own, so that
// no test can do without it.
#include <gtest/gtest.h>

#include <string_view>

#include "core/Trace.h"

namespace dorbo::testing {
namespace {

[[maybe_unused]] const bool kWatching = [] {
  sim::Trace::watchUnimplemented([](std::string_view report) {
    ADD_FAILURE() << "the firmware touched a register that the emulator does not model: " << report;
  });
  return true;
}();

}  // namespace
}  // namespace dorbo::testing
