// A board with a tiny hand-assembled image instead of the firmware: every
// exception vector loops on itself except IRQ, which jumps through
// VICVectAddr as the firmware's does; test code goes into RAM.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "board/Board.h"
#include "cpu/Cpu.h"

namespace dorbo::sim::testing {

namespace arm {
constexpr uint32_t kLoop = 0xEAFFFFFE;          // b .
constexpr uint32_t kIrqVector = 0xE51FFFF0;     // ldr pc, [pc, #-0xFF0]
constexpr uint32_t kNop = 0xE1A00000;           // mov r0, r0
constexpr uint32_t kLdrR1R0 = 0xE5901000;       // ldr r1, [r0]
constexpr uint32_t kStrR1R0 = 0xE5801000;       // str r1, [r0]
constexpr uint32_t kMovR1_1 = 0xE3A01001;       // mov r1, #1
constexpr uint32_t kMovR2_2 = 0xE3A02002;       // mov r2, #2
constexpr uint32_t kMovR3_3 = 0xE3A03003;       // mov r3, #3
constexpr uint32_t kMovR7R3 = 0xE1A07003;       // mov r7, r3
constexpr uint32_t kMovR8R2 = 0xE1A08002;       // mov r8, r2
constexpr uint32_t kAddR5_1 = 0xE2855001;       // add r5, r5, #1
constexpr uint32_t kAddR0R0R1 = 0xE0800001;     // add r0, r0, r1
constexpr uint32_t kBxLr = 0xE12FFF1E;          // bx lr
constexpr uint32_t kSubsPcLr4 = 0xE25EF004;     // subs pc, lr, #4
constexpr uint32_t kStrR0ToR9 = 0xE5890000;     // str r0, [r9]
constexpr uint32_t kMsrUserIrqOn = 0xE321F010;  // msr cpsr_c, #0x10
constexpr uint32_t kMsrSvcIrqOn = 0xE321F013;   // msr cpsr_c, #0x13
}  // namespace arm

constexpr uint32_t kCode = 0x40000100;
constexpr uint32_t kHandler = 0x40000800;
constexpr uint32_t kVicBase = 0xFFFFF000;
constexpr uint32_t kVicIntEnable = kVicBase + 0x010;
constexpr uint32_t kVicSoftInt = kVicBase + 0x018;
constexpr uint32_t kVicVectAddr = kVicBase + 0x030;
constexpr uint32_t kVicDefVectAddr = kVicBase + 0x034;

class BoardFixture : public ::testing::Test {
 public:
  static void words(std::vector<uint8_t>& out, std::initializer_list<uint32_t> ws) {
    for (uint32_t w : ws) {
      for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
  }

 protected:
  explicit BoardFixture(Board::Options options = {}) : board_(options) {
    std::vector<uint8_t> vectors;
    for (uint32_t v = 0; v < 8; ++v) words(vectors, {v == 6 ? arm::kIrqVector : arm::kLoop});
    board_.loadBytes(map::kBank0, vectors);
    board_.powerOn();
  }
  void code(uint32_t address, std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> bytes;
    words(bytes, ws);
    board_.loadBytes(address, bytes);
  }
  void start(uint32_t pc, Mode mode, bool irqMasked = false) {
    board_.setReg(Reg::CPSR, static_cast<uint32_t>(mode) | (irqMasked ? psr::kIrqMask : 0));
    board_.setReg(Reg::PC, pc);
  }
  // Every IRQ goes to kHandler through the default vector.
  void routeIrqsToHandler() { board_.write32(kVicDefVectAddr, kHandler); }

  Board board_;
};

}  // namespace dorbo::sim::testing
