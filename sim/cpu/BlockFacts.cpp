#include "cpu/BlockFacts.h"

namespace dorbo::sim {

namespace {
constexpr uint32_t kArmBranchClass = 0b101;  // B, BL (bits 27-25)
constexpr uint32_t kArmUnconditional = 0xF;  // the ARMv5 BLX immediate lives there
constexpr uint32_t kThumbConditional = 0xD;  // Bcc (bits 15-12), 0xE and 0xF conditions excepted
constexpr uint32_t kThumbBranch = 0x1C;      // B (bits 15-11)
constexpr uint32_t kThumbBlFirst = 0x1E;     // BL halves (bits 15-11): 0x1E, 0x1F
}  // namespace

bool armKeepsState(uint32_t i) {
  return ((i >> 25) & 7) == kArmBranchClass && (i >> 28) != kArmUnconditional;
}

bool thumbKeepsState(uint16_t h) {
  const uint32_t top4 = h >> 12, cond = (h >> 8) & 0xF, top5 = h >> 11;
  return (top4 == kThumbConditional && cond < 0xE) || top5 == kThumbBranch || top5 >= kThumbBlFirst;
}

}  // namespace dorbo::sim
