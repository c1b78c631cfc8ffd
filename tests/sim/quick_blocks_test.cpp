// The block path's short cuts against the per-instruction path, on flash
// code (whose blocks' facts are kept, so that a block after a plain one
// starts quickly and loops of code that touches no memory are counted in
// sum): whatever changes between slices (observers, breakpoints, probes,
// the code, the bank timing) or inside them (a store that flash ignores,
// an access to the boot alias), and wherever a slice ends, every count,
// cycle, time, register and observed block is the one the per-instruction
// path gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/MemoryMap.h"
#include "cpu/Arm.h"
#include "cpu/RunObserver.h"

namespace dorbo::sim {
namespace {

constexpr uint32_t kFlash = map::kBank0 + 0x1000;
constexpr uint32_t kEmc = 0xFFE00000;      // BCFG0
constexpr uint64_t kCrystal = 10'000'000;  // the core's clock until the PLL is connected
constexpr uint32_t kArmNop = 0xE1A00000;
constexpr uint32_t kArmLoop = 0xEAFFFFFE;  // b .
constexpr uint16_t kThumbNop = 0x46C0;
constexpr uint32_t kAlways = 0xE, kNe = 0x1, kEq = 0x0;

// ARM B<cond> from `at` to `to`.
constexpr uint32_t armBranch(uint32_t at, uint32_t to, uint32_t cond = kAlways) {
  constexpr uint32_t kPrefetch = 8, kOffsetMask = 0xFFFFFF;
  return cond << 28 | 0x0A000000 | (((to - at - kPrefetch) >> 2) & kOffsetMask);
}
constexpr uint32_t armCall(uint32_t at, uint32_t to) {
  constexpr uint32_t kLink = 1u << 24;
  return armBranch(at, to) | kLink;
}
// Thumb B (cond kAlways) or B<cond> from `at` to `to`.
constexpr uint16_t thumbBranch(uint32_t at, uint32_t to, uint32_t cond = kAlways) {
  constexpr uint32_t kPrefetch = 4;
  const uint32_t offset = (to - at - kPrefetch) >> 1;
  if (cond == kAlways) return static_cast<uint16_t>(0xE000 | (offset & 0x7FF));
  return static_cast<uint16_t>(0xD000 | cond << 8 | (offset & 0xFF));
}

// Code as bytes at their offsets from kFlash.
struct Code {
  std::vector<uint8_t> bytes;
  Code& arm(uint32_t offset, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      put(offset, &w, 4);
      offset += 4;
    }
    return *this;
  }
  Code& thumb(uint32_t offset, std::initializer_list<uint16_t> halves) {
    for (uint16_t h : halves) {
      put(offset, &h, 2);
      offset += 2;
    }
    return *this;
  }
  void put(uint32_t offset, const void* from, size_t n) {
    if (bytes.size() < offset + n) bytes.resize(offset + n, 0);
    std::memcpy(bytes.data() + offset, from, n);
  }
};

// All a run's outcome shows, after each slice, and each run of a block
// that an observer saw: one line each.
using Log = std::vector<std::string>;

void note(Board& b, Log& log) {
  char line[200];
  std::snprintf(line, sizeof line,
                "%llu instructions, %llu cycles, %llu ps, pc 0x%08X cpsr 0x%08X r0-r4 %u %u %u %u %u",
                static_cast<unsigned long long>(b.instructionsExecuted()),
                static_cast<unsigned long long>(b.cyclesExecuted()), static_cast<unsigned long long>(b.now()),
                b.reg(Reg::PC), b.reg(Reg::CPSR), b.reg(0), b.reg(1), b.reg(2), b.reg(3), b.reg(4));
  log.emplace_back(line);
}

// Each run of a block as the observers see it.
struct BlockRecorder : RunObserver {
  Log* log;
  explicit BlockRecorder(Log* into) : log(into) {}
  void blockRuns(uint32_t address, uint32_t, bool, uint64_t executed, bool) override {
    log->push_back("block 0x" + std::to_string(address) + " after " + std::to_string(executed));
  }
};

class QuickBlocks : public ::testing::Test {
 protected:
  // A board with every vector looping on itself and `code` at kFlash, in
  // user mode (ARM or Thumb) with interrupts masked and r0-r4 clear.
  static std::unique_ptr<Board> boardWith(const Code& code, bool thumb, Board::Options options) {
    auto b = std::make_unique<Board>(options);
    std::vector<uint8_t> vectors;
    for (uint32_t v = 0; v < 8; ++v) {
      for (unsigned i = 0; i < 4; ++i) vectors.push_back(static_cast<uint8_t>(kArmLoop >> (8 * i)));
    }
    EXPECT_TRUE(b->loadBytes(map::kBank0, vectors));
    b->powerOn();
    EXPECT_TRUE(b->loadBytes(kFlash, code.bytes));
    b->setReg(Reg::CPSR,
              static_cast<uint32_t>(Mode::User) | psr::kIrqMask | psr::kFiqMask | (thumb ? psr::kThumb : 0));
    b->setReg(Reg::PC, kFlash);
    for (unsigned r = 0; r <= 4; ++r) b->setReg(Reg{r}, 0);
    return b;
  }
};

// Slices that end everywhere: at each instruction count of a sweep, then at
// each cycle of another (the cycle budgets of runFor), so that some end
// inside a block, some exactly at its end, some on a block counted in sum.
void sweep(Board& b, Log& log, uint64_t instructions, uint64_t cycleSteps) {
  const Time cycle = kPsPerSecond / kCrystal;
  for (uint64_t n = 1; n <= instructions; ++n) {
    b.runUntilInstruction(b.instructionsExecuted() + n);
    note(b, log);
  }
  for (uint64_t c = 1; c <= cycleSteps; ++c) {
    b.runFor(c * cycle);
    note(b, log);
  }
  // Long ones, mostly counted in sum.
  for (const Time t : {777 * kPsPerUs, 1234 * kPsPerUs + 3 * cycle}) {
    b.runFor(t);
    note(b, log);
  }
}

struct Case {
  const char* name;
  bool thumb;
  Code code;
  std::function<void(Board&, Log&)> drive;
};

// A loop whose head follows a conditional branch in memory (so a count in
// sum begins afresh there each round) and whose last block falls through
// into its exit, which the run must charge without the refill.
Code fallThroughLoop() {
  Code c;
  c.arm(0x00, {0xE3A000C8,                                    // mov r0, #200
               0xE3500000,                                    // cmp r0, #0
               armBranch(kFlash + 0x08, kFlash + 0x60, kEq),  // beq (never taken)
               0xE2822001,                                    // head: add r2, r2, #1
               armBranch(kFlash + 0x10, kFlash + 0x40)});     // b tail
  for (uint32_t o = 0x14; o < 0x40; o += 4) c.arm(o, {kArmNop});
  c.arm(0x40, {0xE2500001,                                    // tail: subs r0, r0, #1
               armBranch(kFlash + 0x44, kFlash + 0x0C, kNe),  // bne head
               0xE2833001,                                    // add r3, r3, #1
               armBranch(kFlash + 0x4C, kFlash)});            // b (all again)
  return c;
}

Code thumbFallThroughLoop() {
  Code c;
  c.thumb(0x00, {0x20C8,                                          // movs r0, #200
                 0x2800,                                          // cmp r0, #0
                 thumbBranch(kFlash + 0x04, kFlash + 0x60, kEq),  // beq (never taken)
                 0x3201,                                          // head: adds r2, #1
                 thumbBranch(kFlash + 0x08, kFlash + 0x40)});     // b tail
  for (uint32_t o = 0x0A; o < 0x40; o += 2) c.thumb(o, {kThumbNop});
  c.thumb(0x40, {0x3801,                                          // tail: subs r0, #1
                 thumbBranch(kFlash + 0x42, kFlash + 0x06, kNe),  // bne head
                 0x3301,                                          // adds r3, #1
                 thumbBranch(kFlash + 0x46, kFlash)});            // b (all again)
  return c;
}

// A loop whose blocks load (so the counted engine runs them, each after
// the first starting quickly), the last one falling through into the exit.
Code loadingLoop() {
  Code c;
  c.arm(0x00, {0xE3A00064,                                 // mov r0, #100
               0xE59F1038,                                 // head: ldr r1, =7
               0xE0822001,                                 // add r2, r2, r1
               armBranch(kFlash + 0x0C, kFlash + 0x20)});  // b tail
  for (uint32_t o = 0x10; o < 0x20; o += 4) c.arm(o, {kArmNop});
  c.arm(0x20, {0xE59F401C,                                    // tail: ldr r4, =7
               0xE2500001,                                    // subs r0, r0, #1
               armBranch(kFlash + 0x28, kFlash + 0x04, kNe),  // bne head
               0xE2833001,                                    // add r3, r3, #1
               0xE59F500C,                                    // ldr r5, =7
               armBranch(kFlash + 0x34, kFlash),              // b (all again)
               kArmNop, kArmNop, kArmNop, 7});
  return c;
}

// ARM code that enters a Thumb loop by BX and is returned to by BX; the
// loop calls a subroutine by a BL pair (one instruction to the count).
Code thumbCalls() {
  Code c;
  c.arm(0x00, {0xE28F7004,  // add r7, pc, #4: the way back, kFlash + 0x0C
               0xE28F1015,  // add r1, pc, #0x15: the Thumb loop, kFlash + 0x20
               0xE12FFF11,  // bx r1
               0xE2833001,  // back: add r3, r3, #1
               armBranch(kFlash + 0x10, kFlash)});
  c.thumb(0x20, {0x2064,  // movs r0, #100
                 0xF000,  // loop: bl sub
                 0xF80D,
                 0x3801,                                          // subs r0, #1
                 thumbBranch(kFlash + 0x28, kFlash + 0x22, kNe),  // bne loop
                 0x4738});                                        // bx r7
  c.thumb(0x40, {0x3201,                                          // sub: adds r2, #1
                 0x4770});                                        // bx lr
  return c;
}

// Two blocks that load through r0 and then r0 + 4, in a loop.
Code twoLoads() {
  Code c;
  c.arm(0x00, {0xE5901000,                                 // head: ldr r1, [r0]
               armBranch(kFlash + 0x04, kFlash + 0x10)});  // b next
  c.arm(0x10, {0xE5902004,                                 // next: ldr r2, [r0, #4]
               0xE2833001,                                 // add r3, r3, #1
               armBranch(kFlash + 0x18, kFlash)});         // b head
  return c;
}

// A loop of two blocks in flash that stores to flash (ignored) and reads
// the word back in the next block, which must see it as it was.
Code ignoredStoreLoop() {
  Code c;
  c.arm(0x00, {0xE59F4030,                                    // ldr r4, =kFlash + 0x38
               0xE3A00064,                                    // mov r0, #100
               0xE5841000,                                    // head: str r1, [r4]
               armBranch(kFlash + 0x0C, kFlash + 0x20)});     // b next
  c.arm(0x20, {0xE5942000,                                    // next: ldr r2, [r4]
               0xE0833002,                                    // add r3, r3, r2
               0xE2811001,                                    // add r1, r1, #1
               0xE2500001,                                    // subs r0, r0, #1
               armBranch(kFlash + 0x30, kFlash + 0x08, kNe),  // bne head
               armBranch(kFlash + 0x34, kFlash)});            // b (all again)
  c.arm(0x38, {kFlash + 0x38});  // .word: the literal is the stored-to word itself
  return c;
}

// Two blocks of arithmetic in a loop, run as a subroutine (r0 rounds), then
// the bank timing changed by the code itself, then the loop again, for ever
// between two BCFG0 values.
Code bankTimingLoops() {
  Code c;
  c.arm(0x00, {0xE59F5040,                                 // ldr r5, =BCFG0
               0xE59F6040,                                 // ldr r6, =slow
               0xE59F7040,                                 // ldr r7, =fast
               0xE3A00032,                                 // again: mov r0, #50
               armCall(kFlash + 0x10, kFlash + 0x54),      // bl loop
               0xE5856000,                                 // str r6, [r5]: slower flash
               0xE3A00032,                                 // mov r0, #50
               armCall(kFlash + 0x1C, kFlash + 0x54),      // bl loop
               0xE5857000,                                 // str r7, [r5]: faster again
               armBranch(kFlash + 0x24, kFlash + 0x0C)});  // b again
  c.arm(0x48, {kEmc, 0x10001000 | (4u << 5), 0x10001000});
  c.arm(0x54, {0xE0030292,                                    // loop: mul r3, r2, r2
               0xE2822001,                                    // add r2, r2, #1
               armBranch(kFlash + 0x5C, kFlash + 0x70)});     // b tail
  c.arm(0x70, {0xE2500001,                                    // tail: subs r0, r0, #1
               armBranch(kFlash + 0x74, kFlash + 0x54, kNe),  // bne loop
               0xE12FFF1E});                                  // bx lr
  return c;
}

TEST_F(QuickBlocks, EverySliceEndsWhereThePerInstructionPathEndsIt) {
  const auto plainSweep = [](Board& b, Log& log) { sweep(b, log, 40, 60); };
  // Observers that see blocks come and go between slices of a loop that ran
  // without them: each sees every block while it is there.
  const auto observersComeAndGo = [](Board& b, Log& log) {
    BlockRecorder recorder(&log);
    for (unsigned round = 0; round < 6; ++round) {
      if (round % 2) {
        b.addObserver(&recorder);
      } else if (round > 0) {
        b.removeObserver(&recorder);
      }
      sweep(b, log, 8, 8);
    }
  };
  // The code of both blocks of the loop changes between slices, each to an
  // instruction of other cycles (the blocks keep their sizes), and back.
  const auto codeChanges = [](Board& b, Log& log) {
    Code changed, back;
    changed.arm(0x0C, {0xE0040292});  // head: mul r4, r2, r2
    changed.arm(0x48, {0xE0030292});  // exit: mul r3, r2, r2
    back.arm(0x0C, {0xE2822001});     // add r2, r2, #1
    back.arm(0x48, {0xE2833001});     // add r3, r3, #1
    for (unsigned round = 0; round < 4; ++round) {
      sweep(b, log, 8, 8);
      const Code& code = round % 2 ? back : changed;
      EXPECT_TRUE(b.loadBytes(kFlash + 0x0C, std::span(code.bytes).subspan(0x0C, 4)));
      EXPECT_TRUE(b.loadBytes(kFlash + 0x48, std::span(code.bytes).subspan(0x48, 4)));
      b.runFor(kPsPerMs);  // the block it stopped at starts in full, the rest need not
      note(b, log);
    }
  };
  // Breakpoints and probes set and cleared between slices, and from inside
  // a probe, in blocks that ran plain before: each stops or is called where
  // and when the instruction it is on runs.
  const auto sitesComeAndGo = [](Board& b, Log& log) {
    const auto stopAt = [&](StopReason r) {
      log.push_back(r == StopReason::Breakpoint ? "breakpoint" : "time");
    };
    constexpr Time kPastTheExit = 15 * kPsPerMs;  // the inner loop's 200 rounds and more
    sweep(b, log, 4, 4);
    b.addBreakpoint(kFlash + 0x44);  // the tail's branch
    for (unsigned i = 0; i < 3; ++i) {
      stopAt(b.runFor(kPsPerMs));
      note(b, log);
    }
    b.removeBreakpoint(kFlash + 0x44);
    const Board::ProbeId atExit = b.addProbe(kFlash + 0x48, [&] { note(b, log); });
    stopAt(b.runFor(kPastTheExit));
    b.removeProbe(atExit);
    stopAt(b.runFor(kPastTheExit));
    note(b, log);
    // A probe at the head that, at its fifth call, stops the run at the exit
    // and goes.
    unsigned calls = 0;
    Board::ProbeId head = 0;
    head = b.addProbe(kFlash + 0x0C, [&] {
      if (++calls < 5) return;
      b.addBreakpoint(kFlash + 0x48);
      b.removeProbe(head);
    });
    for (unsigned i = 0; i < 2; ++i) {
      stopAt(b.runFor(kPastTheExit));
      note(b, log);
    }
    b.removeBreakpoint(kFlash + 0x48);
    stopAt(b.runFor(kPastTheExit));
    note(b, log);
  };
  // The loop loads from RAM, then (from its head) from the boot alias's last
  // word and the word after it, which is outside the alias: a data abort,
  // also when the block that makes it has run plain before.
  const auto intoTheAlias = [](Board& b, Log& log) {
    b.setReg(Reg{0}, map::kRam + 0x800);
    sweep(b, log, 4, 4);
    b.setReg(Reg{0}, map::kBootAlias + 0x3C);
    b.setReg(Reg::PC, kFlash);
    b.runFor(kPsPerMs);
    note(b, log);
  };
  const Case cases[] = {
      {"ARM loop whose last block falls through into its exit", false, fallThroughLoop(), plainSweep},
      {"Thumb loop whose last block falls through into its exit", true, thumbFallThroughLoop(), plainSweep},
      {"a loop that loads, its last block falling through into its exit", false, loadingLoop(), plainSweep},
      {"a Thumb loop of calls between BX from and to ARM", false, thumbCalls(), plainSweep},
      {"a store to flash read back in the next block", false, ignoredStoreLoop(), plainSweep},
      {"loops around a BCFG0 write of the code's own", false, bankTimingLoops(), plainSweep},
      {"loads from the boot alias's end after loads from RAM", false, twoLoads(), intoTheAlias},
      {"observers added and removed between slices", false, fallThroughLoop(), observersComeAndGo},
      {"breakpoints and probes set and cleared between slices and by a probe", false, fallThroughLoop(),
       sitesComeAndGo},
      {"the loop's code changed between slices", false, fallThroughLoop(), codeChanges},
  };

  // The reference runs every instruction; the block path runs with idle
  // skipping (which asks for every block start but in its back-offs) and
  // without (every block after a plain one may start quickly).
  const Board::Options reference{.idleSkip = false, .perInstruction = true};
  const Board::Options blockPaths[] = {{.idleSkip = true}, {.idleSkip = false}};
  for (const Case& c : cases) {
    Log expected;
    c.drive(*boardWith(c.code, c.thumb, reference), expected);
    for (const Board::Options& options : blockPaths) {
      Log log;
      c.drive(*boardWith(c.code, c.thumb, options), log);
      const std::string what = std::string(c.name) + (options.idleSkip ? ", idle skipping" : "");
      for (size_t i = 0; i < std::min(log.size(), expected.size()); ++i)
        ASSERT_EQ(log[i], expected[i]) << what << ", line " << i;
      EXPECT_EQ(log.size(), expected.size()) << what;
    }
  }
}

}  // namespace
}  // namespace dorbo::sim
