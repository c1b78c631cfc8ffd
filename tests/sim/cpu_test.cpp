// Exception entry of the CPU for every kind, on tiny hand-assembled programs:
// mode, banked link register with its offset, saved status, Thumb bit cleared,
// interrupt masks, vector; breakpoints and instruction budgets.
#include "cpu/Cpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace dorbo::sim {
namespace {

constexpr uint32_t kVectors = 0x00000000;
constexpr uint32_t kRam = 0x40000000;
constexpr uint32_t kCode = kRam + 0x100;
constexpr uint32_t kFlash = 0x80000000;
constexpr uint32_t kUnmapped = 0x30000000;

// ARM and Thumb instruction words used below.
constexpr uint32_t kArmNop = 0xE1A00000;      // mov r0, r0
constexpr uint32_t kArmSwi = 0xEF000012;      // swi 0x12
constexpr uint32_t kArmUndef = 0xE7F000F0;    // permanently undefined
constexpr uint32_t kArmBkpt = 0xE1200070;     // bkpt (undefined on the ARM7TDMI)
constexpr uint32_t kArmLdrR1R0 = 0xE5901000;  // ldr r1, [r0]
constexpr uint32_t kArmStrR1R0 = 0xE5801000;  // str r1, [r0]
constexpr uint32_t kArmBxR0 = 0xE12FFF10;     // bx r0
constexpr uint32_t kArmAddR2 = 0xE2822001;    // add r2, r2, #1
constexpr uint32_t kArmBackTwo = 0xEAFFFFFC;  // b . - 8 (back to the add)
constexpr uint16_t kThumbSwi = 0xDF12;        // swi 0x12
constexpr uint16_t kThumbUndef = 0xDE00;      // undefined
constexpr uint16_t kThumbLdr = 0x6801;        // ldr r1, [r0]
constexpr uint16_t kThumbNop = 0x46C0;        // mov r8, r8

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() : ram_(0x10000), flash_(0x10000, 0xFF), vectors_(Bus::kPage) {
    bus_.mapMemory("vectors", kVectors, vectors_.data(), Bus::kPage, false);
    bus_.mapMemory("ram", kRam, ram_.data(), static_cast<uint32_t>(ram_.size()), true);
    bus_.mapMemory("flash", kFlash, flash_.data(), static_cast<uint32_t>(flash_.size()), false);
    // Each vector loops on itself, so that a run stops there.
    for (uint32_t v = 0; v < 0x20; v += 4) put(vectors_, v, 0xEAFFFFFE);
    cpu_ = std::make_unique<Cpu>(bus_);
  }

  static void put(std::vector<uint8_t>& mem, uint32_t offset, uint32_t word) {
    std::memcpy(&mem[offset], &word, 4);
  }
  void arm(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      put(ram_, address - kRam, w);
      address += 4;
    }
  }
  void thumb(uint32_t address, std::initializer_list<uint16_t> halves) {
    for (uint16_t h : halves) {
      std::memcpy(&ram_[address - kRam], &h, 2);
      address += 2;
    }
  }
  // Starts at `pc` in `mode` (ARM unless thumb) with interrupts enabled.
  void start(uint32_t pc, uint32_t mode, bool isThumb = false) {
    cpu_->setReg(Cpu::kCpsr, mode | (isThumb ? psr::kThumb : 0));
    cpu_->setReg(Cpu::kPc, pc);
  }

  Bus bus_;
  std::vector<uint8_t> ram_, flash_, vectors_;
  std::unique_ptr<Cpu> cpu_;
};

TEST_F(CpuTest, PowerOnIsResetEntry) {
  EXPECT_EQ(cpu_->pc(), 0u);
  EXPECT_EQ(cpu_->cpsr() & 0xFF, 0xD3u);  // supervisor, IRQ and FIQ masked, ARM
}

