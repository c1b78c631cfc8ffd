// The ARM core of the LPC2220, executed by Unicorn (CPU model TI925T, an
// ARMv4T core with Thumb, as the ARM7TDMI-S is). Unicorn does not vector
// exceptions, so this class performs the ARMv4T exception entry itself for
// every kind. It runs in slices of a bounded number of instructions and
// counts every instruction it starts, which is what the board's time is made
// of.
//
// Two ways to run, with the same counts. While an onInstruction observer is
// set, a hook before every instruction keeps the count and gives control at
// each one (slow: a call out of the translated code for each). Otherwise only
// the start of each translated block is seen: the count there comes from the
// block's size, inside a block (a device access, an exception) from the pc.
// There Unicorn's count bounds the slice; loops of blocks that touch no
// memory run on a second engine without one (see Engine.h), bounded at
// block starts, and go back to the counted engine for a block that the
// slice ends inside. A block that follows a plain one (no device access,
// exception or change of state in it) and was found plain before only moves
// the counts (startsQuickly); on the fast engine a string of such blocks is
// counted in sum (joinsPlainRun). Breakpoints and
// probes are no hooks of Unicorn's: the block path looks them up at each block
// start, and a block that holds one further in is run only up to it, so that
// the next block begins there. A stop asked for from inside a
// block (requestStop, onBlock) takes effect at the end of that block on both
// ways; on the block path a shorter budget from a device access does too,
// and a store that flash ignores is undone there.
//
// The ARMv5 instructions (CLZ, BLX, LDRD/STRD, PLD, the saturating and
// halfword multiplies, the "2" coprocessor forms, BKPT) are undefined for
// this model as for the ARM7TDMI-S, with one exception that is trapped here:
// Unicorn runs a Thumb BL prefix with a BLX suffix as one instruction and
// switches to ARM state. Such a pair ends its block, so each block's last
// pair is looked at; the prefix then runs as the ARM7TDMI-S runs it and the
// suffix is taken as the undefined instruction it is there.
// Where the model still differs from the chip: the TI925T has a system
// control coprocessor (MRC/MCR to cp15 execute; the ARM7TDMI-S has none),
// and an unaligned LDR returns the bytes at the address where the
// ARM7TDMI-S returns the aligned word rotated (the README says why).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Bus.h"
#include "core/State.h"
#include "cpu/Arm.h"
#include "cpu/BlockFacts.h"
#include "cpu/CycleModel.h"
#include "cpu/Engine.h"
#include "cpu/RunObserver.h"
#include "cpu/Watch.h"

struct uc_struct;
struct uc_context;

namespace dorbo::sim {

class Cpu : public Stateful {
 public:
  // The register numbers of Reg.
  static constexpr unsigned kCpsr = regNumber(Reg::CPSR);
  static constexpr unsigned kSpsr = regNumber(Reg::SPSR);
  static constexpr unsigned kSp = regNumber(Reg::SP);
  static constexpr unsigned kLr = regNumber(Reg::LR);
  static constexpr unsigned kPc = regNumber(Reg::PC);

  enum class Stop {
    Budget,      // the budget of instructions is used up
    Requested,   // requestStop() during the run
    Breakpoint,  // the next instruction is at a breakpoint
    Watchpoint,  // the instruction at the pc accessed a watched range; it runs (again) next
    Halted,      // Unicorn failed in a way that no ARM exception stands for
  };

  // Maps every region of the bus (which must be complete by now).
  explicit Cpu(Bus& bus);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  static constexpr uint64_t kNoCycleLimit = ~0ull;
  // Runs at most `budget` instructions, and up to the instruction at which
  // `cycleBudget` more cycles are used up; exceptions are entered as they
  // occur.
  Stop run(uint64_t budget, uint64_t cycleBudget = kNoCycleLimit);
  // During a run (from a device access or an observer): at most `remaining`
  // more instructions in this slice, and those up to the one at which
  // `cycles` more are used up.
  void setRemaining(uint64_t remaining, uint64_t cycles = kNoCycleLimit);
  uint64_t remaining() const { return limit_ > executed_ ? limit_ - executed_ : 0; }
  uint64_t remainingCycles() const;
  // During a run: stop before the next block (on the per-instruction path
  // too, so that both paths stop at the same instruction); between runs:
  // before the next instruction.
  void requestStop();
  // Instructions started since construction. Idle skipping adds the
  // instructions of the iterations it did not need to execute.
  uint64_t executed() const { return executed_; }
  // Core cycles since construction: those of every instruction started (a
  // device access's own during it), at what `timing` says its memory costs,
  // or `flatCycles` each without one. Idle skipping adds the instructions
  // and cycles of the iterations it did not need to execute.
  uint64_t cycles() const { return cycles_; }
  void addSkipped(uint64_t instructions, uint64_t cycles);
  void setCycleTiming(const cycles::MemoryTiming* timing, unsigned flatCycles = 1);

