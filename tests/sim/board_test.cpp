// The board around the CPU: time made of instructions at the core clock,
// interrupts taken at the right instruction, calls into code, injected
// interrupts, the stack guard, and idle skipping that changes no result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "BoardFixture.h"
#include "ElfBuilder.h"
#include "chip/Timer.h"
#include "chip/Uart.h"
#include "chip/Vic.h"
#include "cpu/IdleSkip.h"

namespace dorbo::sim::testing {
namespace {

constexpr uint64_t kCrystal = 10'000'000;  // the core runs from it until the PLL is connected

class BoardTime : public BoardFixture {};

TEST_F(BoardTime, EachInstructionCostsItsCyclesAtTheCoreClock) {
  for (unsigned cpi : {1u, 3u}) {
    Board board(Board::Options{.cycles = Board::Options::Cycles::Flat, .cyclesPerInstruction = cpi});
    board.loadBytes(kCode, std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xEA});  // b .
    board.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::Supervisor) | psr::kIrqMask | psr::kFiqMask);
    board.setReg(Reg::PC, kCode);
    const uint64_t before = board.instructionsExecuted();
    board.runFor(kPsPerMs);
    // The run ends with the first instruction that reaches the time.
    const uint64_t cycles = kCrystal / 1000;
    const uint64_t instructions = (cycles + cpi - 1) / cpi;
    EXPECT_EQ(board.instructionsExecuted() - before, instructions) << "cpi " << cpi;
    EXPECT_EQ(board.now(), timeOfCycle(instructions * cpi, kCrystal));
  }
}

class BoardInterrupts : public BoardFixture {};

TEST_F(BoardInterrupts, InjectedInterruptComesJustBeforeTheChosenInstruction) {
  // Main: r1 = 1, r2 = 2, r3 = 3; the handler notes r2 and r3 and counts.
  code(kCode, {arm::kMovR1_1, arm::kMovR2_2, arm::kMovR3_3, arm::kLoop});
  code(kHandler, {arm::kMovR7R3, arm::kMovR8R2, arm::kAddR5_1, arm::kStrR0ToR9, arm::kSubsPcLr4});
  routeIrqsToHandler();
  board_.write32(kVicIntEnable, 1u << 4);
  start(kCode, Mode::User);
  for (unsigned r : {2u, 3u, 5u, 7u, 8u}) board_.setReg(Reg{r}, 0);
  board_.setReg(Reg{9}, kVicVectAddr);
  board_.injectInterruptBefore(kCode + 8, 4);
  board_.runFor(100 * kPsPerUs);
  EXPECT_EQ(board_.reg(5), 1u);                         // once
  EXPECT_EQ(board_.reg(8), 2u);                         // after the instruction before
  EXPECT_EQ(board_.reg(7), 0u);                         // before the chosen one
  EXPECT_EQ(board_.reg(3), 3u);                         // which ran after the return
  EXPECT_EQ(board_.vic().rawStatus() & (1u << 4), 0u);  // the raise was withdrawn
}

TEST_F(BoardInterrupts, PendingInterruptIsTakenRightAfterTheUnmaskingInstruction) {
  code(kCode, {arm::kMovR1_1, arm::kMsrSvcIrqOn, arm::kMovR2_2, arm::kLoop});
  code(kHandler, {arm::kMovR8R2, arm::kAddR5_1, arm::kLoop});
  routeIrqsToHandler();
  board_.write32(kVicIntEnable, 1u << 1);
  board_.write32(kVicSoftInt, 1u << 1);
  start(kCode, Mode::Supervisor, true);
  for (unsigned r : {2u, 5u, 8u}) board_.setReg(Reg{r}, 0);
  board_.runFor(100 * kPsPerUs);
  EXPECT_EQ(board_.reg(5), 1u);
  EXPECT_EQ(board_.reg(8), 0u);
  EXPECT_EQ(board_.reg(Reg::LR), kCode + 8 + 4);
}

class BoardCall : public BoardFixture {};

