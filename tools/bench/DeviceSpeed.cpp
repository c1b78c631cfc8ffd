/*
 * Measures how many instructions and cycles the emulated device spends on the timer tick,
 * full-screen drawing, a busy application and an arithmetic kernel, and writes the figures to the
 * report. Most figures are differences of the board's counters read before and after a stretch of
 * work, gathered in a Pace and printed by one formatter. The tick and the drawing calls share one
 * board, and the tick must come first because the timer is then silenced. The busy application and
 * the kernel runs each boot a board of their own. The first failure skips the remaining
 * measurements and replaces the figures with one failed budget row.
 */
#include "DeviceSpeed.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Handheld.h"
#include "board/Board.h"
#include "board/Image.h"
#include "board/MemoryMap.h"
#include "kernels.h"

namespace dorbo::bench {
namespace {

using Wall = std::chrono::steady_clock;
using Cycles = sim::Board::Options::Cycles;
constexpr uint64_t kCclkHz = 30'000'000;
constexpr unsigned kRepeats = 20;  // calls of a drawing function timed together
constexpr unsigned kTicks = 50;
constexpr sim::Time kPhase = 100 * sim::kPsPerMs;  // the selftest is looked at in phases this long
constexpr unsigned kPhases = 30;
constexpr sim::Time kKernelWindow = sim::kPsPerSecond;
constexpr uint32_t kScratch = 0x4000A000;  // RAM the firmware leaves alone
constexpr uint32_t kT0MCR = 0xE0004014;
constexpr uint32_t kBlack = 3, kAllPages = 0xFFFFF;
constexpr uint32_t kForever = 0xFFFFFFFF;

double secondsSince(Wall::time_point start) {
  return std::chrono::duration<double>(Wall::now() - start).count();
}

// Totals over a measured stretch, summed across its repeats. At 30 MHz, 30,000 cycles make 1 ms of
// device time.
struct Pace {
  uint64_t instructions = 0, cycles = 0;
  double wallSeconds = 0;  // the emulator's, 0: not timed
  double deviceSeconds() const { return static_cast<double>(cycles) / kCclkHz; }
};

void row(Report& report, const std::string& what, const Pace& p) {
  // Divides by the instruction count, so a Pace must hold at least one instruction. For example,
  // 3,000 cycles for 1,500 instructions give 2 cycles an instruction, printed as 15 MIPS.
  const double cpi = static_cast<double>(p.cycles) / static_cast<double>(p.instructions);
  std::string value = grouped(p.instructions) + " instructions, " + grouped(p.cycles) + " cycles (" +
                      fixed(p.deviceSeconds() * 1e3, 3) + " ms): " + fixed(kCclkHz / cpi / 1e6, 2) +
                      " MIPS, " + fixed(cpi, 2) + " cycles an instruction";
  if (p.wallSeconds > 0) value += "; emulator " + fixed(p.deviceSeconds() / p.wallSeconds, 1) + "x real time";
  report.info(what, value);
}

// Writes `address` in either case, as 0 when the symbol is missing, and sets the error only then,
// so calls can be chained with && and keep the first message.
bool need(sim::Board& board, const char* name, uint32_t& address, std::string* error) {
  const auto value = board.symbol(name);
  if (!value) *error = std::string("the firmware lacks ") + name;
  address = value.value_or(0);
  return value.has_value();
}

// Sums kRepeats calls into `out`. `dirty` is the address of a page mask to refill before each
// call, or 0 for none.
bool timedCalls(sim::Board& board, uint32_t address, std::initializer_list<uint32_t> args, uint32_t dirty,
                Pace& out, std::string* error) {
  const std::vector<uint32_t> list(args);
  out = {};
  for (unsigned i = 0; i < kRepeats; ++i) {
    // Marks all 20 pages again so that each repeat starts from the same full mask. The write comes
    // before the counters are read and is not part of the figure.
    if (dirty) board.write32(dirty, kAllPages);
    const uint64_t i0 = board.instructionsExecuted(), c0 = board.cyclesExecuted();
    const auto start = Wall::now();
    // The limit is one second of virtual time, so a function that hangs ends the measurement
    // instead of the bench.
    if (!board.call(address, list, sim::kPsPerSecond)) {
      *error = "a call of " + board.describe(address) + " did not return";
      return false;
    }
    out.wallSeconds += secondsSince(start);
    out.instructions += board.instructionsExecuted() - i0;
    out.cycles += board.cyclesExecuted() - c0;
  }
  return true;
}

// Counts from the handler's first instruction until the mode bits read user mode again, so what
// runs before the handler is entered is left out. The wall time stays 0 because the stretch is
// single-stepped, and row() then prints no emulator speed.
bool tick(sim::Board& board, Pace& out, std::string* error) {
  uint32_t handler;
  if (!need(board, "Timer0Service", handler, error)) return false;
  // Bit 0 of a function symbol marks Thumb code; the breakpoint needs the plain instruction
  // address.
  handler &= ~1u;
  board.addBreakpoint(handler);
  out = {};
  for (unsigned t = 0; t < kTicks; ++t) {
    if (board.runFor(sim::kPsPerSecond) != sim::StopReason::Breakpoint) {
      *error = "the tick handler did not run within a second";
      board.removeBreakpoint(handler);
      return false;
    }
    const uint64_t i0 = board.instructionsExecuted(), c0 = board.cyclesExecuted();
    while ((board.reg(sim::Reg::CPSR) & kModeMask) != kUserMode) board.step();
    out.instructions += board.instructionsExecuted() - i0;
    out.cycles += board.cyclesExecuted() - c0;
  }
  // The board is used again for the drawing calls, which must not stop at this breakpoint.
  board.removeBreakpoint(handler);
  return true;
}

// The phase of the selftest in which the CPU ran the most instructions.
bool busiestPhase(const BenchInputs& in, Pace& out, std::string* error) {
  auto board = bootToMainMenu(in.firmware, {in.busyApp}, {.cycles = Cycles::Model}, error);
  if (!board || !startFirstApp(*board, error)) return false;
  out = {};
  for (unsigned p = 0; p < kPhases; ++p) {
    // Instructions the emulator skipped while idle are taken off at both ends, so a phase spent
    // waiting does not pass for a busy one.
    const uint64_t i0 = board->instructionsExecuted() - board->idleSkippedInstructions();
    const uint64_t c0 = board->cyclesExecuted();
    const auto start = Wall::now();
    board->runFor(kPhase);
    const Pace phase{board->instructionsExecuted() - board->idleSkippedInstructions() - i0,
                     board->cyclesExecuted() - c0, secondsSince(start)};
    // Of equal phases the first is kept. If no phase ran an instruction, `out` stays empty and the
    // function returns false, which also spares row() a division by zero.
    if (phase.instructions > out.instructions) out = phase;
  }
  return out.instructions > 0;
}

// The bench kernels' arithmetic loop on a board under each model: what the
// cycle model costs the emulator.
bool arithSpeed(const BenchInputs& in, Cycles cycles, double& mips, std::string* error) {
  // Read only for the kernel's address; the board gets the application through bootToMainMenu.
  // Both use bank 2, where the application lies in flash.
  const auto image = sim::readImage(in.kernels, sim::map::kBank2, error);
  if (!image) return false;
  const auto arith = image->symbols.value("kernel_arith");
  auto board = bootToMainMenu(in.firmware, {in.kernels}, {.cycles = cycles}, error);
  if (!board || !arith) return false;
  // The kernel is entered by setting registers instead of through a call, so the Thumb state has
  // to be taken from bit 0 of its address, which is then cleared for the PC.
  board->setReg(sim::Reg::CPSR, kUserMode | ((*arith & 1) ? sim::psr::kThumb : 0));
  // An iteration count too large to finish, so the loop fills the whole window.
  board->setReg(sim::Reg::R0, kForever);
  board->setReg(sim::Reg{1}, kScratch);
  board->setReg(sim::Reg::PC, *arith & ~1u);
  const uint64_t i0 = board->instructionsExecuted();
  const auto start = Wall::now();
  board->runFor(kKernelWindow);
  // Divides by wall time, not device time: this is the emulator's speed on the host.
  mips = static_cast<double>(board->instructionsExecuted() - i0) / secondsSince(start) / 1e6;
  return true;
}

}  // namespace

bool deviceSpeed(const BenchInputs& in, Report& report) {
  report.section("Device speed (the cycle model: the ARM7TDMI-S's cycles, the bus timing the firmware sets)");
  std::string error;
  auto board = bootToMainMenu(in.firmware, {}, {.cycles = Cycles::Model}, &error);
  uint32_t fill = 0, blt = 0, dirty = 0;
  Pace ticks, redraw, filled, busy;
  // The && chain stops at the first failure, so later steps never run on a missing board or
  // overwrite the error.
  bool ok = board && tick(*board, ticks, &error) && need(*board, "CgFillRect", fill, &error) &&
            need(*board, "ScrBlt", blt, &error) && need(*board, "DirtyPages", dirty, &error);
  if (ok) {
    board->write32(kT0MCR, 0);                               // no more ticks: only the calls count
    // Four little-endian 16-bit coordinates; the bytes 127, 0 are the right edge, 127.
    const uint8_t screen[8] = {0, 0, 0, 0, 127, 0, 159, 0};  // CgRect 0,0 - 127,159
    board->loadBytes(kScratch, screen);
    ok = timedCalls(*board, fill, {kScratch, kBlack}, 0, filled, &error) &&
         timedCalls(*board, blt, {}, dirty, redraw, &error);
  }
  ok = ok && busiestPhase(in, busy, &error);
  double flatMips = 0, modelMips = 0;
  ok = ok && arithSpeed(in, Cycles::Flat, flatMips, &error) &&
       arithSpeed(in, Cycles::Model, modelMips, &error);
  if (!ok) {
    report.budget("device speed", "not measured: " + error, "measured", false);
    return false;
  }
  row(report, "tick (handler to the return to user mode, " + std::to_string(kTicks) + " ticks)", ticks);
  // If the 50 ticks took 5 ms together, one takes 0.1 ms, which is 1 % of its 10 ms period.
  report.info("tick's CPU share on the device",
              fixed(100.0 * ticks.deviceSeconds() / kTicks / 0.010, 2) + " % of each 10 ms");
  row(report, "full-screen redraw (ScrBlt, every page, " + std::to_string(kRepeats) + " calls)", redraw);
  row(report, "full-screen fill (CgFillRect, " + std::to_string(kRepeats) + " calls)", filled);
  row(report,
      "selftest's busiest " + std::to_string(kPhase / sim::kPsPerMs) + " ms (instructions run, not skipped)",
      busy);
  report.info("arithmetic kernel on the board, flat / model",
              fixed(flatMips, 0) + " / " + fixed(modelMips, 0) + " MIPS (" +
                  fixed(100.0 * modelMips / flatMips, 1) + " %)");
  return true;
}

}  // namespace dorbo::bench