struct EntryCase {
  const char* name;
  bool isThumb;
  std::vector<uint32_t> program;  // words (ARM) or halfwords (Thumb) at kCode
  uint32_t faultOffset;           // of the instruction that raises it
  uint32_t r0;
  uint32_t mode, vector, lrFromFault;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EntryTest : public CpuTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, EntersModeWithLinkAndSavedStatus) {
  const EntryCase& c = GetParam();
  uint32_t a = kCode;
  for (uint32_t w : c.program) {
    if (c.isThumb) {
      thumb(a, {static_cast<uint16_t>(w)});
      a += 2;
    } else {
      arm(a, {w});
      a += 4;
    }
  }
  const uint32_t userCpsr = static_cast<uint32_t>(Mode::User) | (c.isThumb ? psr::kThumb : 0);
  start(kCode, static_cast<uint32_t>(Mode::User), c.isThumb);
  cpu_->setReg(0, c.r0);
  cpu_->run(20);
  EXPECT_EQ(cpu_->pc(), c.vector);
  EXPECT_EQ(cpu_->mode(), c.mode);
  EXPECT_FALSE(cpu_->thumb());
  EXPECT_TRUE(cpu_->cpsr() & psr::kIrqMask);
  EXPECT_EQ(static_cast<bool>(cpu_->cpsr() & psr::kFiqMask), c.mode == static_cast<uint32_t>(Mode::Fiq));
  EXPECT_EQ(cpu_->reg(Cpu::kLr), kCode + c.faultOffset + c.lrFromFault);
  EXPECT_EQ(cpu_->reg(Cpu::kSpsr) & 0xFF, userCpsr);
}

constexpr uint32_t kUnd = static_cast<uint32_t>(Mode::Undefined);
constexpr uint32_t kSvc = static_cast<uint32_t>(Mode::Supervisor);
constexpr uint32_t kAbt = static_cast<uint32_t>(Mode::Abort);

INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryTest,
    ::testing::Values(
        EntryCase{"ArmUndefined", false, {kArmNop, kArmUndef}, 4, 0, kUnd, 0x04, 4},
        EntryCase{"ArmBkptIsUndefined", false, {kArmNop, kArmBkpt}, 4, 0, kUnd, 0x04, 4},
        EntryCase{"ThumbUndefined", true, {kThumbNop, kThumbUndef}, 2, 0, kUnd, 0x04, 2},
        EntryCase{"ArmSwi", false, {kArmNop, kArmSwi}, 4, 0, kSvc, 0x08, 4},
        EntryCase{"ThumbSwi", true, {kThumbSwi}, 0, 0, kSvc, 0x08, 2},
        EntryCase{"ArmPrefetchAbort", false, {kArmBxR0}, 0, kUnmapped, kAbt, 0x0C, kUnmapped - kCode + 4},
        EntryCase{"ArmDataAbortOnLoad", false, {kArmNop, kArmLdrR1R0}, 4, kUnmapped, kAbt, 0x10, 8},
        EntryCase{"ArmDataAbortOnStore", false, {kArmStrR1R0}, 0, kUnmapped + 0x100, kAbt, 0x10, 8},
        EntryCase{"ThumbDataAbort", true, {kThumbNop, kThumbLdr}, 2, kUnmapped, kAbt, 0x10, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuTest, ThumbPrefetchAbortRecordsTargetPlusFour) {
  arm(kCode, {kArmBxR0});
  start(kCode, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(0, kUnmapped | 1);  // to Thumb code that is not there
  cpu_->run(5);
  EXPECT_EQ(cpu_->pc(), 0x0Cu);
  EXPECT_EQ(cpu_->reg(Cpu::kLr), kUnmapped + 4);
  EXPECT_TRUE(cpu_->reg(Cpu::kSpsr) & psr::kThumb);
}

TEST_F(CpuTest, InterruptEntriesReturnPastTheNextInstruction) {
  struct Case {
    Exception e;
    uint32_t mode, vector;
    bool fiqMasked;
  };
  for (const Case& c : {Case{Exception::Irq, static_cast<uint32_t>(Mode::Irq), 0x18, false},
                        Case{Exception::Fiq, static_cast<uint32_t>(Mode::Fiq), 0x1C, true}}) {
    for (bool isThumb : {false, true}) {
      start(kCode + 8, static_cast<uint32_t>(Mode::User), isThumb);
      cpu_->enter(c.e);
      EXPECT_EQ(cpu_->pc(), c.vector);
      EXPECT_EQ(cpu_->mode(), c.mode);
      EXPECT_FALSE(cpu_->thumb());
      EXPECT_EQ(static_cast<bool>(cpu_->cpsr() & psr::kFiqMask), c.fiqMasked);
      EXPECT_EQ(cpu_->reg(Cpu::kLr), kCode + 12) << exceptionName(c.e) << " thumb " << isThumb;
      EXPECT_EQ(static_cast<bool>(cpu_->reg(Cpu::kSpsr) & psr::kThumb), isThumb);
    }
  }
}

TEST_F(CpuTest, BankedStackPointersAreKeptPerMode) {
  cpu_->setBankedSp(static_cast<uint32_t>(Mode::Irq), 0x4000EBAC);
  cpu_->setBankedSp(static_cast<uint32_t>(Mode::User), 0x4000EA2C);
  EXPECT_EQ(cpu_->bankedSp(static_cast<uint32_t>(Mode::Irq)), 0x4000EBACu);
  EXPECT_EQ(cpu_->bankedSp(static_cast<uint32_t>(Mode::System)), 0x4000EA2Cu);
  EXPECT_EQ(cpu_->mode(), kSvc);
}

TEST_F(CpuTest, BudgetCountsInstructionsExactly) {
  arm(kCode, {kArmAddR2, kArmNop, kArmBackTwo});
  start(kCode, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(2, 0);
  EXPECT_EQ(cpu_->run(3001), Cpu::Stop::Budget);
  EXPECT_EQ(cpu_->executed(), 3001u);
  EXPECT_EQ(cpu_->reg(2), 1001u);  // 1000 rounds and the add of the next
  EXPECT_EQ(cpu_->pc(), kCode + 4);
}

// The block path counts from block sizes and the pc; it must stop where the
// per-instruction hook stops, after every budget, with a Thumb BL pair (one
// instruction to Unicorn), a device-free call and return, and a loop.
TEST_F(CpuTest, BothWaysToRunStopAtTheSameInstruction) {
  constexpr uint16_t kBlPrefix = 0xF000;    // bl kCode + 0x20, first half
  constexpr uint16_t kBlSuffix = 0xF80C;    // ... second half
  constexpr uint16_t kThumbBxLr = 0x4770;   // bx lr
  constexpr uint16_t kThumbLoop = 0xE7FE;   // b .
  constexpr uint16_t kThumbAddR2 = 0x3201;  // adds r2, #1
  thumb(kCode, {kThumbNop, kThumbAddR2, kBlPrefix, kBlSuffix, kThumbAddR2, kThumbLoop});
  thumb(kCode + 0x20, {kThumbAddR2, kThumbBxLr});
  struct Stop {
    uint32_t pc, r2;
  };
  auto stopAfter = [&](uint64_t budget, bool perInstruction) {
    if (perInstruction) {
      cpu_->onInstruction = [](uint32_t) { return true; };
    } else {
      cpu_->onInstruction = nullptr;
    }
    start(kCode, static_cast<uint32_t>(Mode::User), true);
    cpu_->setReg(2, 0);
    const uint64_t before = cpu_->executed();
    EXPECT_EQ(cpu_->run(budget), Cpu::Stop::Budget);
    EXPECT_EQ(cpu_->executed() - before, budget);
    return Stop{cpu_->pc(), cpu_->reg(2)};
  };
  const Stop expected[] = {{kCode + 2, 0}, {kCode + 4, 1},   {kCode + 0x20, 1}, {kCode + 0x22, 2},
                           {kCode + 8, 2}, {kCode + 0xA, 3}, {kCode + 0xA, 3}};
  for (uint64_t budget = 1; budget <= std::size(expected); ++budget) {
    for (const bool perInstruction : {true, false}) {
      const Stop s = stopAfter(budget, perInstruction);
      EXPECT_EQ(s.pc, expected[budget - 1].pc)
          << budget << (perInstruction ? " per instruction" : " by blocks");
      EXPECT_EQ(s.r2, expected[budget - 1].r2)
          << budget << (perInstruction ? " per instruction" : " by blocks");
    }
  }
}

// ARMv5 instructions are undefined on the ARM7TDMI-S: each enters the
// undefined-instruction vector with the link register past it, on both
// ways to run. The Thumb BLX pair, which Unicorn runs as one instruction,
// too: its BL prefix runs as the ARM7TDMI-S runs it (lr = prefix + 4 plus
// the offset's high part) and the BLX suffix is the undefined one.
struct V5Case {
  const char* name;
  bool thumb;
  std::vector<uint32_t> code;  // words, or halfwords in Thumb
  uint32_t faultAt;            // offset of the undefined instruction
  uint32_t userLr;             // lr of the interrupted mode afterwards, 0: not looked at
};

TEST_F(CpuTest, ArmV5InstructionsAreUndefined) {
  const V5Case cases[] = {
      {"CLZ", false, {kArmNop, 0xE16F0F11}, 4, 0},
      {"BLX register", false, {kArmNop, 0xE12FFF31}, 4, 0},
      {"BLX immediate", false, {kArmNop, 0xFA000000}, 4, 0},
      {"LDRD", false, {kArmNop, 0xE1CD20D0}, 4, 0},
      {"STRD", false, {kArmNop, 0xE1CD20F0}, 4, 0},
      {"QADD", false, {kArmNop, 0xE1020051}, 4, 0},
      {"Thumb BLX pair", true, {kThumbNop, kThumbNop, 0xF001, 0xE800}, 6, kCode + 4 + 4 + 0x1000},
      {"Thumb BLX pair first in its block", true, {0xF7FF, 0xE800}, 2, kCode + 4 - 0x1000},
      {"Thumb BLX register", true, {kThumbNop, 0x4788}, 2, 0},
  };
  for (const V5Case& c : cases) {
    for (const bool perInstruction : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (perInstruction ? ", per instruction" : ", by blocks"));
      if (perInstruction) {
        cpu_->onInstruction = [](uint32_t) { return true; };
      } else {
        cpu_->onInstruction = nullptr;
      }
      uint32_t at = kCode;
      for (uint32_t unit : c.code) {
        if (c.thumb) {
          thumb(at, {static_cast<uint16_t>(unit)});
          at += 2;
        } else {
          arm(at, {unit});
          at += 4;
        }
      }
      cpu_->invalidate(kCode, 0x100);
      start(kCode, static_cast<uint32_t>(Mode::User), c.thumb);
      cpu_->setReg(Cpu::kSp, kRam + 0x8000);
      cpu_->setReg(Cpu::kLr, 0);
      cpu_->run(8);
      EXPECT_EQ(cpu_->mode(), static_cast<uint32_t>(Mode::Undefined));
      EXPECT_EQ(cpu_->pc(), 0x04u);
      EXPECT_EQ(cpu_->reg(Cpu::kLr), kCode + c.faultAt + (c.thumb ? 2 : 4));
      EXPECT_EQ(cpu_->reg(Cpu::kSpsr) & psr::kThumb, c.thumb ? psr::kThumb : 0);
      cpu_->setReg(Cpu::kCpsr, static_cast<uint32_t>(Mode::System));
      if (c.userLr != 0) {
        EXPECT_EQ(cpu_->reg(Cpu::kLr), c.userLr);
      }
    }
  }
  cpu_->onInstruction = nullptr;
}

// Observers see each run of a block once, with the count before it, however
// the slices cut it (the rest of a cut block resumes it), and each exception
// entry with the count that includes its instruction; the same on both paths.
TEST_F(CpuTest, ObserversSeeEachBlockRunOnceOnBothPaths) {
  struct Seen {
    uint32_t address;
    uint64_t executed;
    bool resumes;
    bool operator==(const Seen&) const = default;
  };
  struct Recorder : RunObserver {
    std::vector<Seen> blocks;
    std::vector<std::pair<Exception, uint64_t>> exceptions;
    void blockRuns(uint32_t address, uint32_t, bool, uint64_t executed, bool resumes) override {
      blocks.push_back({address, executed, resumes});
    }
    void exceptionEntered(Exception e, uint32_t, uint64_t executed) override {
      exceptions.emplace_back(e, executed);
    }
  };
  constexpr uint64_t kRounds = 42, kSlice = 7,
                     kLoop = 3;  // slices cut the three-instruction loop, end with it
  arm(kCode, {kArmAddR2, kArmNop, kArmBackTwo});
  auto observe = [&](bool perInstruction) {
    cpu_->onInstruction =
        perInstruction ? std::function<bool(uint32_t)>([](uint32_t) { return true; }) : nullptr;
    start(kCode, static_cast<uint32_t>(Mode::User));
    Recorder r;
    cpu_->addObserver(&r);
    const uint64_t begin = cpu_->executed();
    while (cpu_->executed() - begin < kRounds * kLoop) cpu_->run(kSlice);
    cpu_->setReg(Cpu::kPc, kCode + 0x40);
    arm(kCode + 0x40, {kArmSwi});
    cpu_->invalidate(kCode + 0x40, 4);
    cpu_->run(1);
    cpu_->removeObserver(&r);
    for (Seen& s : r.blocks) s.executed -= begin;
    for (auto& e : r.exceptions) e.second -= begin;
    return r;
  };
  const Recorder byBlocks = observe(false), perInstruction = observe(true);
  size_t rounds = 0;
  for (const Seen& s : byBlocks.blocks) {
    if (s.address == kCode && !s.resumes) {
      EXPECT_EQ(s.executed, rounds * kLoop);
      ++rounds;
    }
    if (s.resumes) {
      EXPECT_NE(s.executed % kLoop, 0u) << "a resumed block begins inside the loop";
    }
  }
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(byBlocks.blocks, perInstruction.blocks);
  ASSERT_EQ(byBlocks.exceptions.size(), 1u);
  EXPECT_EQ(byBlocks.exceptions[0], std::make_pair(Exception::SoftwareInterrupt, kRounds * kLoop + 1));
  EXPECT_EQ(byBlocks.exceptions, perInstruction.exceptions);
}

TEST_F(CpuTest, BreakpointStopsBeforeAndResumes) {
  arm(kCode, {kArmAddR2, kArmNop, kArmBackTwo});
  start(kCode, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(2, 0);
  cpu_->addBreakpoint(kCode + 4);
  EXPECT_EQ(cpu_->run(100), Cpu::Stop::Breakpoint);
  EXPECT_EQ(cpu_->pc(), kCode + 4);
  EXPECT_EQ(cpu_->reg(2), 1u);
  EXPECT_EQ(cpu_->run(100), Cpu::Stop::Breakpoint);  // once round the loop
  EXPECT_EQ(cpu_->reg(2), 2u);
  cpu_->removeBreakpoint(kCode + 4);
  EXPECT_EQ(cpu_->run(9), Cpu::Stop::Budget);
  EXPECT_EQ(cpu_->reg(2), 5u);
}

TEST_F(CpuTest, ABreakpointWhereASliceBeginsStillStops) {
  arm(kCode, {kArmAddR2, kArmNop, kArmBackTwo});
  start(kCode, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(2, 0);
  // The first slice ends on the nop; the next one begins there.
  ASSERT_EQ(cpu_->run(1), Cpu::Stop::Budget);
  ASSERT_EQ(cpu_->pc(), kCode + 4);
  cpu_->addBreakpoint(kCode + 4);
  EXPECT_EQ(cpu_->run(100), Cpu::Stop::Breakpoint);
  EXPECT_EQ(cpu_->pc(), kCode + 4);
  EXPECT_EQ(cpu_->reg(2), 1u) << "the slice ran past the breakpoint it began on";
  // Resuming from that stop passes the breakpoint once.
  EXPECT_EQ(cpu_->run(100), Cpu::Stop::Breakpoint);
  EXPECT_EQ(cpu_->reg(2), 2u);
}

// A block of flash once seen without sites keeps that mark only until a
// breakpoint or probe is added or removed: each change reaches a loop that
// has already run many times with another site elsewhere.
TEST_F(CpuTest, SitesAddedToALoopThatRanWithoutThemAreMet) {
  const std::array<uint32_t, 3> loop{kArmAddR2, kArmNop, kArmBackTwo};
  std::memcpy(flash_.data(), loop.data(), sizeof loop);
  start(kFlash, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(2, 0);
  cpu_->addBreakpoint(kFlash + 0x100);  // never reached
  ASSERT_EQ(cpu_->run(300), Cpu::Stop::Budget);
  ASSERT_EQ(cpu_->reg(2), 100u);
  cpu_->addBreakpoint(kFlash + 4);
  EXPECT_EQ(cpu_->run(100), Cpu::Stop::Breakpoint);
  EXPECT_EQ(cpu_->pc(), kFlash + 4);
  EXPECT_EQ(cpu_->reg(2), 101u);
  cpu_->removeBreakpoint(kFlash + 4);
  ASSERT_EQ(cpu_->run(299), Cpu::Stop::Budget);  // ends on the add
  std::vector<uint64_t> seen;
  const Cpu::ProbeId id = cpu_->addProbe(kFlash + 4, [&] { seen.push_back(cpu_->executed()); });
  ASSERT_EQ(cpu_->run(30), Cpu::Stop::Budget);
  EXPECT_EQ(seen.size(), 10u) << "the probe inside the loop was passed over";
  cpu_->removeProbe(id);
  ASSERT_EQ(cpu_->run(30), Cpu::Stop::Budget);
  EXPECT_EQ(seen.size(), 10u);
}

// A loop of flash code that touches no memory runs on the fast engine, where
// blocks that end in a branch are counted in sum; an exception that one of
// them raises (a branch into nothing, an undefined instruction inside it) is
// entered at its exact count, on the first pass through the code and on a
// later one, when the blocks are known and joined without a full look.
TEST_F(CpuTest, AnExceptionFromALoopOfCodeThatTouchesNoMemoryIsEnteredAtItsCount) {
  constexpr uint32_t kIterations = 100;
  struct Case {
    const char* name;
    std::vector<uint32_t> exit;  // at kFlash + 0x14, after the loop and its way out
    Exception expected;
    uint64_t count;  // instructions started when the exception is entered
  };
  const Case cases[] = {
      // mov r1, #1; b kFlash + 0x20000 (nothing is mapped there)
      {"a branch into nothing", {0xE3A01001, 0xEA007FF8}, Exception::PrefetchAbort, 2 + 2 * kIterations + 2},
      // movs r3, #1; clzne r1, r2 (undefined on this core); b .
      {"an undefined instruction",
       {0xE3B03001, 0x116F1F12, 0xEAFFFFFE},
       Exception::Undefined,
       2 + 2 * kIterations + 2},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> code{
        0xE3A00000 | kIterations,  // mov r0, #kIterations
        0xE2500001,                // loop: subs r0, r0, #1
        0x1AFFFFFD,                // bne loop
        0xEA000000,                // b exit
        kArmNop,
    };
    code.insert(code.end(), c.exit.begin(), c.exit.end());
    std::memcpy(flash_.data(), code.data(), code.size() * 4);
    cpu_->invalidate(kFlash, static_cast<uint32_t>(flash_.size()));
    for (const char* pass : {"first pass", "second pass"}) {
      std::vector<std::pair<Exception, uint64_t>> entered;
      cpu_->onException = [&](Exception e, uint32_t) { entered.emplace_back(e, cpu_->executed()); };
      start(kFlash, static_cast<uint32_t>(Mode::User));
      const uint64_t begin = cpu_->executed(), cyclesBegin = cpu_->cycles();
      ASSERT_EQ(cpu_->run(c.count + 50), Cpu::Stop::Budget) << c.name << ", " << pass;
      ASSERT_EQ(entered.size(), 1u) << c.name << ", " << pass;
      EXPECT_EQ(entered[0].first, c.expected) << c.name << ", " << pass;
      EXPECT_EQ(entered[0].second - begin, c.count) << c.name << ", " << pass;
      EXPECT_EQ(cpu_->cycles() - cyclesBegin, c.count + 50) << c.name << ", " << pass;
      cpu_->onException = nullptr;
    }
  }
}

// A range probe's callback runs inside the blocks it covers, also in a loop
// counted in sum on the fast engine: a breakpoint it sets there is met at the
// loop's next pass, as anywhere else.
TEST_F(CpuTest, ABreakpointSetFromARangeProbeInALoopIsMetAtTheNextPass) {
  constexpr uint32_t kWanted = 50;
  const std::array<uint32_t, 3> loop{kArmAddR2, kArmNop, kArmBackTwo};
  std::memcpy(flash_.data(), loop.data(), sizeof loop);
  start(kFlash, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(2, 0);
  bool set = false;
  cpu_->addProbeRange(kFlash + 4, kFlash + 4, [&](uint32_t) {
    if (!set && cpu_->reg(2) == kWanted) {
      cpu_->addBreakpoint(kFlash);
      set = true;
    }
  });
  ASSERT_EQ(cpu_->run(100'000), Cpu::Stop::Breakpoint);
  EXPECT_EQ(cpu_->pc(), kFlash);
  EXPECT_EQ(cpu_->reg(2), kWanted);
}

// Probes are looked up where blocks start; one inside a block cuts the run
// there. Each sees the count its instruction starts at, once per execution,
// wherever slices end, the same on both ways to run.
TEST_F(CpuTest, ProbesSeeTheirInstructionsCountOnBothPaths) {
  constexpr uint64_t kLoop = 3, kSlice = 7, kSlices = 9;  // slices cut the loop
  arm(kCode, {kArmAddR2, kArmNop, kArmBackTwo});
  auto record = [&](bool perInstruction) {
    cpu_->onInstruction =
        perInstruction ? std::function<bool(uint32_t)>([](uint32_t) { return true; }) : nullptr;
    start(kCode, static_cast<uint32_t>(Mode::User));
    const uint64_t begin = cpu_->executed();
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    std::vector<Cpu::ProbeId> ids;
    for (uint32_t offset = 0; offset < kLoop * 4; offset += 4) {
      ids.push_back(cpu_->addProbe(kCode + offset,
                                   [&, offset] { seen.emplace_back(offset, cpu_->executed() - begin); }));
    }
    for (uint64_t i = 0; i < kSlices; ++i) cpu_->run(kSlice);
    for (const Cpu::ProbeId id : ids) cpu_->removeProbe(id);
    return seen;
  };
  const auto byBlocks = record(false), perInstruction = record(true);
  ASSERT_EQ(byBlocks.size(), kSlice * kSlices);
  for (size_t i = 0; i < byBlocks.size(); ++i) {
    EXPECT_EQ(byBlocks[i], std::make_pair(static_cast<uint32_t>(i % kLoop * 4), static_cast<uint64_t>(i)))
        << i;
  }
  EXPECT_EQ(byBlocks, perInstruction);
}

TEST_F(CpuTest, StoresToFlashAreIgnored) {
  arm(kCode, {kArmStrR1R0, kArmAddR2});
  start(kCode, static_cast<uint32_t>(Mode::User));
  cpu_->setReg(0, kFlash);
  cpu_->setReg(1, 0x12345678);
  cpu_->setReg(2, 0);
  std::vector<uint32_t> ignored;
  cpu_->onIgnoredWrite = [&](uint32_t a) { ignored.push_back(a); };
  cpu_->run(2);
  EXPECT_EQ(cpu_->reg(2), 1u);
  EXPECT_EQ(flash_[0], 0xFF);
  EXPECT_EQ(ignored, std::vector<uint32_t>{kFlash});
}

// Loops in flash that touch no memory run on the engine without a count; a
// slice that ends inside one of their blocks is finished by the counted
// engine. Wherever the budget ends (inside the loop, on its last round, at
// the SWI or undefined instruction that ends the block after it, across a
// Thumb BL pair and its return) the run must stop where the per-instruction
// path stops, each budget on a fresh CPU. A block that touches memory is
// the counted engine's: only its pc is exact inside a block.
TEST_F(CpuTest, LoopsInFlashStopWhereThePerInstructionPathStops) {
  constexpr uint32_t kRounds = 300, kLoop = 4;
  struct Program {
    const char* name;
    bool thumb;
    std::vector<uint16_t> code;  // halfwords, ARM words low half first
  };
  auto words = [](std::initializer_list<uint32_t> ws) {
    std::vector<uint16_t> h;
    for (uint32_t w : ws) {
      h.push_back(static_cast<uint16_t>(w));
      h.push_back(static_cast<uint16_t>(w >> 16));
    }
    return h;
  };
  const Program programs[] = {
      // mov r2,#0; mov r3,#0; 1: add r2,#1; eor r3,r3,r2,lsl #1; subs r4,#1; bne 1b; swi
      {"ARM loop, then SWI", false,
       words({0xE3A02000, 0xE3A03000, 0xE2822001, 0xE0233082, 0xE2544001, 0x1AFFFFFB, kArmSwi})},
      // ... then a load from nowhere: a data abort, its link register from its instruction
      {"ARM loop, then a data abort", false,
       words(
           {0xE3A02000, 0xE3A03000, 0xE2822001, 0xE0233082, 0xE2544001, 0x1AFFFFFB, kArmAddR2, kArmLdrR1R0})},
      // 1: adds r2,#1; eors r3,r2; subs r4,#1; bne 1b; bl f; undefined ... f: adds r3,#7; bx lr
      {"Thumb loop, BL pair, undefined",
       true,
       {0x3201, 0x4053, 0x3C01, 0xD1FB, 0xF000, 0xF80A, kThumbUndef, kThumbNop, kThumbNop, kThumbNop,
        kThumbNop, kThumbNop, kThumbNop, kThumbNop, kThumbNop, kThumbNop, 0x3307, 0x4770}},
  };
  constexpr uint64_t kLoopEnd = kRounds * kLoop;
  std::vector<uint64_t> budgets;
  for (uint64_t b = 1; b <= 12; ++b) budgets.push_back(b);
  for (uint64_t b = kLoopEnd - 6; b <= kLoopEnd + 12; ++b) budgets.push_back(b);
  for (uint64_t b : {513u, 600u, 777u, 1001u, 1500u, 5000u}) budgets.push_back(b);

  struct Result {
    Cpu::Stop stop;
    uint64_t executed;
    std::array<uint32_t, 6> regs;  // pc, cpsr, r2, r3, r4, lr
    bool operator==(const Result&) const = default;
  };
  for (const Program& p : programs) {
    std::memcpy(flash_.data(), p.code.data(), p.code.size() * 2);
    auto runFor = [&](uint64_t budget, bool perInstruction) {
      cpu_.reset();
      cpu_ = std::make_unique<Cpu>(bus_);
      if (perInstruction) cpu_->onInstruction = [](uint32_t) { return true; };
      start(kFlash, static_cast<uint32_t>(Mode::User), p.thumb);
      cpu_->setReg(4, kRounds);
      cpu_->setReg(2, 0);
      cpu_->setReg(3, 0);
      cpu_->setReg(0, kUnmapped);
      const uint64_t before = cpu_->executed();
      const Cpu::Stop stop = cpu_->run(budget);
      return Result{
          stop,
          cpu_->executed() - before,
          {cpu_->pc(), cpu_->cpsr(), cpu_->reg(2), cpu_->reg(3), cpu_->reg(4), cpu_->reg(Cpu::kLr)}};
    };
    for (const uint64_t budget : budgets) {
      const Result byInstruction = runFor(budget, true), byBlocks = runFor(budget, false);
      EXPECT_EQ(byBlocks.executed, budget) << p.name << ", budget " << budget;
      EXPECT_TRUE(byBlocks == byInstruction)
          << p.name << ", budget " << budget << ": pc 0x" << std::hex << byBlocks.regs[0] << " against 0x"
          << byInstruction.regs[0] << std::dec << ", r2 " << byBlocks.regs[2] << " against "
          << byInstruction.regs[2] << ", r4 " << byBlocks.regs[4] << " against " << byInstruction.regs[4];
    }
  }
}

}  // namespace
}  // namespace dorbo::sim
