/*
 * Measures the costs of the board's time travel by booting a board to the main menu for each run,
 * attaching a History where one is needed, letting virtual time pass and timing single operations
 * with a steady wall clock. Boots and replays that only prepare a position stay outside the timed
 * stretches. The monkey and busy-application measurements both pick instruction counts and hand
 * them to one shared routine that times single steps back. The parts run in a fixed order and the
 * first failure ends the chain, so results already filled in stay and later ones keep their
 * defaults.
 */
#include "TimeTravel.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#include "Handheld.h"
#include "Monkey.h"
#include "Speed.h"
#include "board/Board.h"
#include "debug/History.h"
#include "session/Session.h"

namespace dorbo::bench {
namespace {

using Wall = std::chrono::steady_clock;
constexpr double kPsPerSecondF = static_cast<double>(sim::kPsPerSecond);
constexpr unsigned kStateRepeats = 50;
constexpr sim::Time kIdleRun = 300 * sim::kPsPerSecond;
constexpr sim::Time kBusyRun = 3 * sim::kPsPerSecond;
constexpr sim::Time kMinute = 60 * sim::kPsPerSecond;
// Must be longer than kMinute: monkey() only notes where its last minute begins while more than a
// minute is left to run.
constexpr sim::Time kMonkeyRun = 70 * sim::kPsPerSecond;
constexpr sim::Time kIdleHistory = 70 * sim::kPsPerSecond;  // more than the history keeps
constexpr unsigned kStepsBack = 200;
// At least this share of the busy run's instructions really executed, not
// skipped as idle polling.
constexpr double kBusyShare = 0.9;

double msSince(Wall::time_point start) {
  return std::chrono::duration<double, std::milli>(Wall::now() - start).count();
}
double seconds(sim::Time t) { return static_cast<double>(t) / kPsPerSecondF; }

// `span` of virtual time through the run loop of a headless dorbo-sim;
// virtual seconds per wall second.
bool headless(sim::Board& board, sim::Time span, double& speed, std::string* error) {
  const sim::Time begin = board.now();
  sim::session::Session::Config config;
  // The limit is a point in the board's time, not a length: a board that reached the menu at 5 s
  // and a span of 3 s give 8 s.
  config.runFor = begin + span;  // from power-on
  sim::session::Session session(board, config);
  const auto start = Wall::now();
  if (session.run() != 0) {
    *error = "a headless run failed";
    return false;
  }
  // Uses the virtual time that really passed rather than `span`, so a run that ends a little past
  // its limit still gives a true ratio. 300 virtual seconds in 1500 ms of wall time make a speed
  // of 200.
  speed = seconds(board.now() - begin) / (msSince(start) / 1000);
  return true;
}

TimeTravelCosts::Kept keptBy(const sim::debug::History& history, const sim::Board& board) {
  return {history.memoryBytes(), seconds(board.now() - history.oldestTime())};
}

// The same headless run, history off and on, from the same start; what the
// history kept goes to *kept.
bool speeds(const std::function<std::unique_ptr<sim::Board>()>& start, sim::Time span,
            TimeTravelCosts::Speeds& out, TimeTravelCosts::Kept* kept, std::string* error) {
  // Each pass boots a board of its own, so the second does not continue from where the first
  // ended. The boot costs nothing in the figures, because headless() starts its clock after it.
  for (bool on : {false, true}) {
    auto board = start();
    if (!board) return false;
    // Declared after the board so that it is destroyed first, as it is built on a reference to
    // that board.
    std::unique_ptr<sim::debug::History> history;
    if (on) history = std::make_unique<sim::debug::History>(*board);
    if (!headless(*board, span, on ? out.with : out.without, error)) return false;
    if (history && kept) *kept = keptBy(*history, *board);
  }
  return true;
}

// Steps back one instruction from each of `from`, the latest first (going
// back drops what came after), each after going to where it starts.
bool stepBack(sim::debug::History& history, std::vector<uint64_t> from, TimeTravelCosts::StepsBack& out,
              std::string* error) {
  // Sorting through reverse iterators leaves the vector in descending order: {5, 9, 7} becomes {9,
  // 7, 5}.
  std::sort(from.rbegin(), from.rend());
  double total = 0;
  for (uint64_t at : from) {
    // A position at or before the earliest has nothing kept in front of it and is passed over.
    // This also keeps `at - 1` from wrapping when `at` is 0. The move to `at` is preparation and
    // is not timed.
    if (at <= history.earliest() || !history.goTo(at)) continue;
    const auto start = Wall::now();
    if (!history.goTo(at - 1)) continue;
    const double ms = msSince(start);
    out.worstMs = std::max(out.worstMs, ms);
    total += ms;
    ++out.count;
  }
  // Positions may all have been passed over, and the mean below would then divide by zero.
  if (out.count == 0) {
    *error = "no step back could be made";
    return false;
  }
  out.meanMs = total / out.count;
  return true;
}

bool states(const std::string& firmwareElf, const std::string& app, TimeTravelCosts& out,
            std::string* error) {
  // With an application in flash, so that the state carries both banks.
  auto board = bootToMainMenu(firmwareElf, {app}, {}, error);
  if (!board) return false;
  std::vector<uint8_t> state;
  for (unsigned i = 0; i < kStateRepeats; ++i) {
    // Moves the board on by 7 ms of virtual time between saves, outside the timed part, so the
    // repeats are not taken at one single moment.
    board->runFor(sim::kPsPerMs * 7);
    const auto start = Wall::now();
    state = board->saveState();
    out.saveMs = std::max(out.saveMs, msSince(start));
  }
  out.stateBytes = state.size();
  for (unsigned i = 0; i < kStateRepeats; ++i) {
    board->runFor(sim::kPsPerMs * 7);
    const auto start = Wall::now();
    // Every repeat loads the last state saved above, after the board has run 7 ms away from it.
    if (!board->loadState(state, error)) return false;
    out.loadMs = std::max(out.loadMs, msSince(start));
  }
  return true;
}

bool reverseContinue(const std::string& firmwareElf, TimeTravelCosts& out, std::string* error) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  const auto far = board->symbol(kFarBreakpoint);
  if (!far) {
    *error = firmwareElf + " has no " + kFarBreakpoint;
    return false;
  }
  sim::debug::History history(*board);
  // The breakpoint is set only after this run, so it can play no part in the forward run, only in
  // the way back.
  board->runFor(kIdleHistory);
  // Has to be read before going back, while the board still stands at the end of the run.
  out.reverseSpan = seconds(board->now() - history.oldestTime());
  board->addBreakpoint(*far);
  const auto start = Wall::now();
  const auto stop = history.backToLastStop();
  out.reverseContinueSeconds = msSince(start) / 1000;
  // Finding nothing has two signs, and both are required: no stop is returned, and the board
  // stands at the earliest instruction kept. Otherwise the time would not cover the whole history.
  if (stop || board->instructionsExecuted() != history.earliest()) {
    *error = "reverse-continue stopped where no breakpoint was reached";
    return false;
  }
  return true;
}

bool monkey(const std::string& firmwareElf, uint32_t seed, TimeTravelCosts& out, std::string* error) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  sim::debug::History history(*board);
  Monkey monkey(seed);
  const sim::Time end = board->now() + kMonkeyRun;
  uint64_t minuteAgo = 0;
  while (board->now() < end) {
    // Keeps moving forward while more than a minute is left, so it ends as the count before the
    // last action begun in the first ten of the 70 seconds. The stretch from there to the end is
    // therefore slightly over a minute.
    if (end - board->now() > kMinute) minuteAgo = board->instructionsExecuted();
    monkey.act(*board);
  }
  out.monkeyHistory = keptBy(history, *board);
  std::mt19937 random(seed);
  std::vector<uint64_t> chosen;
  const uint64_t span = board->instructionsExecuted() - minuteAgo;
  // The remainder lies in 0 to span - 1, so the picks run from minuteAgo + 1 to the present count.
  // With minuteAgo 1000 and 1500 instructions executed now, they fall in 1001 to 1500. The
  // generator is seeded, so equal seeds and spans choose equal places.
  for (unsigned i = 0; i < kStepsBack; ++i) chosen.push_back(minuteAgo + 1 + random() % span);
  return stepBack(history, chosen, out.anywhere, error);
}

