/*
 * Counts what firmware work costs by running it on the emulated board and taking differences of
 * running totals. The tick and event measurements find their moment with a breakpoint on a
 * firmware symbol and take it off again before they return. The drawing measurement instead makes
 * the firmware's own functions run through countCall, with arguments laid out in scratch RAM. It
 * turns the timer's match actions off and leaves them off, so ticks and dispatches have to be
 * measured on that board beforehand.
 */
#include "Measure.h"

#include <vector>

#include "Handheld.h"
#include "board/Board.h"
#include "board/LcdController.h"
#include "cpu/Cpu.h"

namespace dorbo::bench {
namespace {

constexpr uint32_t kIrqMode = 0x12;
constexpr uint32_t kBlack = 48;
constexpr uint32_t kT0MCR = 0xE0004014;
constexpr uint32_t kScratch = 0x4000A000;  // RAM the firmware leaves to applications
constexpr sim::Time kCallLimit = sim::kPsPerSecond;
constexpr unsigned kWidth = 128, kHeight = 160;
constexpr uint32_t kAllPages = 0xFFFFF;
constexpr uint64_t kStepLimit = 100'000;  // a tick far longer than this is a hang

// A running total, so callers subtract an earlier reading to get the bytes of one piece of work.
uint64_t lcdBytes(sim::Board& board) {
  return board.lcdController().commandBytes() + board.lcdController().dataBytes();
}

bool need(sim::Board& board, const char* name, uint32_t& address, std::string* error) {
  const auto value = board.symbol(name);
  if (!value) {
    *error = std::string("the firmware has no symbol ") + name;
    return false;
  }
  address = *value;
  return true;
}

}  // namespace

bool measureTicks(sim::Board& board, unsigned ticks, int position, TickCost& out, std::string* error) {
  uint32_t handler;
  if (!need(board, "Timer0Service", handler, error)) return false;
  // Bit 0 of a function symbol marks Thumb code; the breakpoint needs the plain instruction
  // address.
  handler &= ~1u;
  if (position >= 0) board.press(static_cast<unsigned>(position));
  uint64_t total = 0, totalCycles = 0;
  out = {};
  board.addBreakpoint(handler);
  for (unsigned t = 0; t < ticks; ++t) {
    if (board.runFor(sim::kPsPerSecond) != sim::StopReason::Breakpoint) {
      *error = "the tick handler did not run within a second";
      break;
    }
    uint64_t count = 0;
    const uint64_t cyclesBefore = board.cpu().cycles();
    // Counts single steps from the handler's entry, including the one that leaves IRQ mode. The
    // step limit ends the loop if the mode never changes.
    while ((board.reg(sim::Reg::CPSR) & kModeMask) == kIrqMode && count < kStepLimit) {
      board.step();
      ++count;
    }
    total += count;
    totalCycles += board.cpu().cycles() - cyclesBefore;
    if (count > out.most) out.most = count;
    ++out.ticks;
  }
  board.removeBreakpoint(handler);
  if (position >= 0) board.release(static_cast<unsigned>(position));
  // Without a single tick there is nothing to divide by. After a later timeout the averages cover
  // the ticks seen so far, and the result is still false. Ticks of 300 and 500 instructions give
  // an average of 400 and a most of 500.
  if (out.ticks == 0) return false;
  out.average = static_cast<double>(total) / out.ticks;
  out.averageCycles = static_cast<double>(totalCycles) / out.ticks;
  return out.ticks == ticks;
}

bool measureDispatch(sim::Board& board, uint32_t event, uint32_t limitMs, RedrawCost& out,
                     std::string* error) {
  uint32_t dispatch;
  if (!need(board, "DispatchEvent", dispatch, error)) return false;
  dispatch &= ~1u;
  // A fixed deadline: dispatches of other events on the way do not extend the wait.
  const sim::Time until = board.now() + limitMs * sim::kPsPerMs;
  board.addBreakpoint(dispatch);
  bool found = false;
  while (!found && board.runUntil(until) == sim::StopReason::Breakpoint) {
    if (board.reg(sim::Reg::R0) == event) {
      found = true;
      break;
    }
    // Moves off the breakpoint's address before the run goes on to the next dispatch.
    board.step();
  }
  // Must go before the measured run: a nested DispatchEvent would otherwise stop it early and pass
  // for the return.
  board.removeBreakpoint(dispatch);
  if (!found) {
    *error =
        "event " + std::to_string(event) + " was not dispatched within " + std::to_string(limitMs) + " ms";
    return false;
  }
  // On entry LR still holds the return address, with bit 0 set for a Thumb caller.
  const uint32_t back = board.reg(sim::Reg::LR) & ~1u;
  const uint64_t instructions = board.instructionsExecuted(), bytes = lcdBytes(board);
  board.addBreakpoint(back);
  const bool returned = board.runFor(kCallLimit) == sim::StopReason::Breakpoint;
  board.removeBreakpoint(back);
  if (!returned) {
    *error = "DispatchEvent(" + std::to_string(event) + ") did not return";
    return false;
  }
  out.instructions = board.instructionsExecuted() - instructions;
  out.lcdBytes = lcdBytes(board) - bytes;
  return true;
}

bool countCall(sim::Board& board, uint32_t address, std::initializer_list<uint32_t> args,
               uint64_t& instructions, std::string* error) {
  const std::vector<uint32_t> list(args);
  const uint64_t before = board.instructionsExecuted();
  if (!board.call(address, list, kCallLimit)) {
    *error = "a call of " + board.describe(address) + " did not return";
    return false;
  }
  // Written only on success; after a failed call the caller's count is unchanged.
  instructions = board.instructionsExecuted() - before;
  return true;
}

bool measureDrawing(sim::Board& board, DrawCost& out, std::string* error) {
  // Symbol values as they are: bit 0 tells the call a Thumb function.
  uint32_t fill, pixel, text, blt, dirty;
  if (!need(board, "CgFillRect", fill, error) || !need(board, "CgPixel_at", pixel, error) ||
      !need(board, "CgStr_at", text, error) || !need(board, "ScrBlt", blt, error) ||
      !need(board, "DirtyPages", dirty, error))
    return false;
  board.write32(kT0MCR, 0);  // no more ticks: only the calls count
  const uint32_t rect = kScratch, line = kScratch + 16;
  // Four little-endian 16-bit values; 127 and 159 fit in the low bytes, so the high bytes are
  // zero.
  const uint8_t screen[8] = {0, 0, 0, 0, kWidth - 1, 0, kHeight - 1, 0};  // CgRect 0,0 - 127,159
  board.loadBytes(rect, screen);
  const std::string_view s = kTextLine;
  std::vector<uint8_t> bytes(s.begin(), s.end());
  // The text is passed by address alone, so it needs its terminating zero.
  bytes.push_back(0);
  board.loadBytes(line, bytes);

  if (!countCall(board, fill, {rect, kBlack}, out.fillRect, error)) return false;
  // Sums 128 * 160 = 20,480 separate calls, so the call overhead of each pixel is part of the
  // figure.
  out.pixelWrites = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint64_t n;
      if (!countCall(board, pixel, {x, y, kBlack}, n, error)) return false;
      out.pixelWrites += n;
    }
  if (!countCall(board, text, {4, 60, line, kBlack | kTextFont}, out.textLine, error)) return false;
  // Sets bits 0 to 19, so the cost of the blt does not depend on which pages the calls above
  // marked.
  board.write32(dirty, kAllPages);
  const uint64_t bytesBefore = lcdBytes(board);
  if (!countCall(board, blt, {}, out.fullScreenBlt, error)) return false;
  out.fullScreenBytes = lcdBytes(board) - bytesBefore;
  return true;
}

}  // namespace dorbo::bench
