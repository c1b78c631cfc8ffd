/*
 * Checks instruction timing in two layers and then where they meet. The two tables feed single
 * instruction words to the ARM and Thumb cost functions and compare counts of fetches, data
 * accesses and internal cycles, which say nothing about memory speed. The last test programs a
 * memory controller's bank registers, checks how long fetches and accesses then take, and prices
 * one instruction's counts with a bank's fetch time.
 */
#include "cpu/CycleModel.h"

#include <gtest/gtest.h>

#include "chip/MemoryController.h"
#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

// One row serves both instruction sets, so the word is 32 bits wide and a Thumb halfword sits in
// its low half.
struct Case {
  uint32_t word;
  const char* text;  // as the assembler lists it
  // Order is fetches, data, internal. The S and N cycles of the listing are regrouped by purpose,
  // but the total stays the same: "ldr pc" is 2S + 2N + 1I = 5, stored as 3 fetches + 1 data + 1
  // internal.
  cycles::Cost cost;
};

// The instruction words as arm-none-eabi-as assembles them; the costs from the
// core's cycle table (S, N, I), with m = 4 for the multiplies.
constexpr Case kArmCases[] = {
    {0xE0810002, "add r0, r1, r2: 1S", {1, 0, 0}},
    {0xE0810312, "add r0, r1, r2, lsl r3: 1S + 1I", {1, 0, 1}},
    {0xE1A0F00E, "mov pc, lr: 2S + 1N", {3, 0, 0}},
    {0xE150000F, "cmp r0, pc: 1S (no write)", {1, 0, 0}},
    {0xE5910000, "ldr r0, [r1]: 1S + 1N + 1I", {1, 1, 1}},
    {0xE49DF004, "ldr pc, [sp], #4: 2S + 2N + 1I", {3, 1, 1}},
    {0xE5810004, "str r0, [r1, #4]: 2N", {1, 1, 0}},
    {0xE1D100B0, "ldrh r0, [r1]: 1S + 1N + 1I", {1, 1, 1}},
    {0xE5C10000, "strb r0, [r1]: 2N", {1, 1, 0}},
    {0xE8B0001E, "ldmia r0!, {r1-r4}: 4S + 1N + 1I", {1, 4, 1}},
    {0xE8BD8010, "ldmfd sp!, {r4, pc}: 3S + 2N + 1I", {3, 2, 1}},
    {0xE92D40F0, "stmfd sp!, {r4-r7, lr}: 4S + 2N", {1, 5, 0}},
    {0xE0000291, "mul: 1S + mI", {1, 0, 4}},
    {0xE0203291, "mla: 1S + (m + 1)I", {1, 0, 5}},
    {0xE0810392, "umull: 1S + (m + 1)I", {1, 0, 5}},
    {0xE0E10392, "smlal: 1S + (m + 2)I", {1, 0, 6}},
    {0xE1020091, "swp: 1S + 2N + 1I", {1, 2, 1}},
    {0xEAFFFFFE, "b: 2S + 1N", {3, 0, 0}},
    {0xEBFFFFFE, "bl: 2S + 1N", {3, 0, 0}},
    {0xE12FFF1E, "bx lr: 2S + 1N", {3, 0, 0}},
    {0xEF000000, "swi: 2S + 1N", {3, 0, 0}},
    {0xE10F0000, "mrs: 1S", {1, 0, 0}},
    {0xE121F000, "msr cpsr_c, r0: 1S", {1, 0, 0}},
    {0xE321F013, "msr cpsr_c, #0x13: 1S", {1, 0, 0}},
    {0x13A00001, "movne r0, #1: charged as executed", {1, 0, 0}},
    {0xEE010F10, "mcr: no coprocessor, the undefined trap 2S + 1N + 1I", {3, 0, 1}},
    {0xFA000000, "blx (ARMv5): undefined", {3, 0, 1}},
};

