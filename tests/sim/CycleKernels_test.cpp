// Virtual time under the cycle model against figures worked out by hand
// from the ARM7TDMI-S cycle table (S, N and I cycles) and the bank settings
// the firmware makes: BCFG0 = 0x10001000 (16-bit flash, WST1 0: a read takes
// WST1 + 3 = 3 cycles), BCFG1 = 0x00001445 (the 8-bit LCD controller: a
// write takes WST2 + 3 = 5 cycles after IDCY + 1 = 6 idle ones), on-chip RAM
// one cycle, a VPB register two pclk at the reset divider of 4.
// The instruction words are arm-none-eabi-as's for the source beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/MemoryMap.h"
#include "cpu/Arm.h"

namespace dorbo::sim {
namespace {

constexpr uint64_t kCrystal = 10'000'000;  // cclk until the PLL is connected
constexpr Time kCyclePs = kPsPerSecond / kCrystal;
constexpr uint32_t kEmc = 0xFFE00000;
constexpr uint32_t kFlashCode = map::kBank0 + 0x1000;
constexpr uint32_t kRamCode = map::kRam + 0x100;
constexpr uint32_t kRamData = map::kRam + 0x1000;
constexpr uint32_t kStack = map::kRam + 0x2000;
constexpr uint32_t kTimer0 = 0xE0004000;     // T0TC at +8: the timer stopped, it holds 0
constexpr uint32_t kFullWidth = 0x12345678;  // a multiplier with its top byte set: m = 4

// The hand figures' memory costs, in cycles.
constexpr uint64_t F = 6;               // an ARM fetch from bank 0: two 16-bit reads of 3
constexpr uint64_t T = 3;               // a Thumb fetch from bank 0: one read
constexpr uint64_t R = 1;               // a fetch or data access in on-chip RAM
constexpr uint64_t kLcdWrite = 6 + 5;   // idle IDCY + 1, then one write of WST2 + 3
constexpr uint64_t kVpbRead = 2 * 4;    // two pclk at cclk / 4
constexpr uint64_t kFlashWord = 2 * 3;  // a literal word from bank 0
constexpr uint64_t kIterations = 100;

struct Kernel {
  const char* name;
  bool thumb;
  uint32_t at;
  std::vector<uint32_t> arm;     // ARM words, or ...
  std::vector<uint16_t> halves;  // ... Thumb halfwords
  uint32_t end;                  // the offset of the `b .` after the loop: the run stops there
  uint32_t r3;                   // the data the kernel works on
  uint64_t hand;                 // its cycles, from the table
};

// Loops of 100: each figure is the set-up, 100 iterations with a taken
// closing branch (2S + 1N), less the last one's fall-through (1S).
std::vector<uint32_t> aluLoop() {
  return {0xE3A00064,   // mov r0, #100
          0xE0811000,   // 1: add r1, r1, r0
          0xE0222001,   // eor r2, r2, r1
          0xE2500001,   // subs r0, r0, #1
          0x1AFFFFFB,   // bne 1b
          0xEAFFFFFE};  // b .
}
constexpr uint64_t aluHand(uint64_t fetch) {
  return fetch + kIterations * (3 * fetch + 3 * fetch) - 2 * fetch;
}

const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> k = {
      {"ARM arithmetic from bank 0", false, kFlashCode, aluLoop(), {}, 0x14, kRamData, aluHand(F)},
      {"ARM arithmetic from RAM", false, kRamCode, aluLoop(), {}, 0x14, kRamData, aluHand(R)},
      {"ARM loads and stores from RAM",
       false,
       kRamCode,
       {0xE3A00064,   // mov r0, #100
        0xE5931000,   // 1: ldr r1, [r3]       1S + 1N + 1I
        0xE5831004,   // str r1, [r3, #4]      2N
        0xE5D32001,   // ldrb r2, [r3, #1]     1S + 1N + 1I
        0xE1C320B8,   // strh r2, [r3, #8]     2N
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFF9,   // bne 1b
        0xEAFFFFFE},  // b .
       {},
       0x1C,
       kRamData,
       R + kIterations * ((R + 2) + (R + 1) + (R + 2) + (R + 1) + R + 3 * R) - 2 * R},
      {"ARM loads and stores from bank 0, data in RAM",
       false,
       kFlashCode,
       {0xE3A00064, 0xE5931000, 0xE5831004, 0xE5D32001, 0xE1C320B8, 0xE2500001, 0x1AFFFFF9, 0xEAFFFFFE},
       {},
       0x1C,
       kRamData,
       F + kIterations * ((F + 2) + (F + 1) + (F + 2) + (F + 1) + F + 3 * F) - 2 * F},
      {"ARM LDM and STM from RAM",
       false,
       kRamCode,
       {0xE3A00064,   // mov r0, #100
        0xE89300F0,   // 1: ldm r3, {r4-r7}       4S + 1N + 1I: fetch, 4 transfers, 1I
        0xE88300F0,   // stm r3, {r4-r7}          3S + 2N: fetch, 4 transfers
        0xE92D4010,   // push {r4, lr}            fetch, 2 transfers
        0xE8BD4010,   // pop {r4, lr}             fetch, 2 transfers, 1I
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFF9,   // bne 1b
        0xEAFFFFFE},  // b .
       {},
       0x1C,
       kRamData,
       R + kIterations * ((R + 4 + 1) + (R + 4) + (R + 2) + (R + 2 + 1) + R + 3 * R) - 2 * R},
      {"ARM multiplies from RAM",
       false,
       kRamCode,
       {0xE3A00064,   // mov r0, #100
        0xE0020191,   // 1: mul r2, r1, r1        1S + mI
        0xE0232191,   // mla r3, r1, r1, r2       1S + (m + 1)I
        0xE0854191,   // umull r4, r5, r1, r1     1S + (m + 1)I
        0xE0E54191,   // smlal r4, r5, r1, r1     1S + (m + 2)I
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFF9,   // bne 1b
        0xEAFFFFFE},  // b .
       {},
       0x1C,
       kRamData,
       R + kIterations * ((R + 4) + (R + 5) + (R + 5) + (R + 6) + R + 3 * R) - 2 * R},
      {"ARM calls from bank 0",
       false,
       kFlashCode,
       {0xE3A00064,   // mov r0, #100
        0xEB000002,   // 1: bl sub                2S + 1N
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFFC,   // bne 1b
        0xEAFFFFFE,   // b .
        0xE12FFF1E},  // sub: bx lr               2S + 1N
       {},
       0x10,
       kRamData,
       F + kIterations * (3 * F + 3 * F + F + 3 * F) - 2 * F},
      {"ARM literal loads from bank 0",
       false,
       kFlashCode,
       {0xE3A00064,   // mov r0, #100
        0xE59F1008,   // 1: ldr r1, [pc, #8]      the word read from the flash
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFFC,   // bne 1b
        0xEAFFFFFE,   // b .
        0x12345678},  // .word
       {},
       0x10,
       kRamData,
       F + kIterations * ((F + kFlashWord + 1) + F + 3 * F) - 2 * F},
      {"an LCD write loop from bank 0",
       false,
       kFlashCode,
       {0xE3A00064,   // mov r0, #100
        0xE3A03481,   // mov r3, #0x81000000
        0xE5C31003,   // 1: strb r1, [r3, #3]     fetch, then the byte on bank 1
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFFC,   // bne 1b
        0xEAFFFFFE},  // b .
       {},
       0x14,
       0,
       2 * F + kIterations * ((F + kLcdWrite) + F + 3 * F) - 2 * F},
      {"a VPB register poll from bank 0",
       false,
       kFlashCode,
       {0xE3A00064,   // mov r0, #100
        0xE5931008,   // 1: ldr r1, [r3, #8]      fetch, the VPB read, 1I
        0xE2500001,   // subs r0, r0, #1
        0x1AFFFFFC,   // bne 1b
        0xEAFFFFFE},  // b .
       {},
       0x10,
       kTimer0,
       F + kIterations * ((F + kVpbRead + 1) + F + 3 * F) - 2 * F},
      {"Thumb arithmetic from bank 0",
       true,
       kFlashCode,
       {},
       {0x2064,   // movs r0, #100
        0x1809,   // 1: adds r1, r1, r0
        0x008A,   // lsls r2, r1, #2
        0x3801,   // subs r0, #1
        0xD1FB,   // bne 1b
        0xE7FE},  // b .
       0x0A,
       kRamData,
       T + kIterations * (3 * T + 3 * T) - 2 * T},
      {"Thumb arithmetic from RAM",
       true,
       kRamCode,
       {},
       {0x2064, 0x1809, 0x008A, 0x3801, 0xD1FB, 0xE7FE},
       0x0A,
       kRamData,
       R + kIterations * (3 * R + 3 * R) - 2 * R},
      {"Thumb calls from bank 0",
       true,
       kFlashCode,
       {},
       {0x2064,          // movs r0, #100
        0xF000, 0xF803,  // 1: bl tsub          1S, then 2S + 1N
        0x3801,          // subs r0, #1
        0xD1FB,          // bne 1b
        0xE7FE,          // b .
        0x4770},         // tsub: bx lr         2S + 1N
       0x0A,
       kRamData,
       T + kIterations * ((T + 3 * T) + 3 * T + T + 3 * T) - 2 * T},
      {"Thumb loads, stores, stack and multiply from bank 0",
       true,
       kFlashCode,
       {},
       {0x2064,   // movs r0, #100
        0x6859,   // 1: ldr r1, [r3, #4]      1S + 1N + 1I
        0x6099,   // str r1, [r3, #8]         2N
        0xB530,   // push {r4, r5, lr}        fetch, 3 transfers
        0xBC30,   // pop {r4, r5}             fetch, 2 transfers, 1I
        0xBC04,   // pop {r2}                 fetch, 1 transfer, 1I: r2 = lr, full width
        0x434A,   // muls r2, r1              1S + mI
        0x3801,   // subs r0, #1
        0xD1F7,   // bne 1b
        0xE7FE},  // b .
       0x12,
       kRamData,
       T + kIterations * ((T + 2) + (T + 1) + (T + 3) + (T + 2 + 1) + (T + 1 + 1) + (T + 4) + T + 3 * T) -
           2 * T},
  };
  return k;
}

struct Measured {
  uint64_t cycles;  // from the virtual time
  uint64_t counted;
  uint64_t instructions;
};

class CycleKernels : public ::testing::Test {
 protected:
  static Board::Options model(bool perInstruction = false) {
    return {.cycles = Board::Options::Cycles::Model, .perInstruction = perInstruction};
  }
  // A board with the firmware's bank settings and every vector looping on itself.
  static void prepare(Board& b) {
    std::vector<uint8_t> vectors;
    for (unsigned v = 0; v < 8; ++v) put(vectors, 0xEAFFFFFEu);
    b.loadBytes(map::kBank0, vectors);
    b.powerOn();
    b.write32(kEmc + 0, 0x10001000);
    b.write32(kEmc + 4, 0x00001445);
    b.write32(kEmc + 8, 0x10001000);
  }
  static void put(std::vector<uint8_t>& out, uint32_t w, unsigned bytes = 4) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  static void load(Board& b, const Kernel& k) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : k.arm) put(bytes, w);
    for (uint16_t h : k.halves) put(bytes, h, 2);
    ASSERT_TRUE(b.loadBytes(k.at, bytes));
    b.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::Supervisor) | psr::kIrqMask | psr::kFiqMask |
                            (k.thumb ? psr::kThumb : 0));
    b.setReg(Reg{1}, kFullWidth);
    b.setReg(Reg{3}, k.r3);
    b.setReg(Reg::SP, kStack);
    b.setReg(Reg::LR, kFullWidth);
    b.setReg(Reg::PC, k.at);
  }
  // Runs from the pc to `stop`.
  static Measured runTo(Board& b, uint32_t stop) {
    const Time t0 = b.now();
    const uint64_t c0 = b.cyclesExecuted(), i0 = b.instructionsExecuted();
    b.addBreakpoint(stop);
    EXPECT_EQ(b.runFor(100 * kPsPerMs), StopReason::Breakpoint);
    b.removeBreakpoint(stop);
    EXPECT_EQ(b.reg(Reg::PC), stop);
    const Time elapsed = b.now() - t0;
    EXPECT_EQ(elapsed % kCyclePs, 0u) << "time moves in whole cycles of the 10 MHz crystal";
    return {elapsed / kCyclePs, b.cyclesExecuted() - c0, b.instructionsExecuted() - i0};
  }
  static void expectNear(uint64_t emulated, uint64_t hand, const std::string& what) {
    const double off =
        (static_cast<double>(emulated) - static_cast<double>(hand)) / static_cast<double>(hand);
    EXPECT_LE(std::abs(off), 0.02) << what << ": " << emulated << " cycles emulated, " << hand << " by hand";
  }
};