TEST_F(BoardCall, ReturnsR0AndR1AndRestoresTheContext) {
  code(kHandler, {arm::kAddR0R0R1, arm::kBxLr});
  // Thumb: adds r0, r0, r1 ; movs r1, #7 ; bx lr
  board_.loadBytes(kHandler + 0x40, std::vector<uint8_t>{0x40, 0x18, 0x07, 0x21, 0x70, 0x47});
  code(kCode, {arm::kLoop});
  start(kCode, Mode::Supervisor, true);
  board_.setReg(Reg::SP, 0x40008000);
  const uint32_t cpsr = board_.reg(Reg::CPSR);
  const uint32_t args[] = {40, 2};
  EXPECT_EQ(board_.call(kHandler, args, kPsPerMs).value_or(0) & 0xFFFFFFFF, 42u);
  EXPECT_EQ(board_.call(kHandler + 0x41, args, kPsPerMs), std::optional<uint64_t>((7ull << 32) | 42));
  EXPECT_EQ(board_.reg(Reg::PC), kCode);
  EXPECT_EQ(board_.reg(Reg::CPSR), cpsr);
  EXPECT_EQ(board_.reg(Reg::SP), 0x40008000u);
  // A function that never returns gives nullopt at the limit.
  code(kHandler + 0x80, {arm::kLoop});
  EXPECT_FALSE(board_.call(kHandler + 0x80, args, kPsPerMs));
  EXPECT_EQ(board_.reg(Reg::PC), kCode);
}

// Every observer added hears every event of the run, whoever else listens,
// until it is removed; a call's own return is no exception to them.
class BoardObservers : public BoardFixture {};

TEST_F(BoardObservers, EachHearsEveryEventUntilRemoved) {
  struct Recorder : RunObserver {
    uint64_t blocks = 0, slices = 0, changes = 0, overruns = 0;
    std::vector<Exception> exceptions;
    std::string serial;
    void blockRuns(uint32_t, uint32_t, bool, uint64_t, bool) override { ++blocks; }
    void exceptionEntered(Exception e, uint32_t, uint64_t) override { exceptions.push_back(e); }
    void sliceStart() override { ++slices; }
    void changedFromOutside() override { ++changes; }
    void serialOverrun() override { ++overruns; }
    void serialOutput(uint8_t byte) override { serial += static_cast<char>(byte); }
  };
  Recorder first, second;
  board_.addObserver(&first);
  board_.addObserver(&second);
  // UART0 at its fastest rate, 8N1 with FIFOs; two characters out, twenty in
  // that nothing reads.
  const uint32_t uart = windowOf(Part::Uart0).base;
  constexpr uint32_t kLcr8N1 = 0x03;
  board_.write8(uart + Uart::kLcr, Uart::kLcrDlab | kLcr8N1);
  board_.write8(uart + Uart::kFdr, Uart::kFdrReset);
  board_.write8(uart + Uart::kRbrThrDll, 1);
  board_.write8(uart + Uart::kIerDlm, 0);
  board_.write8(uart + Uart::kIirFcr, Uart::kFcrEnable);
  board_.write8(uart + Uart::kLcr, kLcr8N1);
  board_.write8(uart + Uart::kRbrThrDll, 'o');
  board_.write8(uart + Uart::kRbrThrDll, 'k');
  board_.sendSerial(std::string(20, 'x'));
  constexpr uint32_t kSwi = 0xEF000000;
  code(kCode, {arm::kNop, kSwi});
  start(kCode, Mode::User);
  board_.runFor(5 * kPsPerMs);  // twenty characters take 1.3 ms at a 2.5 MHz pclk
  code(kHandler, {arm::kBxLr});
  EXPECT_TRUE(board_.call(kHandler, {}, kPsPerMs));
  for (const Recorder* r : {&first, &second}) {
    EXPECT_GT(r->blocks, 0u);
    EXPECT_GT(r->slices, 0u);
    EXPECT_GT(r->changes, 0u);
    EXPECT_EQ(r->overruns, 20u - Uart::kFifoSize);
    EXPECT_EQ(r->serial, "ok");
    EXPECT_EQ(r->exceptions, std::vector<Exception>{Exception::SoftwareInterrupt});
  }
  board_.removeObserver(&first);
  const uint64_t changes = first.changes, slices = first.slices;
  board_.press(0);
  board_.runFor(kPsPerMs);
  EXPECT_EQ(first.changes, changes);
  EXPECT_EQ(first.slices, slices);
  EXPECT_GT(second.changes, changes);
  EXPECT_GT(second.slices, slices);
}