  // r0-r15, kCpsr, kSpsr of the current mode.
  uint32_t reg(unsigned n) const;
  void setReg(unsigned n, uint32_t value);
  // The core registers in one go (the idle check reads them often).
  void readCoreRegisters(CoreRegisters& out) const;
  // Registers by the numbering of reg(), in one call.
  template <size_t N>
  std::array<uint32_t, N> regs(const std::array<unsigned, N>& numbers) const {
    std::array<uint32_t, N> out{};
    readRegisters(numbers.data(), out.data(), N);
    return out;
  }
  void readRegisters(const unsigned* numbers, uint32_t* out, size_t count) const;
  uint32_t pc() const { return reg(kPc); }
  uint32_t cpsr() const { return reg(kCpsr); }
  uint32_t mode() const { return cpsr() & psr::kModeMask; }
  bool thumb() const { return cpsr() & psr::kThumb; }
  // The stack pointer of `mode` (banked), without disturbing the state.
  uint32_t bankedSp(uint32_t mode);
  void setBankedSp(uint32_t mode, uint32_t value);
  // All registers of every mode, for calls that must leave no trace.
  class Context {
   public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

   private:
    friend class Cpu;
    Context() = default;
    uc_context* ctx_ = nullptr;
  };
  std::unique_ptr<Context> saveContext() const;
  void restoreContext(const Context& c);
  // Every register of every mode and the instruction count, between runs.
  // Loading forgets where the last run stopped: a breakpoint at the loaded
  // pc stops the next run before it.
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;

  // Exception entry as the core makes it. `at` is the address the link
  // register is reckoned from: the faulting instruction for aborts and
  // undefined instructions, the SWI instruction, and for IRQ and FIQ the
  // next instruction to execute (the current pc).
  void enter(Exception e, uint32_t at) { enter(e, at, cpsr()); }
  void enter(Exception e) { enter(e, pc()); }
  // ... from the status register `cpsrBefore` (the current one).
  void enter(Exception e, uint32_t at, uint32_t cpsrBefore);
  // The owner's (the board's), right after each entry. While it is set the
  // owner tells the observers (tellException), so that it can keep an entry
  // of its own (a call's return) from them and say first what it must.
  std::function<void(Exception, uint32_t at)> onException;
  void tellException(Exception e, uint32_t at);

  // Called before each instruction while set; return false to stop before
  // it (the stop is Requested). Costs speed, so set only when needed.
  std::function<bool(uint32_t pc)> onInstruction;
  // Called at the start of each translated block (a branch target or the
  // instruction after a CPSR write or an exception return), on both paths
  // and before onInstruction, with executed() exact; return false to stop
  // before it.
  std::function<bool(uint32_t pc)> onBlock;
  // onBlock is called at every block start but one that starts quickly (a
  // block after a plain one: see startsQuickly) while the count is below
  // `executed`, which its owner sets from it: there a device may have done
  // nothing since, and nor may the state, so what it would check holds. Until
  // the owner says so, onBlock sees every block.
  void setBlockQuiet(uint64_t executed) { blockQuietUntil_ = executed; }
  // During onBlock: the block about to run, from the pc it was called with.
  uint32_t blockBytes() const { return blockBytes_; }
  bool blockThumb() const { return blockThumb_; }
  // ... whether it holds an instruction that may store (block path only;
  // kept with the block's facts).
  bool blockMayStore();
  // A store to read-only memory (flash) is ignored, as the flash chip does
  // without a command sequence; reported here.
  std::function<void(uint32_t address)> onIgnoredWrite;

  // The observers of the run, told of blocks and exceptions here; the board
  // tells them the rest.
  void addObserver(RunObserver* observer);
  void removeObserver(RunObserver* observer);
  const std::vector<RunObserver*>& observers() const { return observers_; }

  void addBreakpoint(uint32_t address);
  void removeBreakpoint(uint32_t address);
  bool hasBreakpoints() const { return !breakpoints_.empty(); }
  bool hasBreakpoint(uint32_t address) const { return breakpoints_.count(address & ~1u) != 0; }
  // Whether a breakpoint lies in [from, to).
  bool hasBreakpointIn(uint32_t from, uint32_t to) const;

