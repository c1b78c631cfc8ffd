#include "Scenario.h"

#include <cstddef>

#include "../../sdk/testapps/mailbox.h"
#include "Handheld.h"
#include "board/Board.h"

namespace dorbo::bench {
namespace {

constexpr sim::Time kMs = sim::kPsPerMs;
// A memory display long enough to keep the transmitter busy for a while.
constexpr const char* kBusyMonitor = "d m 0 1ff\r";
constexpr sim::Time kSettle = 5000 * kMs;
constexpr unsigned kProbeKey = 36;  // a key the probe's keypad services see held

void busyMonitor(sim::Board& board) { board.sendSerial(kBusyMonitor); }

bool visitBuiltInScreens(sim::Board& board, std::string* error) {
  busyMonitor(board);
  for (int i = 0; i < 4; ++i) tap(board, keypos::kDown);
  for (int i = 0; i < 2; ++i) tap(board, keypos::kUp);
  tap(board, keypos::kOk);  // "Licht aus"
  tap(board, keypos::kUp);
  tap(board, keypos::kOk);  // "Licht ein"
  tap(board, keypos::kUp);
  busyMonitor(board);
  tap(board, keypos::kOk);  // key test: a few keys, one held into repeat, back
  tap(board, keypos::kUp);
  tap(board, keypos::kDigit2);
  holdKey(board, keypos::kDigit2, 1500 * kMs);
  tap(board, keypos::kBack);
  board.runFor(300 * kMs);
  busyMonitor(board);
  for (int i = 0; i < 3; ++i) tap(board, keypos::kDown);
  tap(board, keypos::kOk);  // ADC monitor for a second, then "Ende"
  board.runFor(1000 * kMs);
  tap(board, keypos::kOk);
  board.runFor(300 * kMs);
  busyMonitor(board);
  tap(board, keypos::kDown);
  tap(board, keypos::kOk);  // app finder: to "esc" and back into the list, then back
  board.runFor(300 * kMs);
  tap(board, keypos::kUp);
  tap(board, keypos::kDown);
  tap(board, keypos::kBack);
  // The monitor's output may still hold the loop back from the last keys.
  if (board.runUntil([&] { return settledOn(board, "Dorbo_Mainmenu"); }, kSettle) !=
      sim::StopReason::Condition) {
    *error = "the built-in screens did not end on the main menu";
    return false;
  }
  return true;
}

bool runProbeServices(sim::Board& board, std::string* error) {
  for (int i = 0; i < 4; ++i) tap(board, keypos::kDown);  // the last button, whatever had the focus
  tap(board, keypos::kOk);
  if (board.runUntil([&] { return settledOn(board, "Appfinder_Mainmenu"); }, kSettle) !=
      sim::StopReason::Condition) {
    *error = "the app finder did not open";
    return false;
  }
  ProbeMailbox m{};
  m.request = PROBE_REQUEST;
  m.scenario = PROBE_SERVICES;
  board.loadBytes(PROBE_MAILBOX_ADDRESS, {reinterpret_cast<const uint8_t*>(&m), sizeof m});
  const uint32_t state = PROBE_MAILBOX_ADDRESS + offsetof(ProbeMailbox, state);
  const auto reached = [&](ProbeState s, sim::Time limit) {
    return board.runUntil([&] { return board.read32(state) >= static_cast<uint32_t>(s); }, limit) ==
           sim::StopReason::Condition;
  };
  busyMonitor(board);
  tap(board, keypos::kOk);
  if (!reached(PROBE_WAITING_FOR_KEY, kSettle)) {
    *error = "the probe application did not start";
    return false;
  }
  board.press(kProbeKey);
  const bool done = reached(PROBE_DONE, 10'000 * kMs);
  board.release(kProbeKey);
  if (!done) {
    *error = "the probe application did not finish its services";
    if (board.stackFault()) *error += " (the stack guard stopped it)";
    return false;
  }
  board.runFor(3000 * kMs);  // "App done" and the redraw after it
  return true;
}

// What an application's panel handlers may ask of service 26: opening each
// built-in screen and redrawing it, the deepest chains a service runs. Each
// call comes from a two-instruction Thumb caller in RAM the firmware leaves
// to applications, in user mode as an application makes it; afterwards the
// CPU waits in the caller's loop (the scenario ends there).
bool runDeepestServices(sim::Board& board, std::string* error) {
  constexpr uint32_t kCaller = 0x4000B000;
  constexpr uint16_t kDispatchService = 0xDF1A, kSpin = 0xE7FE;  // svc 26; b .
  constexpr uint32_t kUserThumb = kUserMode | 0x20;
  constexpr uint32_t kEvents[] = {201, 3, 4, 202, 4, 5, 203, 3};
  const uint8_t code[] = {uint8_t(kDispatchService), uint8_t(kDispatchService >> 8), uint8_t(kSpin),
                          uint8_t(kSpin >> 8)};
  board.loadBytes(kCaller, code);
  for (uint32_t event : kEvents) {
    board.setReg(sim::Reg::CPSR, kUserThumb);
    board.setReg(sim::Reg::R0, event);
    board.setReg(sim::Reg::PC, kCaller);
    if (board.runUntil([&] { return board.reg(sim::Reg::PC) == kCaller + 2; }, kSettle) !=
        sim::StopReason::Condition) {
      *error = "service 26 with event " + std::to_string(event) + " did not return";
      return false;
    }
  }
  return true;
}

}  // namespace

bool runStackScenario(const std::string& firmwareElf, const std::string& probeElf, bool checkStacks,
                      StackUse& out, std::string* error) {
  sim::Board::Options options;
  options.checkStacks = checkStacks;
  auto board = bootToMainMenu(firmwareElf, {probeElf}, options, error);
  if (!board) return false;
  StackPaint paint;
  if (!paint.paint(*board, error)) return false;
  for (size_t i = 0; i < kModeStacks.size(); ++i) out.size[i] = paint.size(i);
  const bool ok = visitBuiltInScreens(*board, error);
  out.firmware = paint.highWater(*board);
  const bool appOk = ok && runProbeServices(*board, error) && runDeepestServices(*board, error);
  out.withApp = paint.highWater(*board);
  if (const auto& fault = board->stackFault()) out.stackFault = describeStackFault(*board, *fault);
  return appOk;
}

}  // namespace dorbo::bench
