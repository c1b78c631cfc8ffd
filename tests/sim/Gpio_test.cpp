/*
 * Tests the two register windows, legacy and fast, that act on one shared set of port latches and
 * directions. The fixture wires both windows to the same ports and supplies the callback that says
 * which window drives a port. Tests write through a window and then check the result through its
 * registers, through the other window or directly in the ports. Accesses to registers that cannot
 * serve them are checked through the trace's set of reports.
 */
#include "chip/Gpio.h"

#include <gtest/gtest.h>

#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

constexpr uint32_t kFio0 = 0x00;
constexpr uint32_t kFio1 = FastGpio::kPortStride;
constexpr uint32_t kIo0 = 0x00;
constexpr uint32_t kIo2 = 2 * LegacyGpio::kPortStride;

class GpioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback reads scs at each call, so a test can switch windows by assigning scs. The
    // value 3 gives 1 for ports 0 and 1 and 0 for ports 2 and 3.
    ports.fastSelected = [this](unsigned port) { return (scs >> port) & 1; };
  }
  Clock clock;
  Trace trace{clock};
  // Must stay declared before the two windows, which are constructed from it; members are
  // initialized in declaration order.
  GpioPorts ports;
  LegacyGpio io{ports, trace};
  FastGpio fio{ports, trace};
  uint32_t scs = 3;  // ports 0 and 1 on the fast registers, as the firmware sets SCS
  // Has no effect until a test installs a ports.inputs callback that returns it.
  uint32_t externalPort0 = 0xFFFFFFFF;
};

TEST_F(GpioTest, FirmwareSetUpLeavesTheBacklightOffAndP011Low) {
  fio.write(kFio0 + FastGpio::kMask, 0, 4);
  fio.write(kFio0 + FastGpio::kDir, 0x000A0955, 4);
  // Clearing everything first makes the latch exactly the value set next. Bits 4, 6 and 11 are
  // outputs in 0x000A0955, and 0x7BF5F37F has bits 4 and 6 set and bit 11 clear.
  fio.write(kFio0 + FastGpio::kClr, 0xFFFFFFFF, 4);
  fio.write(kFio0 + FastGpio::kSet, 0x7BF5F37F, 4);
  const uint32_t pins = fio.read(kFio0 + FastGpio::kPin, 4);
  EXPECT_TRUE(pins & (1u << 4)) << "P0.4 high: backlight off";
  EXPECT_TRUE(pins & (1u << 6));
  EXPECT_FALSE(pins & (1u << 11));
  EXPECT_EQ(fio.read(kFio0 + FastGpio::kSet, 4), 0x7BF5F37Fu);
  fio.write(kFio0 + FastGpio::kClr, 0x10, 4);
  EXPECT_FALSE(ports.pins(0) & 0x10) << "FIO0CLR 0x10 lights it";
}

TEST_F(GpioTest, PinsReadOutputsFromTheLatchAndInputsFromOutside) {
  ports.inputs = [this](unsigned port, const GpioPorts&) { return port == 0 ? externalPort0 : 0xFFFFFFFFu; };
  externalPort0 = 0x0000FFFF;
  fio.write(kFio0 + FastGpio::kDir, 0xFF0000FF, 4);
  fio.write(kFio0 + FastGpio::kSet, 0x0F00000F, 4);
  // Outputs 0xFF0000FF give 0x0F00000F from the latch; the remaining bits 8-23 take 0x0000FF00
  // from the outside level 0x0000FFFF.
  EXPECT_EQ(fio.read(kFio0 + FastGpio::kPin, 4), 0x0F00FF0Fu);
  EXPECT_EQ(io.read(kIo0 + LegacyGpio::kPin, 4), 0x0F00FF0Fu) << "the legacy window reads the same pins";
}

// The value is given right-aligned, as the bus access carries it, and the offset picks the lane:
// 0x8001 written as a halfword at byte 2 lands as 0x80010000.
struct LaneCase {
  const char* what;
  uint32_t offset;
  unsigned size;
  uint32_t value;
  uint32_t latchAfter;  // from 0x00000000
};
const LaneCase kSetLanes[] = {
    {"FIO1SET byte 2", kFio1 + FastGpio::kSet + 2, 1, 0x01, 0x00010000},
    {"FIO1SET upper half", kFio1 + FastGpio::kSet + 2, 2, 0x8001, 0x80010000},
    {"FIO1SET byte 3", kFio1 + FastGpio::kSet + 3, 1, 0xFF, 0xFF000000},
    {"FIO1PIN byte 1 writes only its lane", kFio1 + FastGpio::kPin + 1, 1, 0xA5, 0x0000A500},
    {"FIO1SET word", kFio1 + FastGpio::kSet, 4, 0x12345678, 0x12345678},
};

TEST_F(GpioTest, ByteAndHalfwordLanesOfTheFastRegisters) {
  for (const auto& c : kSetLanes) {
    // Each row needs a zero latch, or bits set by the row before would show up in its result.
    ports.reset();
    fio.write(c.offset, c.value, c.size);
    EXPECT_EQ(ports.latch(1), c.latchAfter) << c.what;
  }
  ports.reset();
  // All pins become outputs so that the pin reads below return the latch and not outside levels.
  fio.write(kFio1 + FastGpio::kDir, 0xFFFFFFFF, 4);
  fio.write(kFio1 + FastGpio::kPin, 0x00C30000, 4);
  EXPECT_EQ(fio.read(kFio1 + FastGpio::kPin + 2, 1), 0xC3u) << "FIO1PIN2";
  EXPECT_EQ(fio.read(kFio1 + FastGpio::kPin + 2, 2), 0x00C3u) << "FIO1PINU";
  // The byte acts on bits 16-23 only: 0xC3 without 0x03 leaves 0xC0.
  fio.write(kFio1 + FastGpio::kClr + 2, 0x03, 1);
  EXPECT_EQ(ports.latch(1), 0x00C00000u);
  fio.write(kFio1 + FastGpio::kDir + 1, 0x00, 1);
  EXPECT_EQ(ports.dir(1), 0xFFFF00FFu) << "FIO1DIR1";
}

