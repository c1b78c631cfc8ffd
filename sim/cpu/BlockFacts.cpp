#include "cpu/BlockFacts.h"

namespace dorbo::sim {

namespace {
constexpr uint32_t kArmBranchClass = 0b101;    // B, BL (bits 27-25)
constexpr uint32_t kArmUnconditional = 0xF;    // the ARMv5 BLX immediate lives there
constexpr uint32_t kThumbConditional = 0xD;    // Bcc (bits 15-12), 0xE and 0xF conditions excepted
constexpr uint32_t kThumbBranch = 0x1C;        // B (bits 15-11)
constexpr uint32_t kThumbBlFirst = 0x1E;       // BL halves (bits 15-11): 0x1E, 0x1F
constexpr uint32_t kArmSingleTransfer = 0b01;  // LDR, STR and the media space (bits 27-26)
constexpr uint32_t kArmBlockTransfer = 0b100;  // LDM, STM (bits 27-25)
constexpr uint32_t kArmCoprocessor = 0b11;     // LDC, STC, CDP, MRC, MCR; SWI (bits 27-26)
constexpr uint32_t kArmExtraBits = (1u << 7) | (1u << 4);
constexpr uint32_t kArmMultiply = 0b1001;  // bits 7-4 of the multiplies (bits 27-24 clear)
constexpr uint32_t kArmLinkBit = 1u << 24;
constexpr uint32_t kArmOffsetSign = 1u << 23;
constexpr uint32_t kThumbBranchSign = 1u << 10;
constexpr uint32_t kThumbConditionalSign = 1u << 7;
}  // namespace

bool armTouchesMemory(uint32_t i) {
  const uint32_t top2 = (i >> 26) & 3, top3 = (i >> 25) & 7;
  if ((i >> 28) == kArmUnconditional || top2 == kArmSingleTransfer || top3 == kArmBlockTransfer ||
      top2 == kArmCoprocessor)
    return true;
  // The halfword and signed transfers and SWP; the multiplies share the space.
  return top3 == 0 && (i & kArmExtraBits) == kArmExtraBits &&
         !(((i >> 24) & 0xF) == 0 && ((i >> 4) & 0xF) == kArmMultiply);
}

bool thumbTouchesMemory(uint16_t h) {
  const uint32_t top4 = h >> 12, top5 = h >> 11;
  constexpr uint32_t kPcRelativeLoad = 0b01001;
  constexpr uint32_t kSwi = 0xDF;  // bits 15-8; the handler it enters does
  // 0101-1001: register and immediate offsets, halfwords, SP-relative;
  // 1011: push and pop (with the stack adjustments); 1100: LDMIA/STMIA.
  return top5 == kPcRelativeLoad || (top4 >= 0b0101 && top4 <= 0b1001) || top4 == 0b1011 || top4 == 0b1100 ||
         (h >> 8) == kSwi;
}

bool armBranchesBack(uint32_t i) {
  return ((i >> 25) & 7) == kArmBranchClass && (i >> 28) != kArmUnconditional && !(i & kArmLinkBit) &&
         (i & kArmOffsetSign);
}

bool thumbBranchesBack(uint16_t h) {
  const uint32_t top4 = h >> 12, cond = (h >> 8) & 0xF, top5 = h >> 11;
  if (top5 == kThumbBranch) return h & kThumbBranchSign;
  return top4 == kThumbConditional && cond < 0xE && (h & kThumbConditionalSign);
}

bool armKeepsState(uint32_t i) {
  return ((i >> 25) & 7) == kArmBranchClass && (i >> 28) != kArmUnconditional;
}

bool thumbKeepsState(uint16_t h) {
  const uint32_t top4 = h >> 12, cond = (h >> 8) & 0xF, top5 = h >> 11;
  return (top4 == kThumbConditional && cond < 0xE) || top5 == kThumbBranch || top5 >= kThumbBlFirst;
}

}  // namespace dorbo::sim