  // Watchpoints: a run stops at the instruction that reads or writes (as
  // `access` says) any byte of [address, address + length), its access made
  // (a store's bytes are in memory, a load's have not reached its
  // registers) but the instruction not counted: the next run makes it again,
  // whole, without stopping there, as a debugger steps over a watchpoint's
  // instruction. One set twice needs removing twice. Translated code carries
  // its memory hooks, so setting or removing one translates the code again;
  // while any is set loads and stores call out to the hooks, so they cost
  // only while set.
  void addWatchpoint(uint32_t address, uint32_t length, Access access);
  void removeWatchpoint(uint32_t address, uint32_t length, Access access);
  bool hasWatchpoints() const { return !watches_.empty(); }
  // The access that ended the last run (Stop::Watchpoint).
  const std::optional<WatchHit>& watchHit() const { return watchHit_; }

  // Probes: `fn` is called before each execution of the instruction at
  // `address`, with executed() exact, and the run goes on. Like breakpoints
  // they are looked up at block starts, so the fast path stays and an unrun
  // probe costs nothing. They may be added and removed from inside a probe.
  // (Iterations that idle skipping counts without running them are not seen.)
  using ProbeId = uint64_t;
  ProbeId addProbe(uint32_t address, std::function<void()> fn);
  void removeProbe(ProbeId id);
  // One probe over the instructions in [begin, end], called with the address
  // of each before it executes (executed() not synced, on both paths): for
  // observers of many nearby instructions, at the cost of one hook. Each
  // code hook costs every instruction a little while Unicorn counts them,
  // so many close probes cost far less this way.
  ProbeId addProbeRange(uint32_t begin, uint32_t end, std::function<void(uint32_t address)> fn);

  // Code in [address, address + size) changed under the CPU.
  void invalidate(uint32_t address, uint32_t size);
  // How many times invalidate() was called: what was learnt of code while it
  // stayed the same still holds.
  uint64_t codeChanges() const { return codeChanges_; }
  const std::string& haltReason() const { return haltReason_; }

