// The C++ side of the Python module's cost (bench/cost.py): the same runs
// through Board directly. Boots as dorbo.Board() does (firmware, battery,
// power-on) and runs to the main menu, then
//   idle FIRMWARE MS RUNS       prints the wall seconds of each of RUNS runs of MS virtual ms;
//   taps FIRMWARE N KEY...      prints the mean wall seconds of N round trips, each a tap as
//                               dorbo.Board.tap makes it and 100 virtual ms, the KEYs in turn.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/Keypad.h"
#include "script/Script.h"
#include "session/Options.h"

namespace {

using namespace dorbo::sim;
using Wall = std::chrono::steady_clock;

constexpr Time kBootToMainMenu = 3500 * kPsPerMs;
constexpr Time kAfterTap = 100 * kPsPerMs;

double since(Wall::time_point start) { return std::chrono::duration<double>(Wall::now() - start).count(); }

int usage() {
  std::fprintf(stderr, "usage: dorbo-python-idle-run idle FIRMWARE MS RUNS | taps FIRMWARE N KEY...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1];
  Board board;
  std::string error;
  if (!board.loadFirmware(argv[2], &error)) {
    std::fprintf(stderr, "dorbo-python-idle-run: %s\n", error.c_str());
    return 1;
  }
  board.setAnalog(session::kBatteryInput, session::kChargedBattery);
  board.powerOn();
  board.setAnalog(session::kBatteryInput, session::kChargedBattery);
  board.runFor(kBootToMainMenu);
  if (mode == "idle" && argc == 5) {
    const Time duration = static_cast<Time>(std::atof(argv[3]) * kPsPerMs);
    for (int i = 0, runs = std::atoi(argv[4]); i < runs; ++i) {
      const auto start = Wall::now();
      if (board.runFor(duration) != StopReason::TimeReached) return 1;
      std::printf("%.9f\n", since(start));
    }
    return 0;
  }
  if (mode != "taps") return usage();
  std::vector<unsigned> keys;
  for (int i = 4; i < argc; ++i) {
    const auto position = Keypad::position(argv[i]);
    if (!position) return usage();
    keys.push_back(*position);
  }
  const int n = std::atoi(argv[3]);
  const auto start = Wall::now();
  for (int i = 0; i < n; ++i) {
    const unsigned key = keys[i % keys.size()];
    board.press(key);
    board.runFor(script::kDefaultKeyHold);
    board.release(key);
    board.runFor(script::kKeyGap);
    board.runFor(kAfterTap);
  }
  std::printf("%.9f\n", since(start) / n);
  return 0;
}