TEST_F(CycleKernels, VirtualTimeIsTheHandFigureWithinTwoPercent) {
  for (const Kernel& k : kernels()) {
    for (bool perInstruction : {false, true}) {
      Board b(model(perInstruction));
      prepare(b);
      load(b, k);
      const Measured m = runTo(b, k.at + k.end);
      const std::string what = std::string(k.name) + (perInstruction ? " (per instruction)" : "");
      expectNear(m.cycles, k.hand, what);
      EXPECT_EQ(m.counted, m.cycles) << what;
      std::printf(
          "%-55s %s hand %6llu emulated %6llu (%+.2f %%), %llu instructions\n", k.name,
          perInstruction ? "per-insn" : "block   ", static_cast<unsigned long long>(k.hand),
          static_cast<unsigned long long>(m.cycles),
          100.0 * (static_cast<double>(m.cycles) - static_cast<double>(k.hand)) / static_cast<double>(k.hand),
          static_cast<unsigned long long>(m.instructions));
    }
  }
}

// Flat keeps one cycle an instruction whatever the code and the bus.
TEST_F(CycleKernels, FlatChargesEachInstructionItsCyclesWhateverItDoes) {
  for (unsigned cpi : {1u, 3u}) {
    for (const Kernel& k : kernels()) {
      Board b({.cycles = Board::Options::Cycles::Flat, .cyclesPerInstruction = cpi});
      prepare(b);
      load(b, k);
      const Measured m = runTo(b, k.at + k.end);
      EXPECT_EQ(m.cycles, m.instructions * cpi) << k.name;
    }
  }
}

