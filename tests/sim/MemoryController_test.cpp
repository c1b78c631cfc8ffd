/*
 * Checks the external memory controller model through its registers: values written to the four
 * bank configuration registers read back unchanged, and the bus width of each bank follows from
 * the value stored.
 */
#include "chip/MemoryController.h"

#include <gtest/gtest.h>

#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

class MemoryControllerTest : public ::testing::Test {
 protected:
  Clock clock;
  Trace trace{clock};
  MemoryController emc{trace};
};

TEST_F(MemoryControllerTest, BankWidthsBeforeAndAfterTheStartUpValues) {
  EXPECT_EQ(emc.busWidthBits(0), 16u) << "bank 0 boots 16 bits wide";
  // In these values bits 28 and 29 select the width: 0 gives 8 bits, 1 gives 16 and 2 gives 32.
  struct Case {
    unsigned bank;
    uint32_t value;
    unsigned width;
  } const cases[] = {{0, 0x10001000, 16}, {1, 0x00001445, 8}, {2, 0x10001000, 16}, {3, 0x20000000, 32}};
  for (const auto& c : cases) {
    emc.write(MemoryController::kBcfg0 + 4 * c.bank, c.value, 4);
    EXPECT_EQ(emc.bcfg(c.bank), c.value) << "BCFG" << c.bank;
    EXPECT_EQ(emc.read(MemoryController::kBcfg0 + 4 * c.bank, 4), c.value);
    EXPECT_EQ(emc.busWidthBits(c.bank), c.width) << "BCFG" << c.bank;
  }
  // A byte write at offset 3 replaces bits 24 to 31 alone, so 0x10001000 becomes 0x00001000 and
  // bank 0 drops from 16 to 8 bits.
  emc.write(MemoryController::kBcfg0 + 3, 0x00, 1);
  EXPECT_EQ(emc.busWidthBits(0), 8u) << "a byte write to the top lane";
  emc.reset();
  EXPECT_EQ(emc.bcfg(1), MemoryController::kResetValues[1]);
}

TEST_F(MemoryControllerTest, OtherOffsetsAreReported) {
  emc.read(0x10, 4);
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented read of EMC+0x010"));
}

}  // namespace
}  // namespace dorbo::sim
