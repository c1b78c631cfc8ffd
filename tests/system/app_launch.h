// Running applications on the emulated handheld as a user would: boot, walk
// the main menu down to "App Finder", open it and start the focused entry.
// Also the probe application's mailbox, through which a test tells the
// probe what to do and reads what it saw.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../sdk/testapps/mailbox.h"
#include "Firmware.h"

namespace dorbo::testing {

constexpr sim::Time kMs = sim::kPsPerMs;
constexpr sim::Time kKeyHold = 50 * kMs;
constexpr sim::Time kKeyGap = 150 * kMs;  // more than the 60 ms that end a press
constexpr sim::Time kBootToMainMenu = 3500 * kMs;
constexpr sim::Time kAppDoneWait = 2000 * kMs;  // the app finder's "App done" box

// Key positions of the keys the walk uses.
constexpr unsigned kKeyOk = 20, kKeyBack = 21, kKeyUp = 32, kKeyDown = 14;
constexpr unsigned kKeyA = 36;  // position 36: bit 4 of the mask's high word
constexpr unsigned kMainMenuButtonsAboveAppFinder = 4;

inline std::string appPath(const std::string& app) { return buildPath("sdk/" + app); }
inline std::string probePath(unsigned bank) {
  return appPath("testapps/probe-bank" + std::to_string(bank) + ".elf");
}

class Handheld {
 public:
  explicit Handheld(const std::vector<std::string>& apps = {}, StackGuard guard = StackGuard::On)
      : board_(bootBoard({}, guard)) {
    for (const std::string& app : apps) {
      std::string error;
      EXPECT_TRUE(board_->loadApp(app, &error)) << app << ": " << error;
    }
    board_->runFor(kBootToMainMenu);
  }

  sim::Board& board() { return *board_; }

  void tap(unsigned position) {
    board_->press(position);
    board_->runFor(kKeyHold);
    board_->release(position);
    board_->runFor(kKeyGap);
  }

  // From the main menu as it opens (focus on the first button).
  void openAppFinder() {
    for (unsigned i = 0; i < kMainMenuButtonsAboveAppFinder; ++i) tap(kKeyDown);
    tap(kKeyOk);
  }

  // --- the probe --------------------------------------------------------
  void request(ProbeScenario scenario, int32_t arg = 0) {
    ProbeMailbox m{};
    m.request = PROBE_REQUEST;
    m.scenario = scenario;
    m.arg = arg;
    board_->loadBytes(PROBE_MAILBOX_ADDRESS, {reinterpret_cast<const uint8_t*>(&m), sizeof m});
  }
  ProbeMailbox mailbox() {
    ProbeMailbox m;
    const std::vector<uint8_t> bytes = board_->readBytes(PROBE_MAILBOX_ADDRESS, sizeof m);
    std::memcpy(&m, bytes.data(), sizeof m);
    return m;
  }
  ::testing::AssertionResult runUntilProbe(ProbeState state, sim::Time limit) {
    const uint32_t at = PROBE_MAILBOX_ADDRESS + offsetof(ProbeMailbox, state);
    const sim::StopReason why =
        board_->runUntil([&] { return board_->read32(at) >= static_cast<uint32_t>(state); }, limit);
    if (why == sim::StopReason::Condition) return ::testing::AssertionSuccess();
    char pc[16];
    std::snprintf(pc, sizeof pc, "%08X", board_->reg(sim::Reg::PC));
    return ::testing::AssertionFailure()
           << "the probe reached state " << board_->read32(at) << ", not " << state << "; pc " << pc
           << (why == sim::StopReason::Halted ? ", halted: " + board_->haltReason() : std::string())
           << "\nserial output:\n"
           << board_->serialOutput();
  }
  // Starts the focused app finder entry with OK and waits until it runs.
  ::testing::AssertionResult startProbe(sim::Time limit = 1000 * kMs) {
    board_->press(kKeyOk);
    board_->runFor(kKeyHold);
    board_->release(kKeyOk);
    return runUntilProbe(PROBE_STARTED, limit);
  }

 private:
  std::unique_ptr<sim::Board> board_;
};

}  // namespace dorbo::testing
