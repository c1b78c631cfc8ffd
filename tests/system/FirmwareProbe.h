// Helpers of the start-up, tick, event and service tests: boot to the main
// loop, put a few instructions into RAM that the firmware never uses, enter
// them in user mode, stop at breakpoints and read the restart record.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "Firmware.h"
#include "board/Board.h"

namespace probe {

using dorbo::sim::Board;
using dorbo::sim::Reg;
using dorbo::sim::StopReason;
using dorbo::sim::Time;

constexpr Time Ms = dorbo::sim::kPsPerMs;

// RAM below the variable section, zero after a cold start and never touched
// by the firmware: room for test code.
constexpr uint32_t CodeArea = 0x40008000;
constexpr uint32_t DataArea = 0x40009000;
// No memory or peripheral answers here: any access aborts.
constexpr uint32_t Reserved = 0x50000000;

constexpr uint32_t ModeUser = 0x10, ModeIrq = 0x12, ModeSupervisor = 0x13, ModeMask = 0x1F;
constexpr uint32_t TBit = 0x20, IBit = 0x80;

// Instruction words.
constexpr uint16_t thumbSvc(uint8_t n) { return static_cast<uint16_t>(0xDF00 | n); }
constexpr uint16_t ThumbSpin = 0xE7FE;       // b .
constexpr uint16_t ThumbUndefined = 0xDE00;  // undefined in every Thumb version
constexpr uint32_t armSwi(uint32_t n) { return 0xEF000000 | (n & 0x00FFFFFF); }
constexpr uint32_t ArmSpin = 0xEAFFFFFE;          // b .
constexpr uint32_t ArmUndefined = 0xE7F000F0;     // permanently undefined space
constexpr uint32_t ArmLoadR0FromR1 = 0xE5910000;  // ldr r0, [r1]

// Stacks and restart causes as the firmware lays them out.
constexpr uint32_t Undef_Stack = 0x4000EBF0, Abort_Stack = 0x4000EBC0, IRQ_Stack = 0x4000EBAC,
                   Supvi_Stack = 0x4000EB2C, User_Stack = 0x4000EA2C;
constexpr uint32_t ErrAddr = 0x4000EBF4, Errors = 0x4000EBF8;
constexpr uint32_t istWarmstart = 0x01, istRaise = 0x02, istPrefetchErr = 0x04, istUndefErr = 0x08,
                   istWrongSwi = 0x10, istDabtErr = 0x20, istAbortMe = 0x80000000;

constexpr const char* BannerLine = "\r\nDorbo Base 0.02 (GCC)\r\n";

inline uint32_t code(uint32_t thumbOrArmSymbol) { return thumbOrArmSymbol & ~1u; }

// Runs until the pc reaches `address` (an instruction that is about to run).
inline bool runTo(Board& board, uint32_t address, Time limit) {
  board.addBreakpoint(address);
  const StopReason why = board.runFor(limit);
  board.removeBreakpoint(address);
  if (why == StopReason::Halted) ADD_FAILURE() << "the board halted: " << board.haltReason();
  return why == StopReason::Breakpoint && board.reg(Reg::PC) == address;
}

// Moves off a breakpoint so that the next run does not stop on it at once.
inline void stepOver(Board& board) { board.step(); }

// Called on every pass of the main loop and from nowhere else in the firmware.
constexpr const char* kMainLoopCall = "Event_avail";

// A cold start run up to the first pass of the main loop (the main menu is open).
inline std::unique_ptr<Board> bootToMainLoop() {
  auto board = dorbo::testing::bootBoard();
  const uint32_t mainLoop = code(dorbo::testing::sym(*board, kMainLoopCall));
  EXPECT_TRUE(runTo(*board, mainLoop, 5000 * Ms)) << "the main loop was not reached";
  board->takeSerialOutput();
  return board;
}

inline void placeArm(Board& board, uint32_t at, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    board.write32(at, w);
    at += 4;
  }
}

inline void placeThumb(Board& board, uint32_t at, std::initializer_list<uint16_t> halves) {
  for (uint16_t h : halves) {
    board.write8(at, static_cast<uint8_t>(h));
    board.write8(at + 1, static_cast<uint8_t>(h >> 8));
    at += 2;
  }
}

inline void write16(Board& board, uint32_t at, uint16_t v) {
  board.write8(at, static_cast<uint8_t>(v));
  board.write8(at + 1, static_cast<uint8_t>(v >> 8));
}

// Continues the processor at `pc` in user mode with IRQ and FIQ enabled, as
// an application would run.
inline void enterUser(Board& board, uint32_t pc, bool thumb, uint32_t flags = 0) {
  board.setReg(Reg::CPSR, ModeUser | (thumb ? TBit : 0) | flags);
  board.setReg(Reg::PC, pc);
}

// Runs until the next start has sent its banner and restart report, and
// returns what the start sent from the banner to the end of the report line
// (what the UART still held from before the restart goes out first).
inline std::string nextStartReport(Board& board, Time limit = 1000 * Ms) {
  board.takeSerialOutput();
  std::string out;
  auto complete = [&] {
    out += board.takeSerialOutput();
    const size_t at = out.find("Restart bei ");
    return at != std::string::npos && out.find("\r\n", at) != std::string::npos;
  };
  board.runUntil(complete, limit);
  const size_t at = out.find("Restart bei ");
  if (at == std::string::npos) return out;
  const size_t banner = out.rfind(BannerLine, at);
  const size_t from = banner == std::string::npos ? 0 : banner;
  return out.substr(from, out.find("\r\n", at) + 2 - from);
}

inline std::string expectedStart(uint32_t errAddr, const std::string& causes) {
  char address[9];
  std::snprintf(address, sizeof address, "%08X", errAddr);
  return std::string(BannerLine) + "Restart bei " + address + " wegen " + causes + "\r\n";
}

}  // namespace probe
