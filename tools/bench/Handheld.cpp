/*
 * Boots the firmware on an emulated board and operates it by key position, as a user would. Time
 * passes only while the board is run, so each wait is a stretch of virtual time, and waits for a
 * condition carry a limit. Screens are recognised through the firmware's own symbols. Starting an
 * application relies on the state the boot leaves behind.
 */
#include "Handheld.h"

#include <cstdio>

#include "observe/Coverage.h"

namespace dorbo::bench {
namespace {
constexpr sim::Time kMenuLimit = 5000 * sim::kPsPerMs;
constexpr sim::Time kModeLimit = 100 * sim::kPsPerMs;
constexpr sim::Time kAppStart = 2000 * sim::kPsPerMs;
constexpr unsigned kButtonsAboveAppFinder = 4;
}  // namespace

// The caller owns the returned board; on failure it is destroyed and only the message remains.
std::unique_ptr<sim::Board> bootToMainMenu(const std::string& firmwareElf,
                                           const std::vector<std::string>& apps, sim::Board::Options options,
                                           std::string* error) {
  auto board = std::make_unique<sim::Board>(options);
  if (!board->loadFirmware(firmwareElf, error)) return nullptr;
  for (const std::string& app : apps)
    if (!board->loadApp(app, error)) return nullptr;
  sim::observe::coverFromEnvironment(*board);  // the system tests that share this boot count too
  board->powerOn();
  // Without these symbols onScreen() would stay false and the run would end in a misleading
  // timeout.
  if (!board->symbol("Dorbo_Mainmenu") || !board->symbol("CurrentMenu")) {
    *error = firmwareElf + " lacks the main menu's symbols";
    return nullptr;
  }
  if (board->runUntil([&] { return onScreen(*board, "Dorbo_Mainmenu"); }, kMenuLimit) !=
      sim::StopReason::Condition) {
    *error = "the main menu did not open within five seconds";
    return nullptr;
  }
  board->runFor(250 * sim::kPsPerMs);  // the pass that sends what opening drew
  if (!toUserMode(*board)) {
    *error = "the main loop did not come back to user mode";
    return nullptr;
  }
  return board;
}

// Expects the main menu with its selection where the boot left it, since the app finder is reached
// by a fixed number of key presses.
bool startFirstApp(sim::Board& board, std::string* error) {
  for (unsigned i = 0; i < kButtonsAboveAppFinder; ++i) tap(board, keypos::kDown);
  tap(board, keypos::kOk);
  if (!onScreen(board, "Appfinder_Mainmenu")) {
    *error = "the app finder did not open";
    return false;
  }
  tap(board, keypos::kOk);
  // The application counts as started once the PC lies inside bank 2, its end excluded.
  const auto inApp = [&] {
    const uint32_t pc = board.reg(sim::Reg::PC);
    return pc >= sim::map::kBank2 && pc < sim::map::kBank2 + sim::map::kBankSize;
  };
  if (board.runUntil(inApp, kAppStart) != sim::StopReason::Condition) {
    *error = "the application did not start";
    return false;
  }
  return true;
}

void tap(sim::Board& board, unsigned position) { holdKey(board, position, kTapHold); }

// The gap after the release lets the next press count as a new one; a tap takes 50 + 150 = 200 ms.
void holdKey(sim::Board& board, unsigned position, sim::Time hold) {
  board.press(position);
  board.runFor(hold);
  board.release(position);
  board.runFor(kTapGap);
}

// CurrentMenu is a variable holding a pointer, so its content is read and compared with the
// address of the root panel itself. A missing symbol gives false.
bool onScreen(sim::Board& board, const char* root) {
  const auto current = board.symbol("CurrentMenu"), wanted = board.symbol(root);
  return current && wanted && board.read32(*current) == *wanted;
}

// A queue is empty when its write and read positions agree. The key positions are read as 32 bits,
// the event positions as 16.
bool settledOn(sim::Board& board, const char* root) {
  const auto keysWritten = board.symbol("TastenWrZeig"), keysRead = board.symbol("TastenRdZeig");
  const auto eventsWritten = board.symbol("evWZ"), eventsRead = board.symbol("evRZ");
  if (!keysWritten || !keysRead || !eventsWritten || !eventsRead) return false;
  return onScreen(board, root) && board.read32(*keysWritten) == board.read32(*keysRead) &&
         board.read16(*eventsWritten) == board.read16(*eventsRead);
}

bool toUserMode(sim::Board& board) {
  return board.runUntil([&] { return (board.reg(sim::Reg::CPSR) & kModeMask) == kUserMode; }, kModeLimit) ==
         sim::StopReason::Condition;
}

std::string describeStackFault(const sim::Board& board, const sim::StackFault& fault) {
  char text[96];
  std::snprintf(text, sizeof text, "mode 0x%02X sp 0x%08X at pc 0x%08X ", fault.mode, fault.sp, fault.pc);
  return text + board.describe(fault.pc);
}

}  // namespace dorbo::bench
