// Which instructions the idle fast-forward takes for stores: every encoding
// that may write memory, and none that cannot.
#include "cpu/Stores.h"

#include <gtest/gtest.h>

#include <cstring>

namespace dorbo::sim {
namespace {

// One row serves both tables: bits holds a whole 32-bit ARM word, or a Thumb halfword in its low
// 16 bits. The text in what is only printed when a case fails.
struct Encoding {
  const char* what;
  uint32_t bits;
  bool stores;
};

TEST(Stores, ArmEncodings) {
  // Most pairs differ from each other only in the load bit, bit 20: 0xE5801000 stores and
  // 0xE5901000 loads. The mul is there because its low byte has the same 1001 pattern in bits 7 to
  // 4 as swp, yet it writes no memory.
  const Encoding cases[] = {
      {"str r1, [r0]", 0xE5801000, true},
      {"strb r1, [r0, #1]", 0xE5C01001, true},
      {"str r1, [r0, r2]", 0xE7801002, true},
      {"strh r1, [r0]", 0xE1C010B0, true},
      {"strd r2, [r0]", 0xE1C020F0, true},
      {"stmfd sp!, {r4, lr}", 0xE92D4010, true},
      {"swp r1, r2, [r0]", 0xE1001092, true},
      {"stc p1, c0, [r0]", 0xED800100, true},
      {"ldr r1, [r0]", 0xE5901000, false},
      {"ldrh r1, [r0]", 0xE1D010B0, false},
      {"ldmfd sp!, {r4, pc}", 0xE8BD8010, false},
      {"mov r0, #1", 0xE3A00001, false},
      {"mul r0, r1, r2", 0xE0000291, false},
      {"b .", 0xEAFFFFFE, false},
      {"bx lr", 0xE12FFF1E, false},
      {"swi 0", 0xEF000000, false},
      {"mrs r0, cpsr", 0xE10F0000, false},
      {"undefined", 0xE7F000F0, false},
  };
  for (const Encoding& c : cases) EXPECT_EQ(armMayStore(c.bits), c.stores) << c.what;
}

TEST(Stores, ThumbEncodings) {
  // Among the register-offset forms the top byte decides: 0x50, 0x52 and 0x54 store, while 0x56
  // and 0x58 load. Push and pop differ in bit 11, 0xB510 against 0xBD10.
  const Encoding cases[] = {
      {"str r1, [r0]", 0x6001, true},
      {"strb r1, [r0]", 0x7001, true},
      {"strh r1, [r0]", 0x8001, true},
      {"str r1, [sp, #4]", 0x9101, true},
      {"stmia r0!, {r1}", 0xC002, true},
      {"push {r4, lr}", 0xB510, true},
      {"str r1, [r0, r2]", 0x5081, true},
      {"strh r1, [r0, r2]", 0x5281, true},
      {"strb r1, [r0, r2]", 0x5481, true},
      {"ldr r1, [r0]", 0x6801, false},
      {"ldrb r1, [r0]", 0x7801, false},
      {"ldrh r1, [r0]", 0x8801, false},
      {"ldr r1, [sp, #4]", 0x9901, false},
      {"ldmia r0!, {r1}", 0xC802, false},
      {"pop {r4, pc}", 0xBD10, false},
      {"ldrsb r1, [r0, r2]", 0x5681, false},
      {"ldr r1, [r0, r2]", 0x5881, false},
      {"bl (first half)", 0xF000, false},
      {"b .", 0xE7FE, false},
      {"bx lr", 0x4770, false},
      {"movs r0, #1", 0x2001, false},
      {"swi 0", 0xDF00, false},
  };
  // Each Thumb value in the table fits in 16 bits, so the cast loses nothing.
  for (const Encoding& c : cases) EXPECT_EQ(thumbMayStore(static_cast<uint16_t>(c.bits)), c.stores) << c.what;
}

TEST(Stores, ARunOfCodeStoresWhenAnyInstructionInItDoes) {
  const uint16_t thumb[] = {0x2001, 0x6801, 0xB510, 0x4770};  // movs, ldr, push, bx
  uint8_t code[sizeof thumb];
  std::memcpy(code, thumb, sizeof thumb);
  EXPECT_TRUE(codeMayStore(code, sizeof code, true));
  // The length counts bytes, not instructions: 4 bytes are the movs and the ldr, and the push at
  // offset 4 stays outside.
  EXPECT_FALSE(codeMayStore(code, 4, true));  // the first two only
  const uint32_t arm[] = {0xE3A00001, 0xE5901000};
  uint8_t armCode[sizeof arm];
  std::memcpy(armCode, arm, sizeof arm);
  // With false the bytes are taken as 32-bit ARM words, here a mov and a ldr.
  EXPECT_FALSE(codeMayStore(armCode, sizeof armCode, false));
}

}  // namespace
}  // namespace dorbo::sim
