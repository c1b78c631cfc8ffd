/*
 * Drives the interrupt controller on its own, without a CPU: tests program slots through register
 * writes, raise requests with setLevel or the soft interrupt register, and watch irq, fiq and the
 * status registers. Reading kVectAddr returns the winning handler and puts its level in service,
 * which holds back equal and lower levels until a write to the same register ends it. The two must
 * therefore pair up, the last acknowledged level ending first.
 */
#include "chip/Vic.h"

#include <gtest/gtest.h>

#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

// Channel numbers serve as bit positions in the enable, select and status registers, so timer 0 is
// 1 << 4 = 0x10; in a slot's control register the plain number is stored.
constexpr unsigned kTimer0 = 4;
constexpr unsigned kUart0 = 6;
constexpr unsigned kEint2 = 16;
constexpr uint32_t kUartHandler = 0x80001000;
constexpr uint32_t kTickHandler = 0x80002000;
constexpr uint32_t kDummyHandler = 0x80003000;

class VicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vic.onChange = [this] { ++changes; };
  }

  // The firmware's configuration: UART0 in slot 10, timer 0 in slot 11.
  void configureFirmwareSlots() {
    vic.write(Vic::kDefVectAddr, kDummyHandler, 4);
    slot(10, kUart0, kUartHandler);
    slot(11, kTimer0, kTickHandler);
    vic.write(Vic::kIntEnable, (1u << kUart0) | (1u << kTimer0), 4);
  }
  void slot(unsigned n, unsigned channel, uint32_t handler) {
    vic.write(Vic::kVectAddr0 + 4 * n, handler, 4);
    vic.write(Vic::kVectCntl0 + 4 * n, Vic::kVectEnable | channel, 4);
  }
  // The read has a side effect, so call it once per interrupt, even where the returned handler is
  // not wanted.
  uint32_t acknowledge() { return vic.read(Vic::kVectAddr, 4); }
  void endOfInterrupt() { vic.write(Vic::kVectAddr, 0, 4); }

  // Members are built in declaration order, and each of these takes the one before it by name, so
  // the order must stay.
  Clock clock;
  Trace trace{clock};
  Vic vic{trace};
  unsigned changes = 0;
};

TEST_F(VicTest, LowerSlotWinsWhateverTheChannelNumbers) {
  struct Case {
    unsigned uartSlot, timerSlot;
    uint32_t first, second;
  } const cases[] = {{10, 11, kUartHandler, kTickHandler},
                     {11, 10, kTickHandler, kUartHandler},
                     {0, 15, kUartHandler, kTickHandler},
                     {15, 1, kTickHandler, kUartHandler}};
  for (const auto& c : cases) {
    // Slots left from an earlier row would spoil the result: the UART in slot 0 from the third row
    // would beat the timer in slot 1 in the fourth.
    vic.reset();
    slot(c.uartSlot, kUart0, kUartHandler);
    slot(c.timerSlot, kTimer0, kTickHandler);
    vic.write(Vic::kIntEnable, (1u << kUart0) | (1u << kTimer0), 4);
    // The timer asks first and has the lower channel number, yet two rows expect the UART, so
    // neither arrival nor number decides.
    vic.setLevel(kTimer0, true);
    vic.setLevel(kUart0, true);
    ASSERT_TRUE(vic.irq());
    EXPECT_EQ(acknowledge(), c.first) << "slots " << c.uartSlot << "/" << c.timerSlot;
    EXPECT_FALSE(vic.irq()) << "the lower priority waits for the end of interrupt";
    // The line has to drop before the end of interrupt, or the same slot would ask again and win
    // once more.
    vic.setLevel(c.first == kUartHandler ? kUart0 : kTimer0, false);
    endOfInterrupt();
    ASSERT_TRUE(vic.irq());
    EXPECT_EQ(acknowledge(), c.second);
    vic.setLevel(c.second == kUartHandler ? kUart0 : kTimer0, false);
    endOfInterrupt();
    EXPECT_FALSE(vic.irq());
  }
}

TEST_F(VicTest, HigherPriorityNestsIntoALowerOneInService) {
  configureFirmwareSlots();
  vic.setLevel(kTimer0, true);
  EXPECT_EQ(acknowledge(), kTickHandler);
  EXPECT_FALSE(vic.irq());
  vic.write(Vic::kSoftInt, 1u << kUart0, 4);
  ASSERT_TRUE(vic.irq()) << "slot 10 outranks slot 11 in service";
  EXPECT_EQ(acknowledge(), kUartHandler);
  vic.write(Vic::kSoftIntClear, 1u << kUart0, 4);
  endOfInterrupt();
  EXPECT_FALSE(vic.irq()) << "back to slot 11 in service, its source still asserted";
  // Two acknowledges need two ends. This one takes slot 11 out of service, and the timer line,
  // never lowered, requests again.
  endOfInterrupt();
  EXPECT_TRUE(vic.irq());
}