TEST(BoardStackGuard, ReportsTheInstructionThatLeavesTheStack) {
  const uint32_t top = 0x40001000, bottom = 0x40000F00;
  std::vector<uint8_t> program;
  BoardFixture::words(program,
                      {
                          0xE3A0D101,  // mov sp, #0x40000000
                          0xE28DDA01,  // add sp, sp, #0x1000: at the top
                          0xE28DDA01,  // add sp, sp, #0x1000: another stack's top, set but not overflowed
                          0xE24DDA01,  // sub sp, sp, #0x1000: back at the top
                          0xE24DD040,  // sub sp, sp, #0x40
                          0xE24DDC01,  // sub sp, sp, #0x100: below the bottom
                          0xEAFFFFFE,  // b .
                      });
  ElfBuilder elf;
  elf.segment(map::kBank0,
              {0xFE, 0xFF, 0xFF, 0xEA});  // the reset vector: a firmware starts at the bank's start
  elf.segment(map::kBank0 + 0x100, program);
  // Stacks of the other modes somewhere else; the supervisor's is tested.
  const char* names[] = {"Undef_Stack", "Abort_Stack", "FIQ_Stack", "IRQ_Stack"};
  uint32_t at = 0x40002000;
  for (const char* n : names) {
    elf.symbol(n, at);
    at -= 0x10;
  }
  elf.symbol("Supvi_Stack", top).symbol("User_Stack", bottom).symbol("EndOfRam", bottom - 0x100);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("dorbo-guard-" + std::to_string(::getpid()) + ".elf"))
          .string();
  elf.write(path);
  Board board(Board::Options{.checkStacks = true});
  std::string error;
  ASSERT_TRUE(board.loadFirmware(path, &error)) << error;
  std::filesystem::remove(path);
  board.powerOn();
  board.setReg(Reg::PC, map::kBank0 + 0x100);
  EXPECT_EQ(board.runFor(kPsPerMs), StopReason::Halted);
  ASSERT_TRUE(board.stackFault());
  EXPECT_EQ(board.stackFault()->mode, static_cast<uint32_t>(Mode::Supervisor));
  EXPECT_EQ(board.stackFault()->pc, map::kBank0 + 0x114);
  EXPECT_EQ(board.stackFault()->sp, top - 0x140);
  EXPECT_NE(board.haltReason().find("supervisor"), std::string::npos) << board.haltReason();
}

// A program that polls: it waits on timer 0 until TC reaches 5 (the timer
// counts every 1000 pclk cycles), then stores a mark, then spins on the
// UART's line status for ever.
std::vector<uint8_t> pollingProgram() {
  std::vector<uint8_t> bytes;
  BoardFixture::words(bytes, {
                                 0xE59F0024,  // ldr r0, =T0TC
                                 0xE5901000,  // wait: ldr r1, [r0]
                                 0xE3510005,  // cmp r1, #5
                                 0x3AFFFFFC,  // blo wait
                                 0xE59F2018,  // ldr r2, =mark
                                 0xE5821000,  // str r1, [r2]
                                 0xE59F3014,  // ldr r3, =U0LSR
                                 0xE5934000,  // spin: ldr r4, [r3]
                                 0xE3140001,  // tst r4, #1
                                 0x0AFFFFFC,  // beq spin
                                 0xEAFFFFFE,  // b .
                                 0xE0004008,  // T0TC
                                 0x40000400,  // mark
                                 0xE000C014,  // U0LSR
                             });
  return bytes;
}

struct PollResult {
  uint64_t instructions, skipped;
  uint32_t mark, tc;
  std::vector<uint32_t> pcs;  // at each step of the run
  Time now;
  bool operator==(const PollResult& o) const {
    return instructions == o.instructions && mark == o.mark && tc == o.tc && pcs == o.pcs && now == o.now;
  }
};

PollResult runPolling(bool idleSkip) {
  Board board(Board::Options{.idleSkip = idleSkip});
  board.loadBytes(kCode, pollingProgram());
  board.write32(0xE000400C, 999);  // T0PR
  board.write32(0xE0004004, 1);    // T0TCR: count
  board.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::User));
  board.setReg(Reg::PC, kCode);
  std::vector<uint32_t> pcs;
  for (unsigned step = 0; step < 30; ++step) {
    board.runFor(100 * kPsPerUs + step * kPsPerUs / 7);
    pcs.push_back(board.reg(Reg::PC));
  }
  return {board.instructionsExecuted(),
          board.idleSkippedInstructions(),
          board.read32(0x40000400),
          board.read32(0xE0004008),
          pcs,
          board.now()};
}

