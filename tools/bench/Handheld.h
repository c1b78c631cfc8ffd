// The handheld as the bench and the proof tests drive it: boot the real
// image (with applications in flash) to the main menu's loop, keys by
// position, which screen is current, and the stack guard's finding.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/Board.h"

namespace dorbo::bench {

namespace keypos {
constexpr unsigned kOk = 20, kBack = 21, kUp = 32, kDown = 14, kDigit2 = 2;
}

constexpr sim::Time kTapHold = 50 * sim::kPsPerMs;  // taken by the scan, short of a repeat
constexpr sim::Time kTapGap = 150 * sim::kPsPerMs;  // more than the key-free time that ends a press
constexpr uint32_t kErrors = 0x4000EBF8;            // the restart causes since the last cold start
constexpr uint32_t kT0TC = 0xE0004008;
constexpr uint32_t kModeMask = 0x1F, kUserMode = 0x10;

// Boots and runs until the main menu is current and the CPU
// is back in the user-mode loop. nullptr with *error when that fails.
std::unique_ptr<sim::Board> bootToMainMenu(const std::string& firmwareElf,
                                           const std::vector<std::string>& apps, sim::Board::Options options,
                                           std::string* error);

// From the main menu, starts the first application in flash and runs until
// its code runs (bank 2). False with *error when that does not happen.
bool startFirstApp(sim::Board& board, std::string* error);
void tap(sim::Board& board, unsigned position);
void holdKey(sim::Board& board, unsigned position, sim::Time hold);
// Whether the screen whose root panel is `root` is the current one.
bool onScreen(sim::Board& board, const char* root);
// That screen is current and the firmware has taken every key and event
// (a long monitor display holds the main loop back from keys tapped meanwhile).
bool settledOn(sim::Board& board, const char* root);
// Runs until the CPU is in user mode (between slices it may sit in a handler).
bool toUserMode(sim::Board& board);
std::string describeStackFault(const sim::Board& board, const sim::StackFault& fault);

}  // namespace dorbo::bench