TEST_F(VicTest, UnvectoredSourcesGoToTheDefaultVectorBelowEverySlot) {
  configureFirmwareSlots();
  // Ones set enables and zeros leave them alone, so timer 0 stays enabled from the setup.
  vic.write(Vic::kIntEnable, 1u << kEint2, 4);
  vic.setLevel(kEint2, true);
  vic.setLevel(kTimer0, true);
  EXPECT_EQ(acknowledge(), kTickHandler);
  vic.setLevel(kTimer0, false);
  endOfInterrupt();
  EXPECT_EQ(acknowledge(), kDummyHandler);
  EXPECT_FALSE(vic.irq()) << "default level in service";
  vic.setLevel(kTimer0, true);
  EXPECT_TRUE(vic.irq()) << "any vectored slot outranks the default level";
}

TEST_F(VicTest, DisabledSlotOrDisabledChannelDoesNotVector) {
  configureFirmwareSlots();
  vic.write(Vic::kVectCntl0 + 4 * 11, kTimer0, 4);  // slot enable bit off
  vic.setLevel(kTimer0, true);
  EXPECT_EQ(acknowledge(), kDummyHandler);
  endOfInterrupt();
  vic.write(Vic::kIntEnClr, 1u << kTimer0, 4);
  EXPECT_FALSE(vic.irq());
  EXPECT_EQ(vic.read(Vic::kIntEnable, 4), 1u << kUart0);
  EXPECT_EQ(vic.read(Vic::kRawIntr, 4), 1u << kTimer0) << "raw status ignores the enables";
}

TEST_F(VicTest, SoftwareInterruptRaisesAndClearsTheChannel) {
  configureFirmwareSlots();
  vic.write(Vic::kSoftInt, 1u << kUart0, 4);
  EXPECT_EQ(vic.read(Vic::kSoftInt, 4), 1u << kUart0);
  EXPECT_EQ(vic.read(Vic::kIrqStatus, 4), 1u << kUart0);
  EXPECT_TRUE(vic.irq());
  vic.write(Vic::kSoftIntClear, 1u << kUart0, 4);
  EXPECT_FALSE(vic.irq());
  // A soft request and the hardware line are OR'ed: clearing one leaves the other.
  vic.setLevel(kUart0, true);
  vic.write(Vic::kSoftInt, 1u << kUart0, 4);
  vic.write(Vic::kSoftIntClear, 1u << kUart0, 4);
  EXPECT_TRUE(vic.irq());
}

TEST_F(VicTest, IntSelectSteersAChannelToFiq) {
  configureFirmwareSlots();
  vic.write(Vic::kIntSelect, 1u << kTimer0, 4);
  vic.setLevel(kTimer0, true);
  EXPECT_TRUE(vic.fiq());
  EXPECT_FALSE(vic.irq());
  EXPECT_EQ(vic.read(Vic::kFiqStatus, 4), 1u << kTimer0);
  // Unlike the enable register, this one takes zeros too: the timer's bit clears and its still
  // asserted line moves to IRQ.
  vic.write(Vic::kIntSelect, 0, 4);
  EXPECT_FALSE(vic.fiq());
  EXPECT_TRUE(vic.irq());
}

TEST_F(VicTest, CoreIsToldOnlyWhenItsInputsChange) {
  configureFirmwareSlots();
  // The setup writes may already have called back, so counting starts here.
  changes = 0;
  vic.setLevel(kTimer0, true);
  vic.setLevel(kTimer0, true);
  EXPECT_EQ(changes, 1u);
  acknowledge();
  EXPECT_EQ(changes, 2u) << "nIRQ drops when the request goes in service";
  vic.setLevel(kTimer0, false);
  endOfInterrupt();
  // nIRQ was already low while in service and nothing is pending afterwards, so neither step calls
  // back.
  EXPECT_EQ(changes, 2u);
}

TEST_F(VicTest, ByteWritesReachTheirLane) {
  // Byte 1 of slot 3's address register holds bits 8 to 15, hence 0x12 reads back as 0x1200.
  vic.write(Vic::kVectAddr0 + 4 * 3 + 1, 0x12, 1);
  vic.write(Vic::kVectCntl0 + 4 * 3, Vic::kVectEnable | 0xC5, 1);
  EXPECT_EQ(vic.read(Vic::kVectAddr0 + 4 * 3, 4), 0x1200u);
  EXPECT_EQ(vic.read(Vic::kVectCntl0 + 4 * 3, 4), Vic::kVectEnable | 5u) << "only enable and channel bits";
  vic.write(Vic::kIntEnable + 1, 0x01, 1);
  EXPECT_EQ(vic.read(Vic::kIntEnable, 4), 0x100u);
}

}  // namespace
}  // namespace dorbo::sim