TEST(BoardIdleSkip, SkipsPollingLoopsWithoutChangingAnyResult) {
  const PollResult plain = runPolling(false), skipping = runPolling(true);
  EXPECT_EQ(plain, skipping);
  EXPECT_EQ(plain.mark, 5u);  // the wait ended exactly when TC became 5
  EXPECT_EQ(plain.skipped, 0u);
  EXPECT_GT(skipping.skipped, skipping.instructions * 9 / 10);
  EXPECT_EQ(runPolling(true), skipping);  // and runs repeat exactly
}

// Breakpoints and watchpoints leave idle skipping on: a loop that holds no
// breakpoint and touches no watched word is skipped, and wherever the run
// stops, it stops at the same instruction as without skipping.
struct WatchedPolling {
  const char* name;
  std::vector<uint8_t> program;
  std::optional<uint32_t> breakpoint;
  std::optional<uint32_t> watch;  // a word read or written
  bool mostlySkipped;             // the idle loops are skipped nearly whole
};

struct WatchedResult {
  std::vector<std::pair<uint64_t, uint32_t>> stops;  // instructions and pc after each run
  uint64_t skipped;
};

WatchedResult runWatchedPolling(const WatchedPolling& w, bool idleSkip) {
  Board board(Board::Options{.idleSkip = idleSkip});
  board.loadBytes(kCode, w.program);
  board.write32(0xE000400C, 999);  // T0PR
  board.write32(0xE0004004, 1);    // T0TCR: count
  board.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::User));
  board.setReg(Reg::PC, kCode);
  if (w.breakpoint) board.addBreakpoint(*w.breakpoint);
  if (w.watch) board.addWatchpoint(*w.watch, sizeof(uint32_t), Access::Any);
  WatchedResult result;
  for (unsigned step = 0; step < 30; ++step) {
    board.runFor(100 * kPsPerUs + step * kPsPerUs / 7);
    result.stops.emplace_back(board.instructionsExecuted(), board.reg(Reg::PC));
  }
  result.skipped = board.idleSkippedInstructions();
  return result;
}

TEST(BoardIdleSkip, StaysOnWithBreakpointsAndWatchpointsAndStopsWhereTheyStop) {
  const std::vector<uint8_t> polling = pollingProgram();
  // A loop whose two blocks lie on both sides of code it never runs.
  std::vector<uint8_t> around;
  BoardFixture::words(around, {
                                  0xEA000002,  // loop: b over
                                  0xE1A00000,  // nop, never run
                                  0xE1A00000, 0xE1A00000,
                                  0xEAFFFFFA,  // over: b loop
                              });
  const WatchedPolling cases[] = {
      {"a breakpoint the program never reaches", polling, kCode + 0x28, std::nullopt, true},
      {"a breakpoint in the timer wait", polling, kCode + 0x08, std::nullopt, false},
      {"a breakpoint in the line-status spin", polling, kCode + 0x20, std::nullopt, false},
      {"a breakpoint at the spin's head", polling, kCode + 0x1C, std::nullopt, false},
      {"a breakpoint between a loop's blocks, never run", around, kCode + 0x08, std::nullopt, true},
      {"a watchpoint on the mark, written once", polling, std::nullopt, 0x40000400, true},
      {"a watchpoint on a word no loop touches", polling, std::nullopt, 0x40000800, true},
  };
  for (const WatchedPolling& w : cases) {
    const WatchedResult plain = runWatchedPolling(w, false), skipping = runWatchedPolling(w, true);
    EXPECT_EQ(skipping.stops, plain.stops) << w.name;
    if (w.mostlySkipped) {
      EXPECT_GT(skipping.skipped, skipping.stops.back().first * 9 / 10) << w.name;
    }
  }
}

void loadWords(Board& board, uint32_t at, std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> bytes;
  BoardFixture::words(bytes, ws);
  board.loadBytes(at, bytes);
}