 private:
  struct DeviceWindow {
    Cpu* cpu;
    const Bus::Region* region;
  };
  friend struct CpuHooks;    // Unicorn's callbacks
  friend struct WatchHooks;  // ... of watchpoints and probes
  friend struct ThumbHooks;  // ... of Thumb BLX pairs
  void* windowOf(const Bus::Region& region);
  void onCode(uint32_t address);
  void onBlockStart(uint32_t address, uint32_t size);
  // A block start right after a plain block (one that ran to its end on
  // this engine without a device access, exception, ignored write, stop,
  // watched access or change of state) when this block too was found plain
  // (its facts carry the quick stamp) and fits the budget: then nothing that
  // onBlockStart would do applies but moving the counts, and this does only
  // that. False (nothing changed): onBlockStart must run.
  bool startsQuickly(uint32_t address, uint32_t size);
  // At the end of a full start of a block that runs: its facts marked plain
  // when nothing at it needs the full start.
  void notePlain(BlockFacts& facts);
  // On the fast engine, from a plain block that keeps the state on, the
  // blocks that keep the state and that no conditional branch can fall
  // through into (so their cycles are their own) are counted in sum while
  // they stay within the bounds of the run: the hook adds their counts and
  // keeps nothing else. Anything that looks at the block state first makes
  // it up again from the sums (settlePlainRun), as the block-by-block start
  // would have left it at the last block.
  bool joinsPlainRun(uint32_t address, uint32_t size);
  void startPlainRun();
  void settlePlainRun() {
    if (plainRun_.on) leavePlainRun();
  }
  void leavePlainRun();
  uint64_t plainRunKey(bool thumb) const { return quickStamp_ * 2 + (thumb ? 1 : 0); }
  // What a plain block's marking rests on changed (code, bank timing, sites,
  // observers): no block is known plain any more, and a plain run under way
  // ends (a range probe's callback may change sites inside one).
  void marksChanged() {
    ++quickStamp_;
    settlePlainRun();
  }
  // The start of a block on the fast engine that does not join the plain run.
  void startFastBlock(uint32_t address, uint32_t size);
  // What a block found fit to join a plain run needs there, in one small
  // slot beside its facts.
  struct PlainSlot {
    uint64_t where = 0;  // its size and address, as plainWhere() makes them
    uint64_t key = 0;    // plainRunKey() when it was found fit
    uint32_t instructions = 0, cycles = 0;
    BlockFacts* facts = nullptr;
  };
  static uint64_t plainWhere(uint32_t address, uint32_t size) {
    return static_cast<uint64_t>(size) << 32 | address;
  }
  // On the block path, once the block at `address` will start as far as the
  // budget goes: false when a breakpoint there stops the run first, or when
  // a breakpoint or probe inside it makes the run stop there first.
  bool passSites(uint32_t address, uint32_t bytes);
  // The first breakpoint or probe address in [from, to).
  std::optional<uint32_t> firstSiteIn(uint32_t from, uint32_t to) const;
  void usePerInstructionHook(bool on);
  // A Thumb BLX pair whose prefix is at `prefix` is about to run.
  void onBlxPair(uint32_t prefix);
  // The prefix's address when the Thumb block [from, to) ends in a BL or
  // BLX pair that Unicorn runs as one instruction.
  std::optional<uint32_t> pairAtEnd(uint32_t from, uint32_t to) const;
  bool isBlxPair(uint32_t prefix) const;
  std::optional<uint32_t> blxPairAtEnd(uint32_t from, uint32_t to) const;
  // The Thumb halfword, the ARM word at `address` (0 where no memory is).
  uint16_t thumbHalf(uint32_t address) const;
  uint32_t armWord(uint32_t address) const;
  // Whether an instruction in [from, to) may touch memory.
  bool touchesMemory(uint32_t from, uint32_t to, bool thumb) const;
  // The facts of the block [address, address + bytes) in that state, looked
  // up or worked out.
  BlockFacts& factsOf(uint32_t address, uint32_t bytes, bool thumb);
  // Hooks the pair's prefix on the block path; false if it already was.
  bool watchBlxPair(uint32_t prefix);
  // Instructions of the current block before `address`, on the block path.
  uint64_t countBefore(uint32_t address) const;
  // The limit check of a block start on the block path, once the block is
  // to run: false when the budget or a split ends inside it before this
  // engine's own count stops it (the fast engine has none).
  bool blockFits() const;
  // One start of the engine chosen for the next block, at `start`.
  int startEngine(uint32_t start);
  // The fast engine's run from the loop at `start` was too short to pay:
  // the run stays on the counted engine there while the code is the same.
  void dropFastEntry(uint32_t start);
  // Instructions in [from, to) of one block, as Unicorn splits them.
  uint64_t instructionsIn(uint32_t from, uint32_t to, bool thumb) const;
  // On the block path, during a hook on the instruction at `address`: that
  // instruction is started.
  void syncCount(uint32_t address) {
    if (!perInstruction_) setCount(countBefore(address) + 1);
  }
  // The cycle count (CpuCycles.cpp): `executed` instructions, some of the
  // current block's, have started.
  // Inline: the block hook sets it at every block.
  void setCount(uint64_t executed) {
    executed_ = executed;
    if (blockFacts_) cycles_ = blockCycleStart_ + blockExtra_ + cyclesIntoBlock(executed - blockStart_);
  }
  uint64_t cyclesIntoBlock(uint64_t index) const {
    if (!blockFacts_) return 0;
    const auto& before = blockFacts_->cyclesBefore;
    return before[std::min<uint64_t>(index, before.size() - 1)];
  }
  uint64_t indexInBlock() const { return perInstruction_ ? blockIndex_ : executed_ - blockStart_; }
  void workOutCycles(BlockFacts& facts) const;
  uint64_t timingChanges() const;
  void chargeDevice(uint32_t address, unsigned size, bool write);
  // A block's closing conditional branch was charged as taken; the next pc
  // tells whether it fell through instead.
  void armFallThrough(const BlockFacts& facts);
  void fellThrough(uint32_t pc);
  // The budget's end lowered to the instruction of the current block, from
  // its `index`-th on, at which the cycle limit is reached.
  void limitByCycles(uint64_t index);
  // The instruction that just started is taken back (a watchpoint's).
  void uncountStarted();
  // Before the block that starts now; `fastNext`: the fast engine runs it.
  void stopAtBlock(bool fastNext = false);
  void blockRuns();
  void settleCount(int err);
  bool fault(int err);  // false when it cannot be vectored
  void undoIgnoredWrites();

