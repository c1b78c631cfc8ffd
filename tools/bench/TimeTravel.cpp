#include "TimeTravel.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "Handheld.h"
#include "Monkey.h"
#include "board/Board.h"
#include "debug/History.h"
#include "session/Session.h"

namespace dorbo::bench {
namespace {

using Wall = std::chrono::steady_clock;
constexpr double kPsPerSecondF = static_cast<double>(sim::kPsPerSecond);
constexpr unsigned kStateRepeats = 50;
constexpr double kIdleSeconds = 300;
constexpr sim::Time kMinute = 60 * sim::kPsPerSecond;
constexpr sim::Time kBusyRun = 70 * sim::kPsPerSecond;
constexpr unsigned kStepsBack = 60;

double msSince(Wall::time_point start) { return std::chrono::duration<double, std::milli>(Wall::now() - start).count(); }

// The idle main menu through the run loop of a headless dorbo-sim.
bool idleRun(const std::string& firmwareElf, bool history, double& ratio, size_t& bytes, double& reach,
             std::string* error) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  std::unique_ptr<sim::debug::History> kept;
  if (history) kept = std::make_unique<sim::debug::History>(*board);
  const sim::Time begin = board->now();
  sim::session::Session::Config config;
  config.runFor = begin + static_cast<sim::Time>(kIdleSeconds * kPsPerSecondF);  // from power-on
  sim::session::Session session(*board, config);
  const auto start = Wall::now();
  if (session.run() != 0) {
    *error = "the headless run of the idle main menu failed";
    return false;
  }
  ratio = static_cast<double>(board->now() - begin) / kPsPerSecondF / (msSince(start) / 1000);
  if (kept) {
    bytes = kept->memoryBytes();
    reach = static_cast<double>(board->now() - kept->oldestTime()) / kPsPerSecondF;
  }
  return true;
}

}  // namespace

bool measureTimeTravel(const std::string& firmwareElf, uint32_t seed, TimeTravelCosts& out, std::string* error) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  std::vector<uint8_t> state;
  for (unsigned i = 0; i < kStateRepeats; ++i) {
    board->runFor(sim::kPsPerMs * 7);
    const auto start = Wall::now();
    state = board->saveState();
    out.saveMs = std::max(out.saveMs, msSince(start));
  }
  out.stateBytes = state.size();
  for (unsigned i = 0; i < kStateRepeats; ++i) {
    board->runFor(sim::kPsPerMs * 7);
    const auto start = Wall::now();
    if (!board->loadState(state, error)) return false;
    out.loadMs = std::max(out.loadMs, msSince(start));
  }

  size_t unused = 0;
  double none = 0;
  if (!idleRun(firmwareElf, false, out.idleRatio, unused, none, error) ||
      !idleRun(firmwareElf, true, out.idleWithHistoryRatio, out.idleHistoryBytes, out.idleReachSeconds, error)) {
    return false;
  }

  // Busy: the monkey for more than a minute, noting where the run was.
  auto busy = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!busy) return false;
  sim::debug::History history(*busy);
  Monkey monkey(seed);
  const sim::Time end = busy->now() + kBusyRun;
  std::vector<uint64_t> positions;
  while (busy->now() < end) {
    monkey.act(*busy);
    if (end - busy->now() <= kMinute) positions.push_back(busy->instructionsExecuted());
  }
  out.busyHistoryBytes = history.memoryBytes();
  out.busyReachSeconds = static_cast<double>(busy->now() - history.oldestTime()) / kPsPerSecondF;
  // Steps back from places spread over the minute, the latest first (going
  // back drops what came after).
  std::mt19937 random(seed);
  std::vector<uint64_t> chosen;
  for (unsigned i = 0; i < kStepsBack && !positions.empty(); ++i) {
    const uint64_t low = positions.front(), high = busy->instructionsExecuted();
    chosen.push_back(low + random() % (high - low));
  }
  std::sort(chosen.rbegin(), chosen.rend());
  double total = 0;
  for (uint64_t at : chosen) {
    if (!history.goTo(at)) continue;
    const auto start = Wall::now();
    if (!history.goTo(at - 1)) continue;
    const double ms = msSince(start);
    out.stepBackWorstMs = std::max(out.stepBackWorstMs, ms);
    total += ms;
    ++out.steps;
  }
  if (out.steps == 0) {
    *error = "no step back could be made";
    return false;
  }
  out.stepBackMeanMs = total / out.steps;
  return true;
}

}  // namespace dorbo::bench