// A loop head whose probe register keeps moving is left alone for a while
// (IdleSkip's back-off); once the loop settles into spinning it must still be
// skipped, and soon: within the longest back-off and the visits a comparison
// takes. The counter runs long enough for the back-off to reach its longest.
struct SettlingResult {
  uint64_t instructions, skipped;
  uint32_t r0, pc;
  Time now;
};

SettlingResult runSettling(bool idleSkip, uint32_t moves) {
  Board board(Board::Options{.idleSkip = idleSkip});
  loadWords(board, kCode,
            {
                0xE3500000,  // loop: cmp r0, #0
                0x12400001,  // subne r0, r0, #1
                0xEAFFFFFC,  // b loop
            });
  board.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::User));
  board.setReg(Reg::R0, moves);
  board.setReg(Reg::PC, kCode);
  // Past the longest count: 5 cycles an iteration from RAM, 2.5 ms at 10 MHz.
  board.runFor(4 * kPsPerMs);
  return {board.instructionsExecuted(), board.idleSkippedInstructions(), board.reg(Reg::R0),
          board.reg(Reg::PC), board.now()};
}

TEST(BoardIdleSkip, ALoopThatCountsForAWhileIsSkippedSoonAfterItSettles) {
  constexpr uint64_t kPerIteration = 3;
  for (const uint32_t moves : {0u, 5u, 5'000u}) {
    const SettlingResult plain = runSettling(false, moves), skipping = runSettling(true, moves);
    EXPECT_EQ(skipping.instructions, plain.instructions) << moves;
    EXPECT_EQ(skipping.r0, 0u) << moves;
    EXPECT_EQ(skipping.pc, plain.pc) << moves;
    EXPECT_EQ(skipping.now, plain.now) << moves;
    // Run: the counting, then at most the longest back-off and a few visits.
    const uint64_t ran = skipping.instructions - skipping.skipped;
    EXPECT_LE(ran, (moves + IdleSkip::kLongestBackOff + 8) * kPerIteration) << moves;
    EXPECT_GT(skipping.skipped, 0u) << moves;
  }
}

// An interrupt in a polled loop starts the watching again (with one register
// read): the loop waits for a count in RAM that a timer's FIQ handler raises,
// and is skipped between the interrupts all the same.
struct InterruptedPollResult {
  uint64_t instructions, skipped;
  uint32_t count;
  std::vector<uint32_t> pcs;
  Time now;
};

InterruptedPollResult runInterruptedPoll(bool idleSkip) {
  constexpr uint32_t kCount = 0x40000400, kHandlerAt = kCode + 0x100, kWanted = 16;
  constexpr uint32_t kT0 = 0xE0004000, kIntSelect = kVicBase + 0x00C, kTimer0Channel = 4;
  Board board(Board::Options{.idleSkip = idleSkip});
  // The FIQ vector jumps to the handler; its literal lies in the alias too.
  loadWords(board, map::kBank0 + 0x1C, {0xE59FF014});  // ldr pc, [pc, #0x14]
  loadWords(board, map::kBank0 + 0x38, {kHandlerAt});
  loadWords(board, kHandlerAt,
            {
                0xE59F8018,  // ldr r8, =T0IR
                0xE3A09001,  // mov r9, #1
                0xE5889000,  // str r9, [r8]: the match is served
                0xE59FB010,  // ldr r11, =count
                0xE59BC000,  // ldr r12, [r11]
                0xE28CC001,  // add r12, r12, #1
                0xE58BC000,  // str r12, [r11]
                0xE25EF004,  // subs pc, lr, #4
                kT0,         // T0IR
                kCount,
            });
  loadWords(board, kCode,
            {
                0xE59F2010,            // ldr r2, =count
                0xE5921000,            // wait: ldr r1, [r2]
                0xE3510000 | kWanted,  // cmp r1, #kWanted
                0x3AFFFFFC,            // blo wait
                0xEAFFFFFE,            // b .
                0xE1A00000,            // nop
                kCount,
            });
  board.write32(kCount, 0);
  board.write32(kT0 + 0x0C, 99);  // T0PR
  board.write32(kT0 + 0x18, 20);  // T0MR0
  board.write32(kT0 + 0x14, 3);   // T0MCR: interrupt and reset on MR0
  board.write32(kT0 + 0x04, 1);   // T0TCR: count
  board.write32(kIntSelect, 1u << kTimer0Channel);
  board.write32(kVicIntEnable, 1u << kTimer0Channel);
  board.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::User));
  board.setReg(Reg::PC, kCode);
  InterruptedPollResult result{};
  for (unsigned step = 0; step < 40; ++step) {
    board.runFor(500 * kPsPerUs + step * kPsPerUs / 3);
    result.pcs.push_back(board.reg(Reg::PC));
  }
  result.instructions = board.instructionsExecuted();
  result.skipped = board.idleSkippedInstructions();
  result.count = board.read32(kCount);
  result.now = board.now();
  return result;
}

