// What an instruction costs on the ARM7TDMI-S: the cycle table of the core's
// technical reference manual, split into what the memory system decides
// (code fetches, data accesses) and what it does not (internal cycles).
//
// The table counts S (sequential), N (non-sequential) and I (internal)
// cycles. The chip's external banks do not burst, so a sequential access
// costs what a non-sequential one does, and the cost of an instruction is
//     fetches x (the fetch from where the code is)
//   + data x (one on-chip RAM cycle; a device access adds its bus cycles)
//   + internal.
// Decided here, where the table depends on what is only known as the code
// runs:
// - a conditional instruction costs what it costs when it executes (a
//   failed condition would be one fetch); a conditional branch ends its
//   block, and the CPU gives its refill back when the next block starts
//   where the branch falls through (the FallThroughFetches functions);
// - the multiplier's early termination is taken at its worst, the
//   multiplier operand as a full 32-bit value (m = 4);
// - the refill after a branch is fetched at the cost of the branch's own
//   region.
#pragma once
#include <cstdint>
#include <optional>

namespace dorbo::sim::cycles {

struct Cost {
  uint32_t fetches = 1;   // instruction fetches (S or N cycles from code memory)
  uint32_t data = 0;      // data accesses (loads, stores, LDM/STM transfers)
  uint32_t internal = 0;  // I cycles

  Cost& operator+=(const Cost& o) {
    fetches += o.fetches;
    data += o.data;
    internal += o.internal;
    return *this;
  }
  friend bool operator==(const Cost&, const Cost&) = default;
};

// The multiplier's I cycles for a full 32-bit multiplier operand.
constexpr uint32_t kMultiplyCycles = 4;

Cost arm(uint32_t word);
Cost thumb(uint16_t half);
// The fetches a conditional branch (B, BL, BX; Thumb Bcc) does not make when
// it falls through: the refill. 0 for any other instruction.
uint32_t armFallThroughFetches(uint32_t word);
uint32_t thumbFallThroughFetches(uint16_t half);

// A load whose address is fixed by the code itself (a literal pool read
// through the pc): its memory is known when the block is translated.
struct Literal {
  uint32_t address;
  unsigned bytes;
};
// `at` is the address of the instruction.
std::optional<Literal> armLiteral(uint32_t word, uint32_t at);
std::optional<Literal> thumbLiteral(uint16_t half, uint32_t at);

// What memory costs, as the board's bus and its settings make it.
class MemoryTiming {
 public:
  virtual ~MemoryTiming() = default;
  // The cycles of a read of `bytes` from memory at `address` in a run of
  // reads from the same place (an instruction fetch, a literal).
  virtual unsigned readCycles(uint32_t address, unsigned bytes) const = 0;
  // The cycles a device access of `bytes` at `address` takes beyond the one
  // cycle its instruction's data access is charged already.
  virtual unsigned deviceCycles(uint32_t address, unsigned bytes, bool write) const = 0;
  // Goes up whenever readCycles may answer otherwise than before.
  virtual uint64_t changes() const = 0;
};

// The cycles of `cost` with code fetched at `fetchCycles` an instruction and
// data at one cycle an access.
constexpr uint64_t of(const Cost& cost, uint32_t fetchCycles) {
  return uint64_t{cost.fetches} * fetchCycles + cost.data + cost.internal;
}

}  // namespace dorbo::sim::cycles