  Bus& bus_;
  std::vector<DeviceWindow> windows_;
  Engines engines_;
  uc_struct* uc_ = nullptr;  // the engine that holds the state: the counted one but while the fast one runs
  bool fast_ = false;        // the fast engine runs
  bool fastNext_ = false;    // the next start is the fast engine's
  bool leftFast_ = false;    // the fast engine's run ended at a block it may not run
  uint64_t executed_ = 0;
  uint64_t limit_ = 0;
  uint64_t budgetLimit_ = 0;  // limit_ as the budget set it, before cycles or stops lowered it
  uint64_t cycles_ = 0;
  uint64_t cycleLimit_ = kNoCycleLimit;
  const cycles::MemoryTiming* timing_ = nullptr;
  unsigned flatCycles_ = 1;
  BlockFacts* blockFacts_ = nullptr;  // the current block's (nullptr: none yet this start)
  uint64_t blockCycleStart_ = 0;      // cycles_ at its first instruction
  uint64_t blockExtra_ = 0;           // device cycles charged in it so far
  uint64_t blockIndex_ = 0;           // per instruction: its instructions started
  uint64_t lastCost_ = 0;             // per instruction: the cycles of the last one started
  uint32_t fallThroughAt_ = 0;        // where the current block's closing branch falls through to
  uint32_t fallThroughCycles_ = 0;    // ... and the cycles given back then
  enum class Pending { None, Stop, Breakpoint, Watch, Swi, Undefined, Abort } pending_ = Pending::None;
  uint32_t pendingAt_ = 0;
  // A run that resumes where a breakpoint stopped the last one passes that
  // breakpoint once; any other first instruction is checked like the rest.
  std::optional<uint32_t> stoppedAtBreakpoint_;
  bool atRunStart_ = false;  // this run resumes from stoppedAtBreakpoint_
  uint64_t runStart_ = 0;    // executed_ when the run began
  uint32_t runStartPc_ = 0;
  std::set<uint32_t> breakpoints_;
  std::unordered_map<uint32_t, Engines::Hook> blxPairs_;  // prefix address -> its hook (block path)
  std::optional<uint32_t> blxPairInBlock_;                // on the per-instruction path
  // The block path's count: where the current block began and what it holds.
  bool perInstruction_ = false;
  size_t codeHook_ = 0;
  uint32_t blockAddress_ = 0;
  uint32_t blockBytes_ = 0;
  bool blockThumb_ = false;
  uint64_t blockStart_ = 0;  // executed_ at the block's first instruction
  uint64_t blockEnd_ = 0;    // ... after its last
  static constexpr uint64_t kNoLimit = ~0ull;
  uint64_t engineLimit_ = 0;  // where Unicorn's own count stops this start (the fast engine has none)
  static constexpr uint64_t kNoSplit = ~0ull;
  uint64_t splitLimit_ = kNoSplit;  // the count at a site inside the block, which the next start stops at
  bool stoppedAtBlock_ = false;     // before the block's first instruction
  // Quick block starts (startsQuickly).
  bool quick_ = false;            // the block that runs is plain: the next one may start quickly
  uint64_t quickStamp_ = 1;       // moves with all that a plain block's marking rests on
  uint64_t quickTiming_ = 0;      // timingChanges() when the stamp last moved for it
  uint64_t blockCycleEnd_ = 0;    // cycles_ after the current block, device cycles aside
  uint64_t blockQuietUntil_ = 0;  // setBlockQuiet()'s
  struct PlainRun {
    bool on = false;
    uint64_t executed = 0, cycles = 0;  // after its last block
    uint64_t stopAt = 0;                // a block that would end past this count does not join
    uint64_t cycleStop = 0;             // ... nor one that would reach this cycle count
    uint64_t key = 0;                   // plainRunKey() of the blocks that may join
    BlockFacts* last = nullptr;
  } plainRun_;
  std::array<PlainSlot, BlockFactsTable::kSlots> plainSlots_{};
  BlockFactsTable facts_;
  BlockFacts uncached_;  // the facts of a block in RAM, worked out each time
  // The state the next block starts in, when the block before could not
  // change it (saves reading the CPSR at each block).
  bool stateKnown_ = false;
  bool knownThumb_ = false;
  std::vector<RunObserver*> observers_;
  std::vector<RunObserver*> blockObservers_;  // those of observers_ that see blocks
  struct Observed {
    uint32_t address = 0, bytes = 0;
    uint64_t instructions = 0, executed = 0;
  } observed_;  // the block the observers saw last
  uint64_t blockInstructions_ = 0;
  bool blockToObserve_ = false;  // per instruction: observers see the block at its first instruction
  uint32_t pageSize_ = 0;
  mutable const Bus::Region* codeRegion_ = nullptr;  // where the last Thumb block ended
  uint64_t codeChanges_ = 0;
  // An access in user mode to the answering part of a partly mapped page was
  // let through; Unicorn now takes the whole page as accessible until its TLB
  // entry is dropped, which the run does before the next block.
  bool rearmPartialPages_ = false;
  bool inEngine_ = false;             // inside uc_emu_start
  bool stopBeforeNextBlock_ = false;  // requestStop on the per-instruction path
  void rearmPartialPages();
  std::vector<const Bus::Region*> partialPages_;  // the bus's pages mapped only in part
  std::string haltReason_;
  struct Restore {
    uint8_t* at;
    unsigned size;
    std::array<uint8_t, 8> bytes;
  };
  std::vector<Restore> restores_;

