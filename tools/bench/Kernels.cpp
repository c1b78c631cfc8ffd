#include "Kernels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

#include "Bare.h"
#include "Handheld.h"
#include "board/Board.h"
#include "board/Image.h"
#include "core/Trace.h"
#include "cpu/Cpu.h"
#include "kernels.h"
#include "observe/Observers.h"
#include "session/Session.h"

namespace dorbo::bench {
namespace {

using Wall = std::chrono::steady_clock;
constexpr unsigned kRuns = 3;                  // each figure is the median of these
constexpr uint32_t kForever = 0xFFFFFFFF;      // iterations: more than any window holds
constexpr uint32_t kStoreBuffer = 0x4000A000;  // RAM the firmware leaves alone
constexpr unsigned kServiceCounter = 4;        // r4 counts kernel_service's calls down
constexpr auto kR1 = static_cast<sim::Reg>(1);
constexpr sim::Time kArithWindow = 2 * sim::kPsPerSecond;
constexpr sim::Time kStoreWindow = sim::kPsPerSecond / 2;
constexpr sim::Time kServiceWindow = sim::kPsPerSecond / 2;
constexpr sim::Time kBusyRun = 3 * sim::kPsPerSecond;

double secondsSince(Wall::time_point start) {
  return std::chrono::duration<double>(Wall::now() - start).count();
}

double median(std::array<double, kRuns> v) {
  std::sort(v.begin(), v.end());
  return v[kRuns / 2];
}

struct BoardRun {
  uint64_t iterations = 0;
  uint64_t instructions = 0;  // of the board, tick handler included
  double wallSeconds = 0;
};

// The kernel at `entry`, started in user mode in place of the main loop, for
// `window` of virtual time through Board::runFor; it never returns in it.
bool runOnBoard(sim::Board& board, uint32_t entry, unsigned counter, sim::Time window, BoardRun& out,
                std::string* error) {
  const auto saved = board.cpu().saveContext();
  board.setReg(sim::Reg::CPSR, kUserMode | ((entry & 1) ? sim::psr::kThumb : 0));
  board.setReg(sim::Reg::R0, kForever);
  board.setReg(kR1, kStoreBuffer);
  board.setReg(sim::Reg::PC, entry & ~1u);
  const uint64_t before = board.instructionsExecuted();
  const auto start = Wall::now();
  board.runFor(window);
  out.wallSeconds = secondsSince(start);
  out.instructions = board.instructionsExecuted() - before;
  const bool back = toUserMode(board);
  out.iterations = kForever - board.reg(counter);
  board.cpu().restoreContext(*saved);
  if (!back || out.iterations == 0 || board.read32(kErrors) != 0) {
    *error = "a kernel did not run on the board";
    return false;
  }
  return true;
}

// `bare` and `counted` are engines of their own: Unicorn 2.0.1 translates
// its instruction counting into the code, so code translated without a count
// runs on uncounted (and unbounded) when one is given later.
bool kernelSpeed(sim::Board& board, BareUnicorn& bare, BareUnicorn& counted, uint32_t entry,
                 unsigned perIteration, sim::Time window, KernelSpeed& out, std::string* error) {
  std::array<double, kRuns> onBoard{}, plain{}, withCount{};
  BoardRun run;
  for (double& mips : onBoard) {
    if (!runOnBoard(board, entry, 0, window, run, error)) return false;
    mips = static_cast<double>(run.instructions) / run.wallSeconds / 1e6;
  }
  const auto iterations = static_cast<uint32_t>(run.iterations);
  out.instructions = static_cast<uint64_t>(iterations) * perIteration;
  for (size_t i = 0; i < kRuns; ++i) {
    for (const bool count : {false, true}) {
      const auto start = Wall::now();
      const bool ran = count ? counted.call(entry, iterations, kStoreBuffer, out.instructions * 2)
                             : bare.call(entry, iterations, kStoreBuffer);
      if (!ran) {
        *error = "a kernel did not run on bare Unicorn";
        return false;
      }
      (count ? withCount : plain)[i] = static_cast<double>(out.instructions) / secondsSince(start) / 1e6;
    }
  }
  out.boardMips = median(onBoard);
  out.bareMips = median(plain);
  out.bareCountedMips = median(withCount);
  return true;
}

// The selftest through the run loop of a headless dorbo-sim; with `traced`
// the fault trace watches, as in the window and the terminal.
bool busySpeed(const std::string& firmwareElf, const std::string& app, bool traced, double& speed,
               std::string* error) {
  auto board = bootToMainMenu(firmwareElf, {app}, {}, error);
  if (!board || !startFirstApp(*board, error)) return false;
  if (traced) board->trace().enable(static_cast<unsigned>(sim::TraceCat::Fault));
  const sim::observe::Observers observers(*board);
  const sim::Time begin = board->now();
  sim::session::Session::Config config;
  config.runFor = begin + kBusyRun;  // from power-on
  sim::session::Session session(*board, config);
  const auto start = Wall::now();
  if (session.run() != 0) {
    *error = "the headless run of " + app + " failed";
    return false;
  }
  speed = static_cast<double>(board->now() - begin) / static_cast<double>(sim::kPsPerSecond) /
          secondsSince(start);
  return true;
}

}  // namespace

bool measureEngine(const std::string& firmwareElf, const std::string& kernels, const std::string& busyApp,
                   EngineCosts& out, std::string* error) {
  const auto image = sim::readImage(kernels, sim::map::kBank2, error);
  if (!image) return false;
  const auto arith = image->symbols.value("kernel_arith"), store = image->symbols.value("kernel_store"),
             service = image->symbols.value("kernel_service");
  if (!arith || !store || !service) {
    *error = kernels + " lacks the kernels' symbols";
    return false;
  }
  auto board = bootToMainMenu(firmwareElf, {kernels}, {}, error);
  BareUnicorn bare, counted;
  if (!board || !bare.open(*image, error) || !counted.open(*image, error) ||
      !kernelSpeed(*board, bare, counted, *arith, KERNEL_ARITH_INSNS, kArithWindow, out.arith, error) ||
      !kernelSpeed(*board, bare, counted, *store, KERNEL_STORE_INSNS, kStoreWindow, out.store, error))
    return false;

  std::array<double, kRuns> ns{};
  BoardRun run;
  for (double& each : ns) {
    if (!runOnBoard(*board, *service, kServiceCounter, kServiceWindow, run, error)) return false;
    each = run.wallSeconds * 1e9 / static_cast<double>(run.iterations);
  }
  out.serviceNs = median(ns);
  out.serviceInstructions = static_cast<double>(run.instructions) / static_cast<double>(run.iterations);
  return busySpeed(firmwareElf, busyApp, false, out.busyHeadless, error) &&
         busySpeed(firmwareElf, busyApp, true, out.busyTraced, error);
}

}  // namespace dorbo::bench
