/*
 * Boots a board with the firmware and lets a test look up symbols, call firmware functions,
 * compare the LCD with a reference picture and measure stack use. A name goes through sym to an
 * address and on to the board's call. A failed load, lookup or call is recorded as a test failure,
 * yet the function still returns, so the test runs on. Stack use needs paintStack first, then the
 * code under test, then stackBytesUsed over the same range.
 */
#include "Firmware.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "board/LcdImage.h"
#include "observe/Coverage.h"

namespace dorbo::testing {

namespace {
constexpr sim::Time kCallLimit = sim::kPsPerSecond;
constexpr unsigned kReferenceScale = 2;  // big enough to look at

// A variable set to the empty string counts as unset.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
}  // namespace

std::string sourcePath(const std::string& relative) {
  return envOr("DORBO_SOURCE_DIR", DORBO_SOURCE_DIR) + "/" + relative;
}

std::string buildPath(const std::string& relative) {
  return envOr("DORBO_BUILD_DIR", DORBO_BUILD_DIR) + "/" + relative;
}

std::unique_ptr<sim::Board> bootBoard(sim::Board::Options options, StackGuard guard) {
  // Overwrites whatever checkStacks the caller put in the options.
  options.checkStacks = guard == StackGuard::On;
  auto board = std::make_unique<sim::Board>(options);
  const std::string elf = envOr("DORBO_FIRMWARE_ELF", DORBO_FIRMWARE_ELF);
  std::string error;
  if (!board->loadFirmware(elf, &error)) {
    ADD_FAILURE() << "cannot load the firmware: " << error;
  }
  sim::observe::coverFromEnvironment(*board);  // make coverage
  board->powerOn();
  return board;
}

uint32_t sym(sim::Board& board, const std::string& name) {
  const auto value = board.symbol(name);
  if (!value) {
    ADD_FAILURE() << "the firmware has no symbol " << name;
    return 0;
  }
  return *value;
}

uint64_t callFn(sim::Board& board, const std::string& name, std::initializer_list<uint32_t> args) {
  const uint32_t address = sym(board, name);
  // sym has already recorded the failure; 0 doubles as "not found", so a function at address 0
  // cannot be called here.
  if (!address) return 0;
  const std::vector<uint32_t> list(args);
  const auto result = board.call(address, list, kCallLimit);
  if (!result) {
    ADD_FAILURE() << name << " did not return within a virtual second";
    return 0;
  }
  return *result;
}

::testing::AssertionResult lcdMatches(const sim::Board& board, const std::string& referenceName) {
  const sim::LcdImage image = board.lcd();
  const std::string reference = sourcePath("tests/system/reference/" + referenceName + ".png");
  std::string error;
  // In this mode nothing is compared: the current picture replaces the reference and the check
  // passes.
  if (envOr("DORBO_UPDATE_REFERENCES", "") == "1") {
    std::filesystem::create_directories(std::filesystem::path(reference).parent_path());
    if (!image.writePng(reference, kReferenceScale, &error)) {
      return ::testing::AssertionFailure() << "cannot write " << reference << ": " << error;
    }
    return ::testing::AssertionSuccess() << "wrote " << reference;
  }
  std::string why;
  if (image.matchesPng(reference, &why)) return ::testing::AssertionSuccess();
  const std::string actual = buildPath("test-output/" + referenceName + ".actual.png");
  std::filesystem::create_directories(std::filesystem::path(actual).parent_path());
  const bool written = image.writePng(actual, kReferenceScale, &error);
  return ::testing::AssertionFailure()
         << "LCD differs from " << reference << ": " << why << "; "
         << (written ? "actual picture in " + actual : "cannot write " + actual + ": " + error);
}

namespace {
constexpr uint32_t kStackPaint = 0xC5A3E1D7;
constexpr uint32_t kWord = 4;
}  // namespace

void paintStack(sim::Board& board, uint32_t bottom, uint32_t top) {
  // Overwrites the range's contents, top itself excluded, so nothing live may lie there.
  for (uint32_t a = bottom; a < top; a += kWord) board.write32(a, kStackPaint);
}

uint32_t stackBytesUsed(sim::Board& board, uint32_t bottom, uint32_t top) {
  // The stack grows down, so the first changed word from the bottom marks the deepest use: with
  // top 0x1100 and a change at 0x10C0, 64 bytes.
  for (uint32_t a = bottom; a < top; a += kWord) {
    if (board.read32(a) != kStackPaint) return top - a;
  }
  return 0;
}

}  // namespace dorbo::testing