  struct Watch {
    Cpu* cpu;
    uint32_t address, length;
    Access access;
    Engines::Hook hook;
  };
  std::vector<std::unique_ptr<Watch>> watches_;
  std::optional<WatchHit> watchHit_;
  static constexpr uint64_t kNoWatchResume = ~0ull;
  // The count at the last watchpoint stop: the instruction there runs again
  // without stopping at its access.
  uint64_t watchResumeAt_ = kNoWatchResume;
  void watchHit(const Watch& w, uint32_t address, unsigned size, bool write);
  void retranslate();  // every translated block again, with the hooks set now
  struct ProbeSite {
    std::vector<std::pair<ProbeId, std::function<void()>>> probes;
  };
  std::map<uint32_t, ProbeSite> probes_;  // by address
  uint64_t siteChanges_ = 0;              // each change of breakpoints_ or probes_
  void sitesChanged() {
    ++siteChanges_;
    marksChanged();
  }
  struct RangeProbe {
    ProbeId id;
    uint32_t begin, end;
    std::function<void(uint32_t)> fn;
    Engines::Hook hook;
  };
  std::vector<std::unique_ptr<RangeProbe>> rangeProbes_;
  ProbeId nextProbe_ = 1;
  // The instruction whose probes ran last, so that a block start seen twice
  // for one execution (the run stopped before it in between) calls once.
  std::pair<uint32_t, uint64_t> probedAt_{1, 0};
  void runProbes(uint32_t address);
};

inline bool Cpu::startsQuickly(uint32_t address, uint32_t size) {
  if (blockEnd_ >= blockQuietUntil_) return false;  // the most frequent way out: idle skipping looks
  BlockFacts& f = facts_.slot(address);
  const uint64_t end = blockEnd_ + f.instructions;
  const uint64_t cycles = blockCycleEnd_ - (address == fallThroughAt_ ? fallThroughCycles_ : 0);
  if (f.quickAt != quickStamp_ || f.address != address || f.bytes != size || f.thumb != blockThumb_ ||
      !((f.quickEngines >> static_cast<unsigned>(fast_)) & 1u) ||
      end > std::min({limit_, splitLimit_, engineLimit_}))
    return false;
  const uint64_t blockCycles = f.cyclesBefore.back();  // a marked block's cycles are worked out
  if (cycles + blockCycles >= cycleLimit_) return false;
  executed_ = blockEnd_;
  cycles_ = cycles;
  blockStart_ = executed_;
  blockCycleStart_ = cycles;
  blockCycleEnd_ = cycles + blockCycles;
  blockEnd_ = end;
  blockFacts_ = &f;
  blockAddress_ = address;
  blockBytes_ = size;
  blockInstructions_ = f.instructions;
  fallThroughAt_ = address + size;
  fallThroughCycles_ = f.fallThroughCycles;
  quick_ = stateKnown_ = f.keepsState;
  return true;
}

inline bool Cpu::joinsPlainRun(uint32_t address, uint32_t size) {
  PlainRun& run = plainRun_;
  const PlainSlot& s = plainSlots_[BlockFactsTable::index(address)];
  const uint64_t executed = run.executed + s.instructions;
  const uint64_t cycles = run.cycles + s.cycles;
  if (s.where != plainWhere(address, size) || s.key != run.key || executed > run.stopAt ||
      cycles >= run.cycleStop)
    return false;
  run.executed = executed;
  run.cycles = cycles;
  run.last = s.facts;
  return true;
}

}  // namespace dorbo::sim