bool busyApp(const std::string& firmwareElf, const std::string& app, TimeTravelCosts& out,
             std::string* error) {
  auto board = bootToMainMenu(firmwareElf, {app}, {}, error);
  if (!board || !startFirstApp(*board, error)) return false;
  sim::debug::History history(*board);
  const uint64_t instructions = board->instructionsExecuted(), skipped = board->idleSkippedInstructions();
  const sim::Time begin = board->now();
  board->runFor(kBusyRun);
  const uint64_t ran = board->instructionsExecuted() - instructions;
  // The board's instruction count includes those skipped as idle, so their growth during the run
  // is taken off. If the count grew by 1000 and 150 of them were skipped, 850 were executed, which
  // is below the 900 required, and the measurement is refused.
  const uint64_t executed = ran - (board->idleSkippedInstructions() - skipped);
  if (static_cast<double>(executed) < kBusyShare * static_cast<double>(ran)) {
    *error = app + " let the CPU idle";
    return false;
  }
  // Read before stepBack(), which drops history as it goes and would make the figure too small.
  out.busyHistoryBytes = history.memoryBytes();
  out.busySeconds = seconds(board->now() - begin);
  // Starting exactly at a saved state, one step back lands before it, so the replay has to begin
  // from an earlier state and cover nearly the whole gap between the two.
  return stepBack(history, history.statePositions(), out.farthest, error);
}

}  // namespace

bool measureTimeTravel(const std::string& firmwareElf, const std::string& app, uint32_t seed,
                       TimeTravelCosts& out, std::string* error) {
  // Passed as functions rather than boards because speeds() calls them twice, once for each
  // setting of the history.
  const auto idleMenu = [&] { return bootToMainMenu(firmwareElf, {}, {}, error); };
  const auto inApp = [&]() -> std::unique_ptr<sim::Board> {
    auto board = bootToMainMenu(firmwareElf, {app}, {}, error);
    return board && startFirstApp(*board, error) ? std::move(board) : nullptr;
  };
  return states(firmwareElf, app, out, error) &&
         speeds(idleMenu, kIdleRun, out.idle, &out.idleHistory, error) &&
         speeds(inApp, kBusyRun, out.busy, nullptr, error) && monkey(firmwareElf, seed, out, error) &&
         reverseContinue(firmwareElf, out, error) && busyApp(firmwareElf, app, out, error);
}

}  // namespace dorbo::bench