// A BCFG write takes effect on code already translated: the same loop from
// bank 0, run once at the firmware's timing, then again after code in RAM
// has made a bank 0 read take WST1 4 + 3 = 7 cycles.
TEST_F(CycleKernels, ABankSettingTheCodeWritesTimesTheCodeAfterIt) {
  Board b(model());
  prepare(b);
  const Kernel& flash = kernels().front();
  // Everything loaded first: a load makes the CPU work every block out again.
  std::vector<uint8_t> slower;
  put(slower, 0xE5889000);  // str r9, [r8]         2N (the memory controller answers at once)
  put(slower, 0xE51FF004);  // ldr pc, [pc, #-4]    2S + 2N + 1I, the refill from bank 0
  put(slower, flash.at);    // .word
  ASSERT_TRUE(b.loadBytes(kRamCode, slower));
  load(b, flash);
  expectNear(runTo(b, flash.at + flash.end).cycles, aluHand(F), "at the firmware's timing");
  b.setReg(Reg{8}, kEmc);
  b.setReg(Reg{9}, 0x10001000 | (4u << 5));
  b.setReg(Reg::PC, kRamCode);
  constexpr uint64_t kSlowFetch = 2 * 7;
  const uint64_t hand = 2 * R + (R + R + 1 + 2 * kSlowFetch) + aluHand(kSlowFetch);
  expectNear(runTo(b, flash.at + flash.end).cycles, hand, "after the kernel's BCFG0 write");
  EXPECT_EQ(b.read32(kEmc), 0x10001080u);
}