TEST(BoardIdleSkip, APolledLoopIsWatchedAgainAfterEachInterruptInIt) {
  const InterruptedPollResult plain = runInterruptedPoll(false), skipping = runInterruptedPoll(true);
  EXPECT_EQ(skipping.instructions, plain.instructions);
  EXPECT_EQ(skipping.count, plain.count);
  EXPECT_EQ(skipping.pcs, plain.pcs);
  EXPECT_EQ(skipping.now, plain.now);
  EXPECT_GE(plain.count, 16u) << "the handler ran for each match until the wait ended";
  EXPECT_EQ(plain.skipped, 0u);
  EXPECT_GT(skipping.skipped, skipping.instructions * 9 / 10);
}

// Loops that store: skipped only when what they store leaves RAM as it was.
struct StoreLoop {
  const char* name;
  std::vector<uint32_t> code;  // at kCode, r2 = kMark, sp in RAM
  bool skippable;
};

constexpr uint32_t kMark = 0x40000400;

struct StoreLoopResult {
  uint64_t instructions, skipped;
  uint32_t mark, sp;
};

StoreLoopResult runStoreLoop(const StoreLoop& loop, bool idleSkip) {
  Board board(Board::Options{.idleSkip = idleSkip});
  std::vector<uint8_t> bytes(loop.code.size() * sizeof(uint32_t));
  std::memcpy(bytes.data(), loop.code.data(), bytes.size());
  board.loadBytes(kCode, bytes);
  board.write32(kMark, 0);
  board.setReg(Reg::CPSR, static_cast<uint32_t>(Mode::User));
  board.setReg(Reg::SP, 0x40001000);
  board.setReg(Reg{1}, 0);
  board.setReg(Reg{4}, 0);
  board.setReg(Reg{2}, kMark);
  board.setReg(Reg::PC, kCode);
  board.runFor(2 * kPsPerMs);
  return {board.instructionsExecuted(), board.idleSkippedInstructions(), board.read32(kMark),
          board.reg(Reg::SP)};
}

TEST(BoardIdleSkip, LoopsThatStoreAreSkippedOnlyWhileRamStaysTheSame) {
  const StoreLoop loops[] = {
      {"a call's push and pop of the same registers",
       {0xE92D4010,   // loop: stmfd sp!, {r4, lr}
        0xE8BD4010,   // ldmfd sp!, {r4, lr}
        0xEAFFFFFC},  // b loop
       true},
      {"the same value to the same word",
       {0xE3A01007,   // loop: mov r1, #7
        0xE5821000,   // str r1, [r2]
        0xEAFFFFFC},  // b loop
       true},
      {"a counter in RAM, with the registers the same at the loop head",
       {0xE5921000,   // loop: ldr r1, [r2]
        0xE2811001,   // add r1, r1, #1
        0xE5821000,   // str r1, [r2]
        0xE3A01000,   // mov r1, #0
        0xEAFFFFFA},  // b loop
       false},
  };
  for (const StoreLoop& loop : loops) {
    const StoreLoopResult plain = runStoreLoop(loop, false), skipping = runStoreLoop(loop, true);
    EXPECT_EQ(skipping.instructions, plain.instructions) << loop.name;
    EXPECT_EQ(skipping.mark, plain.mark) << loop.name;
    EXPECT_EQ(skipping.sp, plain.sp) << loop.name;
    if (loop.skippable) {
      EXPECT_GT(skipping.skipped, skipping.instructions * 9 / 10) << loop.name;
    } else {
      EXPECT_EQ(skipping.skipped, 0u) << loop.name;
    }
  }
}

}  // namespace
}  // namespace dorbo::sim::testing
