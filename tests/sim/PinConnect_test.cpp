/*
 * Checks that the pin function registers keep what is written to them, by word or by byte, and
 * that an access to another offset ends up in the trace's list of unimplemented accesses.
 */
#include "chip/PinConnect.h"

#include <gtest/gtest.h>

#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

class PinConnectTest : public ::testing::Test {
 protected:
  Clock clock;
  Trace trace{clock};
  PinConnect pins{trace};
};

TEST_F(PinConnectTest, PinFunctionsAreStoredAsWritten) {
  pins.write(PinConnect::kPinsel0, 0x80058055, 4);
  pins.write(PinConnect::kPinsel1, 0x014000A8, 4);
  pins.write(PinConnect::kPinsel2, 0x0DE049D4, 4);
  // Replaces the lowest byte only: 0x80058055 becomes 0x80058005.
  pins.write(PinConnect::kPinsel0, 0x5, 1);
  EXPECT_EQ(pins.pinsel(0), 0x80058005u);
  EXPECT_EQ(pins.pinsel(1), 0x014000A8u);
  EXPECT_EQ(pins.read(PinConnect::kPinsel2, 4), 0x0DE049D4u);
}

TEST_F(PinConnectTest, OtherOffsetsAreReported) {
  pins.write(0x08, 1, 4);
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented write of PINSEL+0x008"));
}

}  // namespace
}  // namespace dorbo::sim
