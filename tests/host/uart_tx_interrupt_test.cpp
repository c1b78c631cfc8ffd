// The serial transmit interrupt: one character per interrupt and only into an
// empty holding register; the software request withdrawn, the interrupt
// acknowledged and ended every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "serial/Serial.h"
#include "startup/Interrupts.h"

// The transmit ring lives with the serial driver; the handler is its only reader.
extern "C" {
volatile uint8_t V24puffer[serial::RingSize];
volatile uint32_t v24sin;
volatile uint32_t v24sout;
}

namespace {

constexpr uint32_t UartBit = 1u << lpc::VIC_CH_UART0;

class UartTx : public ::testing::Test {
 protected:
  bool holdingEmpty = true;
  std::string sent;

  void SetUp() override {
    fake::chip().reset();
    v24sin = 0;
    v24sout = 0;
    fake::chip().onRead(lpc::U0LSR, [this](uint32_t, unsigned) -> std::optional<uint32_t> {
      return holdingEmpty ? lpc::U0LSR_THRE : 0u;
    });
    fake::chip().onWrite(lpc::U0THR, [this](uint32_t, uint32_t v, unsigned) {
      sent.push_back(static_cast<char>(v));
      return true;
    });
  }

  static void queue(const std::string& text) {
    for (char c : text) {
      V24puffer[v24sin] = static_cast<uint8_t>(c);
      v24sin = (v24sin + 1) % serial::RingSize;
    }
  }
};

TEST_F(UartTx, SendsOneCharacterPerInterruptInOrderAcrossTheWrap) {
  v24sin = serial::RingSize - 2;
  v24sout = serial::RingSize - 2;
  queue("abcd");
  for (int i = 0; i < 6; ++i) Uart0TxService();  // two more than queued: nothing extra
  EXPECT_EQ(sent, "abcd");
  EXPECT_EQ(v24sout, 2u);
  EXPECT_EQ(v24sin, 2u);
}

TEST_F(UartTx, WaitsForAnEmptyHoldingRegister) {
  queue("x");
  holdingEmpty = false;
  Uart0TxService();
  EXPECT_EQ(sent, "");
  EXPECT_EQ(v24sout, 0u);
  holdingEmpty = true;
  Uart0TxService();
  EXPECT_EQ(sent, "x");
}

TEST_F(UartTx, WithdrawsTheRequestAcknowledgesAndEndsTheInterrupt) {
  for (const char* ring : {"", "q"}) {
    SCOPED_TRACE(ring);
    fake::chip().clearLog();
    queue(ring);
    Uart0TxService();
    const auto& log = fake::chip().log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), (fake::Access{true, lpc::VICSoftIntClear, UartBit, 4}));
    EXPECT_EQ(log[1], (fake::Access{false, lpc::U0IIR, 0, 4}));
    EXPECT_EQ(log.back(), (fake::Access{true, lpc::VICVectAddr, 0, 4}));
  }
}

}  // namespace
