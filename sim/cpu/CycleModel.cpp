#include "cpu/CycleModel.h"

#include <bit>
#include <span>

namespace dorbo::sim::cycles {

namespace {

// What adds to a row's base cost, from the fields of the instruction.
enum class Extra {
  None,
  RegisterShift,    // data processing: +1 I for a shift by a register; a write to the pc refills
  LoadToPc,         // a load into the pc refills the pipeline: +2 fetches
  Accumulate,       // a multiply with accumulate: +1 I
  LoadMultiple,     // one transfer a register; the pc in the list refills
  StoreMultiple,    // one transfer a register
  ThumbPop,         // one transfer a register, the pc (bit 8) included
  ThumbPush,        // one transfer a register, the lr (bit 8) included
  ThumbLoadList,    // LDMIA: one transfer a register
  ThumbStoreList,   // STMIA: one transfer a register
  ThumbHiRegister,  // ADD or MOV into the pc refills
  ThumbShiftByReg,  // the ALU's register shifts: +1 I
};

struct Row {
  uint32_t mask, match;
  Cost base;
  Extra extra;
};

constexpr Cost kRefill{3, 0, 0};     // a branch: 2S + 1N
constexpr Cost kUndefined{3, 0, 1};  // the undefined-instruction trap: 2S + 1N + 1I
constexpr Cost kLoad{1, 1, 1};       // 1S + 1N + 1I
constexpr Cost kStore{1, 1, 0};      // 2N
constexpr Cost kOne{1, 0, 0};        // 1S
constexpr Cost kMultiply{1, 0, kMultiplyCycles};
constexpr uint32_t kRefillFetches = 2;  // the two fetches after the one a branch takes anyway

// First match wins.
constexpr Row kArm[] = {
    {0xF0000000, 0xF0000000, kUndefined, Extra::None},       // the "never" condition: ARMv5 space
    {0x0FC000F0, 0x00000090, kMultiply, Extra::Accumulate},  // MUL, MLA
    {0x0F8000F0, 0x00800090, {1, 0, kMultiplyCycles + 1}, Extra::Accumulate},  // UMULL ... SMLAL
    {0x0FB00FF0, 0x01000090, {1, 2, 1}, Extra::None},                          // SWP, SWPB
    {0x0FFFFFF0, 0x012FFF10, kRefill, Extra::None},                            // BX
    {0x0E100090, 0x00100090, kLoad, Extra::LoadToPc},                          // LDRH, LDRSB, LDRSH
    {0x0E100090, 0x00000090, kStore, Extra::None},                             // STRH
    {0x0FBF0FFF, 0x010F0000, kOne, Extra::None},                               // MRS
    {0x0DB0F000, 0x0120F000, kOne, Extra::None},                               // MSR
    {0x0C000000, 0x00000000, kOne, Extra::RegisterShift},                      // data processing
    {0x0E000010, 0x06000010, kUndefined, Extra::None},                         // undefined
    {0x0C100000, 0x04100000, kLoad, Extra::LoadToPc},                          // LDR, LDRB
    {0x0C100000, 0x04000000, kStore, Extra::None},                             // STR, STRB
    {0x0E100000, 0x08100000, {1, 0, 1}, Extra::LoadMultiple},                  // LDM
    {0x0E100000, 0x08000000, kOne, Extra::StoreMultiple},                      // STM
    {0x0E000000, 0x0A000000, kRefill, Extra::None},                            // B, BL
    {0x0F000000, 0x0F000000, kRefill, Extra::None},                            // SWI
    {0x00000000, 0x00000000, kUndefined, Extra::None},  // coprocessors: the chip has none
};

constexpr Row kThumb[] = {
    {0xF800, 0xF000, kOne, Extra::None},                // BL prefix
    {0xF800, 0xF800, kRefill, Extra::None},             // BL suffix
    {0xF800, 0xE800, kUndefined, Extra::None},          // BLX suffix: ARMv5
    {0xF800, 0xE000, kRefill, Extra::None},             // B
    {0xFF00, 0xDF00, kRefill, Extra::None},             // SWI
    {0xFF00, 0xDE00, kUndefined, Extra::None},          // undefined
    {0xF000, 0xD000, kRefill, Extra::None},             // conditional branch
    {0xF800, 0xC800, {1, 0, 1}, Extra::ThumbLoadList},  // LDMIA
    {0xF800, 0xC000, kOne, Extra::ThumbStoreList},      // STMIA
    {0xFE00, 0xBC00, {1, 0, 1}, Extra::ThumbPop},       // POP
    {0xFE00, 0xB400, kOne, Extra::ThumbPush},           // PUSH
    {0xF000, 0xB000, kOne, Extra::None},                // ADD SP, the rest of the miscellaneous space
    {0xF000, 0xA000, kOne, Extra::None},                // ADD rd, pc/sp
    {0xF800, 0x9800, kLoad, Extra::None},               // LDR rd, [sp]
    {0xF800, 0x9000, kStore, Extra::None},              // STR rd, [sp]
    {0xF800, 0x8800, kLoad, Extra::None},               // LDRH imm
    {0xF800, 0x8000, kStore, Extra::None},              // STRH imm
    {0xE800, 0x6800, kLoad, Extra::None},               // LDR, LDRB imm
    {0xE800, 0x6000, kStore, Extra::None},              // STR, STRB imm
    {0xFE00, 0x5000, kStore, Extra::None},              // STR reg
    {0xFE00, 0x5200, kStore, Extra::None},              // STRH reg
    {0xFE00, 0x5400, kStore, Extra::None},              // STRB reg
    {0xF000, 0x5000, kLoad, Extra::None},               // LDRSB, LDR, LDRH, LDRB, LDRSH reg
    {0xF800, 0x4800, kLoad, Extra::None},               // LDR rd, [pc]
    {0xFF00, 0x4700, kRefill, Extra::None},             // BX
    {0xFC00, 0x4400, kOne, Extra::ThumbHiRegister},     // ADD, CMP, MOV with a high register
    {0xFFC0, 0x4340, kMultiply, Extra::None},           // MUL
    {0xFC00, 0x4000, kOne, Extra::ThumbShiftByReg},     // ALU operations
    {0x0000, 0x0000, kOne, Extra::None},                // shifts, add, subtract, immediates
};

constexpr uint32_t kPc = 15;
constexpr uint32_t field(uint32_t word, unsigned shift, uint32_t mask) { return (word >> shift) & mask; }

Cost extra(Extra e, uint32_t w, Cost c) {
  switch (e) {
    case Extra::None:
      break;
    case Extra::RegisterShift: {
      const bool immediate = w & (1u << 25);
      if (!immediate && (w & (1u << 4))) ++c.internal;
      const uint32_t opcode = field(w, 21, 0xF);
      const bool writes = opcode < 0x8 || opcode > 0xB;  // TST, TEQ, CMP, CMN do not
      if (writes && field(w, 12, 0xF) == kPc) c.fetches += kRefillFetches;
      break;
    }
    case Extra::LoadToPc:
      if (field(w, 12, 0xF) == kPc) c.fetches += kRefillFetches;
      break;
    case Extra::Accumulate:
      if (w & (1u << 21)) ++c.internal;
      break;
    case Extra::LoadMultiple:
      c.data += static_cast<uint32_t>(std::popcount(w & 0xFFFFu));
      if (w & (1u << kPc)) c.fetches += kRefillFetches;
      break;
    case Extra::StoreMultiple:
      c.data += static_cast<uint32_t>(std::popcount(w & 0xFFFFu));
      break;
    case Extra::ThumbPop:
    case Extra::ThumbPush: {
      const bool extraRegister = w & (1u << 8);  // the pc or the lr
      c.data += static_cast<uint32_t>(std::popcount(w & 0xFFu)) + extraRegister;
      if (e == Extra::ThumbPop && extraRegister) c.fetches += kRefillFetches;
      break;
    }
    case Extra::ThumbLoadList:
    case Extra::ThumbStoreList:
      c.data += static_cast<uint32_t>(std::popcount(w & 0xFFu));
      break;
    case Extra::ThumbHiRegister: {
      const uint32_t op = field(w, 8, 3);
      const uint32_t rd = (field(w, 7, 1) << 3) | field(w, 0, 7);
      constexpr uint32_t kCmp = 1;
      if (op != kCmp && rd == kPc) c = kRefill;
      break;
    }
    case Extra::ThumbShiftByReg: {
      constexpr uint32_t kLsl = 2, kLsr = 3, kAsr = 4, kRor = 7;
      const uint32_t op = field(w, 6, 0xF);
      if (op == kLsl || op == kLsr || op == kAsr || op == kRor) ++c.internal;
      break;
    }
  }
  return c;
}

Cost decode(std::span<const Row> rows, uint32_t word) {
  for (const Row& row : rows)
    if ((word & row.mask) == row.match) return extra(row.extra, word, row.base);
  return kOne;  // not reached: each table ends with a row that matches anything
}

}  // namespace

Cost arm(uint32_t word) { return decode(kArm, word); }
Cost thumb(uint16_t half) { return decode(kThumb, half); }

uint32_t armFallThroughFetches(uint32_t w) {
  constexpr uint32_t kAlways = 0xE;
  const bool conditional = (w >> 28) < kAlways;
  const bool branch = (w & 0x0E000000) == 0x0A000000 || (w & 0x0FFFFFF0) == 0x012FFF10;  // B, BL; BX
  return conditional && branch ? kRefillFetches : 0;
}

uint32_t thumbFallThroughFetches(uint16_t h) {
  constexpr uint32_t kAlways = 0xE;
  return (h & 0xF000) == 0xD000 && ((h >> 8) & 0xF) < kAlways ? kRefillFetches : 0;
}

std::optional<Literal> armLiteral(uint32_t w, uint32_t at) {
  // LDR or LDRB with an immediate offset from the pc, pre-indexed, no write-back
  constexpr uint32_t kMask = 0x0F3F0000, kMatch = 0x051F0000;
  constexpr uint32_t kPrefetch = 8, kByte = 1u << 22, kUp = 1u << 23;
  if ((w & kMask) != kMatch || (w >> 28) == 0xF) return std::nullopt;
  const uint32_t offset = w & 0xFFF;
  const uint32_t base = at + kPrefetch;
  return Literal{(w & kUp) ? base + offset : base - offset, (w & kByte) ? 1u : 4u};
}

std::optional<Literal> thumbLiteral(uint16_t h, uint32_t at) {
  constexpr uint32_t kPrefetch = 4, kWord = 4;
  if ((h & 0xF800) != 0x4800) return std::nullopt;  // LDR rd, [pc, #imm8 x 4]
  return Literal{((at + kPrefetch) & ~3u) + (h & 0xFFu) * kWord, kWord};
}

}  // namespace dorbo::sim::cycles