TEST_F(GpioTest, MaskedBitsAreNeitherWrittenNorRead) {
  fio.write(kFio0 + FastGpio::kDir, 0xFFFFFFFF, 4);
  // Bits 4-7 are set before the mask covers them, so the later steps can show that masked bits
  // keep a 1 as well as a 0.
  fio.write(kFio0 + FastGpio::kSet, 0x000000F0, 4);
  fio.write(kFio0 + FastGpio::kMask, 0x000000FF, 4);
  fio.write(kFio0 + FastGpio::kSet, 0x00000F0F, 4);
  EXPECT_EQ(ports.latch(0), 0x00000FF0u) << "FIOSET: bits 0-3 masked";
  fio.write(kFio0 + FastGpio::kClr, 0xFFFFFFFF, 4);
  EXPECT_EQ(ports.latch(0), 0x000000F0u) << "FIOCLR: the masked byte kept";
  // A pin write replaces the unmasked bits and keeps the masked byte 0xF0, giving 0xFFFFFFF0. The
  // read after it still shows 0 for bits 4-7, although their latch bits are 1.
  fio.write(kFio0 + FastGpio::kPin, 0xFFFFFF00, 4);
  EXPECT_EQ(ports.latch(0), 0xFFFFFFF0u);
  EXPECT_EQ(fio.read(kFio0 + FastGpio::kPin, 4), 0xFFFFFF00u) << "masked pins read 0";
  fio.write(kFio0 + FastGpio::kMask + 1, 0xFF, 1);
  EXPECT_EQ(fio.read(kFio0 + FastGpio::kMask, 4), 0x0000FFFFu);
  fio.write(kFio0 + FastGpio::kDir, 0, 4);
  EXPECT_EQ(ports.dir(0), 0u) << "FIODIR is not masked";
}

TEST_F(GpioTest, LegacyRegistersDrivePorts2And3) {
  io.write(kIo2 + LegacyGpio::kDir, 0x01FE0000, 4);
  io.write(kIo2 + LegacyGpio::kClr, 0xFFFFFFFF, 4);
  io.write(kIo2 + LegacyGpio::kSet, 0x01F80000, 4);
  // Bit 18 is already low here, so this clear must leave the latch as it was.
  io.write(kIo2 + LegacyGpio::kClr, 0x00040000, 4);
  EXPECT_EQ(ports.latch(2), 0x01F80000u);
  EXPECT_EQ(io.read(kIo2 + LegacyGpio::kSet, 4), 0x01F80000u);
  // The inputs are the complement of the direction 0x01FE0000, that is 0xFE01FFFF; of the outputs
  // only bits 17 and 18 read low.
  EXPECT_EQ(io.read(kIo2 + LegacyGpio::kPin, 4), 0xFE01FFFFu | 0x01F80000u) << "inputs pulled up";
  io.write(kIo2 + LegacyGpio::kPin, 0x00020000, 4);
  EXPECT_EQ(ports.latch(2), 0x00020000u) << "IOPIN writes the latch directly";
}

TEST_F(GpioTest, ScsDecidesWhichWindowDrivesPorts0And1) {
  io.write(kIo0 + LegacyGpio::kDir, 0xFF, 4);
  EXPECT_EQ(ports.dir(0), 0u) << "fast selected: the legacy window does nothing";
  scs = 0;
  fio.write(kFio0 + FastGpio::kDir, 0xFF, 4);
  EXPECT_EQ(ports.dir(0), 0u) << "legacy selected: the fast window does nothing";
  // Repeats the write that was ignored at the start; only scs has changed, so the selection alone
  // accounts for the different result.
  io.write(kIo0 + LegacyGpio::kDir, 0xFF, 4);
  EXPECT_EQ(ports.dir(0), 0xFFu);
}

// Each block and direction is reported once, at the first register: a loop
// over a whole window makes one report and keeps nothing more.
TEST_F(GpioTest, ReservedAndWriteOnlyRegistersAreReportedOncePerBlockAndDirection) {
  fio.write(kFio0 + 0x04, 1, 4);
  fio.read(kFio1 + FastGpio::kClr, 4);
  io.read(kIo2 + LegacyGpio::kClr, 4);
  io.write(4 * LegacyGpio::kPortStride, 1, 4);
  const auto& seen = trace.unimplementedSeen();
  EXPECT_TRUE(seen.contains("unimplemented write of FIO+0x004"));
  EXPECT_TRUE(seen.contains("unimplemented read of FIO+0x03C"));
  EXPECT_TRUE(seen.contains("unimplemented read of GPIO+0x02C"));
  EXPECT_TRUE(seen.contains("unimplemented write of GPIO+0x040"));
  // Starts just past the four legacy ports. Both directions of this block have been reported
  // above, so none of these accesses may add an entry.
  for (uint32_t reserved = 4 * LegacyGpio::kPortStride; reserved < 0x4000; reserved += 4) {
    io.read(reserved, 4);
    io.write(reserved, 1, 4);
  }
  fio.read(kFio0 + 0x04, 4);
  EXPECT_EQ(seen.size(), 4u) << "reported again: " << *seen.rbegin();
}

}  // namespace
}  // namespace dorbo::sim