// Idle skipping passes over a loop's cycles, not its instructions: a poll of
// a register that holds ends on the same instruction, at the same time, as
// when every iteration runs, and both are the hand figure's.
TEST_F(CycleKernels, IdleSkippingSkipsTheLoopsCycles) {
  const Kernel poll{"poll",
                    false,
                    kFlashCode,
                    {0xE5931008,   // 1: ldr r1, [r3, #8]    fetch, the VPB read, 1I
                     0xE3110001,   // tst r1, #1
                     0x0AFFFFFC},  // beq 1b
                    {},
                    0,
                    kTimer0,
                    0};
  constexpr uint64_t kIterationCycles = (F + kVpbRead + 1) + F + 3 * F;
  constexpr Time kRun = kPsPerMs;
  uint64_t instructions[2] = {};
  for (bool skip : {false, true}) {
    Board b({.cycles = Board::Options::Cycles::Model, .idleSkip = skip});
    prepare(b);
    load(b, poll);
    const Time t0 = b.now();
    const uint64_t i0 = b.instructionsExecuted();
    b.runFor(kRun);
    instructions[skip] = b.instructionsExecuted() - i0;
    const uint64_t iterations = (kRun / kCyclePs + kIterationCycles - 1) / kIterationCycles;
    expectNear(instructions[skip], 3 * iterations, skip ? "instructions, skipping" : "instructions, running");
    EXPECT_LT(b.now() - t0 - kRun, kIterationCycles * kCyclePs);
    if (skip) {
      EXPECT_GT(b.idleSkippedInstructions(), instructions[skip] / 2) << "the loop was skipped";
    }
  }
  EXPECT_EQ(instructions[0], instructions[1]);
}

}  // namespace
}  // namespace dorbo::sim
