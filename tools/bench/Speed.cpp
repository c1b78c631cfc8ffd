/*
 * Times the emulator against the wall clock: booting, idling at the main menu, random use, and one
 * firmware function called over and over. Each measurement boots a board of its own, and apart
 * from the boot itself the clock starts only once the main menu is reached. A Watching object
 * keeps the requested watchpoint, breakpoint or observer in place during the run, so its cost
 * shows up in the speed. The function's speed is also taken on bare Unicorn, which gives a
 * reference without the board around it.
 */
#include "Speed.h"

#include <chrono>
#include <vector>

#include "Bare.h"
#include "Handheld.h"
#include "Measure.h"
#include "Monkey.h"
#include "board/Board.h"
#include "board/Image.h"
#include "cpu/Cpu.h"
#include "observe/Coverage.h"
#include "observe/Profile.h"
#include "session/Session.h"

namespace dorbo::bench {
namespace {

using Wall = std::chrono::steady_clock;
constexpr double kPsPerSecondF = static_cast<double>(sim::kPsPerSecond);
constexpr uint32_t kBlack = 48;
constexpr uint32_t kRect = 0x4000A000;

double secondsSince(Wall::time_point start) {
  return std::chrono::duration<double>(Wall::now() - start).count();
}

// The watchpoint or the observer asked for, on the board while this lives.
class Watching {
 public:
  // Sets up at most one kind of watch; with Watch::Nothing the board is left as it is. A missing
  // breakpoint symbol leaves breakpoint_ empty, and then nothing is set or removed.
  Watching(sim::Board& board, Watch watch) : board_(board), watchpoint_(watch == Watch::Watchpoint) {
    if (watchpoint_) board.addWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);
    if (watch == Watch::Breakpoint) breakpoint_ = board.symbol(kFarBreakpoint);
    if (breakpoint_) board.addBreakpoint(*breakpoint_);
    if (watch == Watch::Coverage) observer_ = std::make_unique<sim::observe::Coverage>(board);
    if (watch == Watch::Profile) observer_ = std::make_unique<sim::observe::Profile>(board);
    if (observer_) board.addObserver(observer_.get());
  }
  // Runs before the members are destroyed, so the board lets go of the observer while it still
  // exists. The board must outlive this object, which is why callers declare it first.
  ~Watching() {
    if (watchpoint_) board_.removeWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);
    if (breakpoint_) board_.removeBreakpoint(*breakpoint_);
    if (observer_) board_.removeObserver(observer_.get());
  }
  // A copy would remove the same watch from the board a second time.
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  sim::Board& board_;
  bool watchpoint_;
  std::optional<uint32_t> breakpoint_;
  std::unique_ptr<sim::RunObserver> observer_;
};

}  // namespace

bool measureBoot(const std::string& firmwareElf, bool idleSkip, RunSpeed& out, std::string* error) {
  sim::Board::Options options;
  options.idleSkip = idleSkip;
  // Started before the board exists, so the wall time covers everything bootToMainMenu does.
  const auto start = Wall::now();
  auto board = bootToMainMenu(firmwareElf, {}, options, error);
  if (!board) return false;
  out.wallSeconds = secondsSince(start);
  out.virtualSeconds = static_cast<double>(board->now()) / kPsPerSecondF;
  return true;
}

bool measureIdleMenu(const std::string& firmwareElf, bool idleSkip, double virtualSeconds, RunSpeed& out,
                     std::string* error, Watch watch) {
  sim::Board::Options options;
  options.idleSkip = idleSkip;
  auto board = bootToMainMenu(firmwareElf, {}, options, error);
  if (!board) return false;
  // Checked here because Watching passes over a missing symbol, and a plain run would then be
  // reported as one with a breakpoint.
  if (watch == Watch::Breakpoint && !board->symbol(kFarBreakpoint)) {
    *error = firmwareElf + " has no " + kFarBreakpoint + " for the far breakpoint";
    return false;
  }
  // Both counters already include the boot, so their values here are subtracted below.
  const uint64_t counted = board->instructionsExecuted(), skipped = board->idleSkippedInstructions();
  // Through the same run loop as a headless dorbo-sim: its slicing is part of
  // what a user gets.
  const sim::Time begin = board->now();
  sim::session::Session::Config config;
  // The session's limit is an absolute virtual time, so the boot's share is added to the length
  // wanted.
  config.runFor = begin + static_cast<sim::Time>(virtualSeconds * kPsPerSecondF);  // from power-on
  sim::session::Session session(*board, config);
  const Watching watching(*board, watch);
  const auto start = Wall::now();
  if (session.run() != 0) {
    *error = "the headless run of the idle main menu failed";
    return false;
  }
  out.wallSeconds = secondsSince(start);
  out.virtualSeconds = static_cast<double>(board->now() - begin) / kPsPerSecondF;
  out.skipped = board->idleSkippedInstructions() - skipped;
  // The board's instruction count includes the skipped ones: a rise of 1,000,000 with 900,000
  // skipped leaves 100,000 really executed.
  out.executed = board->instructionsExecuted() - counted - out.skipped;
  return true;
}

