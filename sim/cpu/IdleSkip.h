// Idle fast-forward. The firmware polls for ever, so an idle device would cost
// as much host time as a busy one. This recognises a loop that spins without
// effect: the same instructions from the same loop head, every register
// (cpsr included) the same at the end of an iteration as at its start, no
// store that changed memory, and only device reads without side effect whose
// values hold for a known time. The next iteration then must do exactly the
// same, so whole iterations are skipped by counting their instructions and
// cycles as executed, up to the point where something could change (the end of the
// CPU's slice, which is the next clock event, or the first instant a value
// that was read may change). Nothing the firmware can observe differs.
//
// Reading every register costs far more than running a short iteration, and
// most loops do work. So each visit of the head first reads one register,
// the one that differed last time (a loop's counter or pointer, as a rule):
// when it moved, the iteration did work and nothing more is read. Only when
// it stayed are all registers read, and compared at the next visit whose
// probe stays too. Watching starts again after every exception and at each
// slice start; at the same head as before, that one register is read first
// too, and the rest only when it stayed. A head whose probe keeps moving
// is not looked at for a while: nothing is looked at for as many
// instructions as kFirstBackOff of its iterations take, for twice as long
// each time it is still moving (up to kLongestBackOff iterations). That
// bounds how late an idle loop is seen once a busy one settles into it, and
// the CPU starts blocks quickly meanwhile (Cpu::setBlockQuiet). The probe
// only tells which visits to compare; every skip rests on the full
// comparison.
//
// Breakpoints and watchpoints leave it on. A loop that holds a breakpoint in
// the code it ran is never skipped (the stop would come at its next pass);
// one whose loads or stores a watchpoint sees stops the run at that access
// in the iteration being watched, and every run starts watching afresh, so
// no iteration that reached a watched access is ever the one compared.
//
// Stores are not watched one by one (with a hook on every store, Unicorn
// would slow every load down too): the code of each block is decoded for
// store instructions instead (kept with the CPU's facts of the block). A loop without any is done with; one
// that stores (a call that pushes, say) and comes back the same twice is run once more from a copy of RAM,
// and skipped if RAM then equals the copy.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/Bus.h"
#include "cpu/Arm.h"

namespace dorbo::sim {

class Cpu;

class IdleSkip {
 public:
  // Longer loops are not looked at (a search bound, not a rule).
  static constexpr uint64_t kMaxIteration = 128;
  static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
  // Visits whose probe moved, in a row, before nothing is looked at for
  // kFirstBackOff of the loop's iterations; each back-off after which it
  // still moves is twice as long as the one before, up to kLongestBackOff.
  static constexpr unsigned kMovesBeforeBackOff = 4;
  static constexpr unsigned kFirstBackOff = 8;
  static constexpr unsigned kLongestBackOff = 1024;

  IdleSkip(Cpu& cpu, const Bus& bus) : cpu_(cpu), bus_(bus) {}

  // Forget the loop being watched (a slice starts, an exception is taken, a
  // state is loaded). A back-off goes on, unless the count went back.
  void reset();
  // Something with an effect happened during the iteration being watched.
  void noteEffect() { effect_ = true; }
  // A device read whose value stays the same while the CPU's cycle count is
  // below `cycleCount`.
  void noteHoldsUntil(uint64_t cycleCount);
  bool watching() const { return watching_; }
  // Blocks and instructions before this count are not looked at (a
  // back-off); 0 when none is.
  uint64_t quietUntil() const { return quietUntil_; }
  // Before each instruction: the `bytes` of code at pc about to run, in
  // Thumb state or not.
  void step(uint32_t pc, uint32_t bytes, bool thumb);
  // Before each translated block, from the CPU's onBlock (the loop then is
  // seen at block granularity, with the same counts).
  void stepBlock(uint32_t pc);
  uint64_t skippedInstructions() const { return skipped_; }

 private:
  static constexpr unsigned kSameVisitsBeforeCopy = 2;
  static constexpr unsigned kMostVisitsBeforeCopy = 1024;

  using Registers = CoreRegisters;
  void watchFrom(uint32_t pc);
  // A new iteration starts at the head, now.
  void beginIteration();
  // Where the loop stands at the code about to run at pc.
  void follow(uint32_t pc);
  void atHead();
  // The probe register at a visit of the head moved.
  void probeMoved(uint32_t now);
  bool quiet() const;
  // A visit of the head: the instructions since the last one, if they make
  // an iteration, are the loop's length.
  void noteIteration();
  // Every register at the head, kept for the next visit's comparison;
  // `learnProbe`: a register that moved since the last visit becomes the probe.
  void readAllAtHead(bool learnProbe);
  bool mayStore(uint32_t pc, uint32_t bytes, bool thumb);
  // Every region of writable memory, with where it goes in memoryAtHead_.
  void forEachWritable(const std::function<void(const Bus::Region&, size_t at)>& f) const;
  void keepMemory();
  bool memoryKept() const;

  Cpu& cpu_;
  const Bus& bus_;
  const Bus::Region* codeRegion_ = nullptr;  // where the last code looked at lies
  bool watching_ = false;
  uint32_t head_ = 0;
  uint32_t lastPc_ = 0;
  uint64_t headCount_ = 0;
  uint64_t headCycles_ = 0;
  // Registers at the previous visit of the head, when every one was read
  // there; otherwise only the probe register's value is known.
  bool haveRegisters_ = false;
  Registers atHead_{};
  size_t probe_ = 0;  // the register read first at each visit
  uint32_t probeValue_ = 0;
  unsigned moves_ = 0;       // visits in a row whose probe moved
  uint64_t iteration_ = 1;   // instructions of the head's last whole iteration
  uint64_t quietUntil_ = 0;  // the count at which a back-off ends
  unsigned nextBackOff_ = kFirstBackOff;
  bool effect_ = false;
  bool stores_ = false;                         // the iteration ran a store instruction
  bool breakpoint_ = false;                     // a block the iteration ran holds a breakpoint
  unsigned sameVisits_ = 0;                     // visits of the head in a row with the registers the same
  unsigned copyAfter_ = kSameVisitsBeforeCopy;  // such visits before RAM is copied
  // RAM as it was at the start of this iteration, when kept.
  bool haveMemory_ = false;
  std::vector<uint8_t> memoryAtHead_;
  uint64_t holdsUntil_ = kForever;
  uint64_t skipped_ = 0;
};

}  // namespace dorbo::sim