// The two halves of a Thumb bl are separate rows because each halfword is costed alone: 1 fetch
// for the prefix and 3 for the suffix. The cost function sees no flags, so beq has one fixed cost.
constexpr Case kThumbCases[] = {
    {0x1888, "adds r0, r1, r2: 1S", {1, 0, 0}},
    {0x0088, "lsls r0, r1, #2: 1S", {1, 0, 0}},
    {0x4088, "lsls r0, r1: 1S + 1I", {1, 0, 1}},
    {0x4348, "muls r0, r1: 1S + mI", {1, 0, 4}},
    {0x4487, "add pc, r0: 2S + 1N", {3, 0, 0}},
    {0x4680, "mov r8, r0: 1S", {1, 0, 0}},
    {0x45F8, "cmp r8, pc: 1S", {1, 0, 0}},
    {0x4770, "bx lr: 2S + 1N", {3, 0, 0}},
    {0x4801, "ldr r0, [pc, #4]: 1S + 1N + 1I", {1, 1, 1}},
    {0x5888, "ldr r0, [r1, r2]", {1, 1, 1}},
    {0x5088, "str r0, [r1, r2]: 2N", {1, 1, 0}},
    {0x5288, "strh r0, [r1, r2]", {1, 1, 0}},
    {0x5E88, "ldrsh r0, [r1, r2]", {1, 1, 1}},
    {0x6848, "ldr r0, [r1, #4]", {1, 1, 1}},
    {0x7048, "strb r0, [r1, #1]", {1, 1, 0}},
    {0x8848, "ldrh r0, [r1, #2]", {1, 1, 1}},
    {0x8048, "strh r0, [r1, #2]", {1, 1, 0}},
    {0x9801, "ldr r0, [sp, #4]", {1, 1, 1}},
    {0x9001, "str r0, [sp, #4]", {1, 1, 0}},
    {0xB5F0, "push {r4-r7, lr}: 4S + 2N", {1, 5, 0}},
    {0xBD10, "pop {r4, pc}: 3S + 2N + 1I", {3, 2, 1}},
    {0xBC03, "pop {r0, r1}: 2S + 1N + 1I", {1, 2, 1}},
    {0xC80E, "ldmia r0!, {r1-r3}", {1, 3, 1}},
    {0xC006, "stmia r0!, {r1, r2}", {1, 2, 0}},
    {0xD0FE, "beq: charged as taken, 2S + 1N", {3, 0, 0}},
    {0xE7FE, "b: 2S + 1N", {3, 0, 0}},
    {0xDF01, "swi: 2S + 1N", {3, 0, 0}},
    {0xF7FF, "bl prefix: 1S", {1, 0, 0}},
    {0xFFFE, "bl suffix: 2S + 1N", {3, 0, 0}},
    {0xE800, "blx suffix (ARMv5): undefined", {3, 0, 1}},
    {0xB002, "add sp, #8", {1, 0, 0}},
    {0xA802, "add r0, sp, #8", {1, 0, 0}},
};

// EXPECT rather than ASSERT lets one run report every wrong field of every row; the text is what
// tells the rows apart in the output.
void expectCost(const Case& c, const cycles::Cost& got) {
  EXPECT_EQ(got.fetches, c.cost.fetches) << c.text;
  EXPECT_EQ(got.data, c.cost.data) << c.text;
  EXPECT_EQ(got.internal, c.cost.internal) << c.text;
}

TEST(CycleModel, ArmInstructionsCostWhatTheCoreTableSays) {
  for (const Case& c : kArmCases) expectCost(c, cycles::arm(c.word));
}

TEST(CycleModel, ThumbInstructionsCostWhatTheCoreTableSays) {
  // The cast loses nothing as long as each row of the Thumb table fits in 16 bits.
  for (const Case& c : kThumbCases) expectCost(c, cycles::thumb(static_cast<uint16_t>(c.word)));
}

TEST(CycleModel, BankTimingFollowsTheConfiguration) {
  Clock clock;
  Trace trace{clock};
  MemoryController emc{trace};
  // Both banks must be set up before the expectations below. With WST1 0 a read takes 0 + 3 = 3
  // cycles.
  emc.write(MemoryController::kBcfg0, 0x10001000, 4);  // the firmware's flash: 16 bit, WST1 0, WST2 2
  emc.write(MemoryController::kBcfg0 + 4, 0x00001445,
            4);  // its LCD controller: 8 bit, WST1 2, WST2 2, IDCY 5
  EXPECT_EQ(emc.readCycles(0), 3u);
  EXPECT_EQ(emc.fetchCycles(0, 4), 6u) << "an ARM instruction is two 16-bit reads";
  EXPECT_EQ(emc.fetchCycles(0, 2), 3u) << "a Thumb instruction is one";
  EXPECT_EQ(emc.accessCycles(1, 1, true), 6u + 5u) << "idle IDCY + 1, then one write of WST2 + 3";
  // The idle time is charged once for the whole access, not for each 8-bit read: 6 + 4 * (2 + 3) =
  // 26.
  EXPECT_EQ(emc.accessCycles(1, 4, false), 6u + 4 * 5u) << "a word from an 8-bit bank is four reads";
  // Only the fetch count is multiplied by the bank's fetch time; the data access and the internal
  // cycle add 1 each, so the sum is 1 * 6 + 1 + 1 = 8.
  EXPECT_EQ(cycles::of(cycles::arm(0xE5910000), emc.fetchCycles(0, 4)), 6u + 1 + 1)
      << "ldr from flash: fetch, RAM access, internal";
  // Reset comes last because it drops the bank settings that the expectations above rely on. The
  // same fetch goes from 6 cycles to 2 * 34 = 68.
  emc.reset();
  EXPECT_EQ(emc.fetchCycles(0, 4), 2 * (31u + 3)) << "reset: the slowest timing";
}

}  // namespace
}  // namespace dorbo::sim