bool measureSoak(const std::string& firmwareElf, uint32_t seed, double virtualSeconds, RunSpeed& out,
                 std::string* error, Watch watch) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  const Watching watching(*board, watch);
  Monkey monkey(seed);
  const sim::Time begin = board->now();
  // Checked only between actions, so the last one may run past it; the virtual time reported below
  // is therefore read from the board.
  const sim::Time until = begin + static_cast<sim::Time>(virtualSeconds * kPsPerSecondF);
  const auto start = Wall::now();
  while (board->now() < until) monkey.act(*board);
  out.wallSeconds = secondsSince(start);
  out.virtualSeconds = static_cast<double>(board->now() - begin) / kPsPerSecondF;
  // The soak begins with this word at zero, so any other value afterwards fails it, whatever the
  // speed was.
  if (board->read32(kErrors) != 0) {
    *error = "the firmware restarted during the soak";
    return false;
  }
  return true;
}

bool measureCore(const std::string& firmwareElf, unsigned runs, CoreSpeed& out, std::string* error,
                 Watch watch) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  const Watching watching(*board, watch);
  const auto fill = board->symbol("CgFillRect");
  // Read separately from the board's own copy, for the bare engine further down.
  const auto image = sim::readImage(firmwareElf, sim::map::kBank0, error);
  if (!fill || !image) {
    if (!fill) *error = "the firmware has no CgFillRect";
    return false;
  }
  // The rectangle 0,0 - 127,159 as little-endian 16-bit values: the whole screen.
  const uint8_t screen[8] = {0, 0, 0, 0, 127, 0, 159, 0};
  board->loadBytes(kRect, screen);
  board->write32(0xE0004014, 0);  // no ticks: the same instructions as the bare run
  // One call outside the timing gives the instruction count that the rates below are built on.
  if (!countCall(*board, *fill, {kRect, kBlack}, out.instructions, error)) return false;
  out.runs = runs;
  auto start = Wall::now();
  for (unsigned i = 0; i < runs; ++i) {
    uint64_t n;
    if (!countCall(*board, *fill, {kRect, kBlack}, n, error)) return false;
  }
  // Multiplying by runs relies on every call taking the same path, which holds with the tick off.
  // At 50,000 instructions, 100 runs in 0.1 s give 50,000,000 a second.
  out.boardPerSecond = static_cast<double>(out.instructions) * runs / secondsSince(start);
  // With a watch already on the board, the rate above is the figure wanted; the watched and bare
  // rates are left untouched.
  if (watch != Watch::Nothing) return true;

  // What a debugger's watchpoint costs while it is set: one on a word the
  // function never touches, so that only the hooks' cost is measured.
  board->addWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);
  start = Wall::now();
  for (unsigned i = 0; i < runs; ++i) {
    uint64_t n;
    if (!countCall(*board, *fill, {kRect, kBlack}, n, error)) return false;
  }
  out.watchedPerSecond = static_cast<double>(out.instructions) * runs / secondsSince(start);
  board->removeWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);

  BareUnicorn bare;
  if (!bare.open(*image, error)) return false;
  // The bare engine has its own memory, so the rectangle written to the board is not there yet.
  bare.write(kRect, screen, sizeof screen);
  start = Wall::now();
  for (unsigned i = 0; i < runs; ++i)
    if (!bare.call(*fill, kRect, kBlack)) {
      *error = "CgFillRect does not run on bare Unicorn";
      return false;
    }
  // Uses the board's count for the same function and arguments, since the bare calls here return
  // none; the rates then differ only by time.
  out.unicornPerSecond = static_cast<double>(out.instructions) * runs / secondsSince(start);
  return true;
}

}  // namespace dorbo::bench
