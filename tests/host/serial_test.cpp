// UART0 driver on the fake chip: line set-up and divisors, the transmit ring's
// producer side with its waits and time-outs, polled receive, FracTabelle.
#include "serial/Serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "serial_uart_model.h"
#include "startup/Interrupts.h"

namespace {

using fake::Access;
using serialtest::UartModel;

// U0DLL shares its address with U0THR/U0RBR and U0DLM with U0IER, so the
// divisor bytes are the writes made while the divisor latch is open.
struct LatchWrites {
  uint32_t dll = 0, dlm = 0, fdr = 0;
  int dllCount = 0, dlmCount = 0;
};

LatchWrites latchWrites() {
  LatchWrites out;
  bool latchOpen = false;
  for (const Access& a : fake::chip().log()) {
    if (!a.write) continue;
    if (a.addr == lpc::U0LCR) latchOpen = (a.value & 0x80) != 0;
    if (a.addr == lpc::U0FDR) out.fdr = a.value;
    if (latchOpen && a.addr == lpc::U0DLL) out.dll = a.value, ++out.dllCount;
    if (latchOpen && a.addr == lpc::U0DLM) out.dlm = a.value, ++out.dlmCount;
  }
  return out;
}

struct RateCase {
  int baud;
  uint32_t dll, dlm, fdr;
  int result;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.baud << " baud"; }

class V24InitRates : public testing::TestWithParam<RateCase> {};

TEST_P(V24InitRates, SetsDivisorAndFractionAndReturnsTheRealRate) {
  UartModel uart;
  const RateCase& c = GetParam();
  EXPECT_EQ(V24_Init(c.baud), c.result);
  LatchWrites w = latchWrites();
  EXPECT_EQ(w.dllCount, 1);
  EXPECT_EQ(w.dlmCount, 1);
  EXPECT_EQ(w.dll, c.dll);
  EXPECT_EQ(w.dlm, c.dlm);
  EXPECT_EQ(w.fdr, c.fdr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, V24InitRates,
    testing::Values(RateCase{9600, 73, 0, 0x31, 9641},      // q 1562, r 10: one third
                    RateCase{115200, 6, 0, 0xE5, 115273},   // q 130, r 2
                    RateCase{19200, 36, 0, 0xE5, 19212},    // q 781, r 13
                    RateCase{14400, 65, 0, 0x10, 14423},    // q 1041, r 1: plain, rounded down
                    RateCase{300, 0x35, 0x0C, 0x10, 300},   // DL 3125
                    RateCase{921600, 1, 0, 0x10, 937500},   // q 16
                    RateCase{57600, 12, 0, 0xE5, 57636},    // q 260, r 4: DL 12, R 92
                    RateCase{1071428, 1, 0, 0x10, 937500},  // q 14, r 14: rounded up to DL 1
                    RateCase{15, 0x24, 0xF4, 0x10, 15},     // q 1,000,000: DL 62500
                    RateCase{14, 0x2F, 0xC4, 0x31, 14},     // q 1,071,428, r 4: DL 50223
                    RateCase{11, 0xB1, 0xF9, 0x31, 11}),    // DL 63921 still fits 16 bits
    [](const testing::TestParamInfo<RateCase>& i) { return "baud" + std::to_string(i.param.baud); });

TEST(V24Init, UnsupportedRatesLeaveTheUartAndTheRingAlone) {
  // Zero or negative rates, rates whose divisor would be 0 (above PCLK/14)
  // and those whose divisor would not fit 16 bits are refused with 0.
  for (int baud : {0, -1, -9600, 1071429, 2000000, 0x7FFFFFFF, static_cast<int>(0x80000000u), 12, 10, 1}) {
    UartModel uart;
    v24sin = 7;
    v24sout = 3;
    EXPECT_EQ(V24_Init(baud), 0) << baud;
    EXPECT_TRUE(fake::chip().log().empty()) << baud;
    EXPECT_EQ(v24sin, 7u);
    EXPECT_EQ(v24sout, 3u);
  }
}

TEST(V24Init, WritesTheRegistersInOrderAndKeepsOtherBits) {
  UartModel uart;
  fake::chip().poke(lpc::PINSEL0, 0xFFFFFFFA);  // P0.0/P0.1 something else, the rest set
  fake::chip().poke(lpc::VICIntSelect, 0xFFFFFFFF);
  v24sin = 12;
  v24sout = 200;
  ASSERT_EQ(V24_Init(9600), 9641);

  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const Access& a : fake::chip().log()) {
    if (a.write) writes.emplace_back(a.addr, a.value);
  }
  const uint32_t handler = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Uart0TxService));
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {lpc::PINSEL0, 0xFFFFFFF5},
      {lpc::U0LCR, 0x83},
      {lpc::U0FDR, 0x31},
      {lpc::U0DLL, 73},
      {lpc::U0DLM, 0},
      {lpc::U0FCR, 7},
      {lpc::U0LCR, 3},
      {lpc::U0FCR, 1},
      {lpc::VICVectAddr10, handler},
      {lpc::VICIntSelect, 0xFFFFFFBF},
      {lpc::VICVectCntl10, 0x26},
      {lpc::VICIntEnable, 0x40},
      {lpc::U0IER, 2},
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(v24sin, 0u);
  EXPECT_EQ(v24sout, 0u);
  EXPECT_EQ(V24_Txfree(), 256);
}

TEST(V24Txfree, CountsQueuedCharactersAcrossTheWrap) {
  UartModel uart;
  const std::vector<std::tuple<uint32_t, uint32_t, int>> cases = {
      {0, 0, 256}, {10, 0, 246}, {5, 250, 245}, {254, 255, 1}, {255, 0, 1}, {0, 1, 1}, {100, 100, 256}};
  for (auto [in, out, free] : cases) {
    v24sin = in;
    v24sout = out;
    EXPECT_EQ(V24_Txfree(), free) << in << "," << out;
  }
}

TEST(V24Put, StoresTheLowByteRaisesTheChannelAndReturnsTheArgument) {
  UartModel uart;
  uart.drainPerRequest = 0;  // keep what is queued, to look at it
  EXPECT_EQ(V24_CharOut(0x141), 0x141);
  EXPECT_EQ(V24_CharOut(0), 0);  // a NUL is queued like any character
  EXPECT_EQ(v24sin, 2u);
  EXPECT_EQ(V24puffer[0], 0x41);
  EXPECT_EQ(V24puffer[1], 0x00);
  EXPECT_EQ(V24_Txfree(), 254);
  EXPECT_EQ(uart.softRequests, 2u);
  for (const Access& a : fake::chip().writesTo(lpc::VICSoftInt)) EXPECT_EQ(a.value, 0x40u);
}

TEST(V24Put, StringsAndLineEndsGoOutInOrder) {
  UartModel uart;
  V24_StrOut("Dorbo");
  V24_CRLF();
  V24_StrOut("");
  EXPECT_EQ(uart.take(), "Dorbo\r\n");
  EXPECT_EQ(uart.softRequests, 7u);
}

TEST(V24Put, EmptyStringQueuesNothingAndRaisesNoRequest) {
  UartModel uart;
  V24_StrOut("");
  EXPECT_EQ(v24sin, 0u);
  EXPECT_TRUE(fake::chip().writesTo(lpc::VICSoftInt).empty());
}

TEST(V24Put, QueuedTextWrapsRoundTheRing) {
  UartModel uart;
  uart.drainPerRequest = 0;
  v24sin = 250;
  v24sout = 250;
  V24_StrOut("0123456789");
  EXPECT_EQ(v24sin, 4u);
  uart.drain(serial::RingSize);
  EXPECT_EQ(uart.take(), "0123456789");
}

TEST(V24Put, TheTwoHundredFiftyFifthCharacterWaitsForTheHandler) {
  UartModel uart;
  uart.drainPerRequest = 0;
  for (int i = 0; i < 254; ++i) ASSERT_EQ(V24_CharOut('a'), 'a');
  ASSERT_EQ(V24_Txfree(), 2);
  // The handler takes one character when this put raises the channel, which
  // gives the put its room for a further character.
  uart.drainPerRequest = 1;
  EXPECT_EQ(V24_CharOut('z'), 'z');
  EXPECT_EQ(uart.sent.size(), 1u);
  EXPECT_EQ(V24_Txfree(), 2);
}

TEST(V24Put, AStalledTransmitterTimesOutAndThenDropsInsteadOfEmptyingTheRing) {
  UartModel uart;
  uart.drainPerRequest = 0;
  for (int i = 0; i < 254; ++i) ASSERT_EQ(V24_CharOut('a'), 'a');
  // The 255th character is queued, but no room follows: time-out.
  EXPECT_EQ(V24_CharOut('b'), 0);
  EXPECT_EQ(V24_Txfree(), 1);
  EXPECT_EQ(V24puffer[254], 'b');
  const uint32_t in = v24sin;
  // Further puts find the ring full, wait once more, and drop their
  // character: the ring stays full with what it held.
  EXPECT_EQ(V24_CharOut('c'), 0);
  V24_StrOut("de");
  V24_CRLF();
  EXPECT_EQ(v24sin, in);
  EXPECT_EQ(V24_Txfree(), 1);
  EXPECT_EQ((v24sin + 1) % serial::RingSize, v24sout);
  // Once the line moves again, the 255 queued characters come out intact.
  uart.drain(serial::RingSize);
  EXPECT_EQ(uart.take(), std::string(254, 'a') + "b");
  EXPECT_EQ(V24_CharOut('f'), 'f');
}

TEST(V24Receive, PollsTheLineStatusAndReadsOnlyWhenACharacterWaits) {
  UartModel uart;
  EXPECT_EQ(V24_CharAvail(), 0);
  fake::chip().clearLog();
  EXPECT_EQ(V24_CharIn(), 0);
  for (const Access& a : fake::chip().log())
    EXPECT_NE(a.addr, lpc::U0RBR) << "U0RBR read with nothing received";

  uart.type("\xE9x");
  EXPECT_EQ(V24_CharAvail(), 1);
  EXPECT_EQ(V24_CharIn(), 0xE9);
  EXPECT_EQ(V24_CharIn(), 'x');
  EXPECT_EQ(V24_CharAvail(), 0);
}

// --- FracTabelle ---

int gcdOf(int a, int b) { return std::gcd(a, b); }

TEST(FracTabelle, StartsEndsAndHoldsTheNamedEntries) {
  const std::vector<std::pair<int, int>> head = {{0, 0x10},  {17, 0xF1}, {18, 0xE1}, {20, 0xD1}, {21, 0xC1},
                                                 {23, 0xB1}, {26, 0xA1}, {28, 0x91}, {32, 0x81}, {34, 0xF2}};
  for (size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(FracTabelle[i][0], head[i].first) << i;
    EXPECT_EQ(FracTabelle[i][1], head[i].second) << i;
  }
  const std::vector<std::pair<int, int>> tail = {{235, 0xCB}, {236, 0xDC}, {238, 0xED}, {239, 0xFE}};
  for (size_t i = 0; i < tail.size(); ++i) {
    const size_t at = serial::FracEntries - tail.size() + i;
    EXPECT_EQ(FracTabelle[at][0], tail[i].first) << at;
    EXPECT_EQ(FracTabelle[at][1], tail[i].second) << at;
  }
  auto has = [](int f, int d) {
    for (const auto& e : FracTabelle) {
      if (e[0] == f && e[1] == d) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(85, 0x31));   // one third
  EXPECT_TRUE(has(128, 0x21));  // one half
  EXPECT_TRUE(has(91, 0xE5));   // 5/14, used at 19200 and 115200
}

TEST(FracTabelle, IsEveryDistinctDividerFractionOnceInRisingOrder) {
  // Every fraction the divider can make, counted with exact rationals.
  std::set<std::pair<int, int>> distinct;  // (numerator, denominator) in lowest terms
  for (int mul = 1; mul <= 15; ++mul) {
    for (int add = 0; add < mul; ++add) {
      int g = add == 0 ? mul : gcdOf(add, mul);
      distinct.insert({add / g, mul / g});
    }
  }
  ASSERT_EQ(distinct.size(), serial::FracEntries);

  std::set<std::pair<int, int>> seen;
  for (size_t i = 0; i < serial::FracEntries; ++i) {
    const int mul = FracTabelle[i][1] >> 4, add = FracTabelle[i][1] & 0xF;
    ASSERT_GE(mul, 1) << i;
    ASSERT_LT(add, mul) << i;
    EXPECT_EQ(add == 0 ? mul : gcdOf(add, mul), 1) << "not in lowest terms at " << i;
    EXPECT_EQ(FracTabelle[i][0], std::lround(256.0 * add / mul)) << i;
    seen.insert({add, mul});
    if (i > 0) {
      EXPECT_LT(FracTabelle[i - 1][0], FracTabelle[i][0]) << i;
    }
  }
  EXPECT_EQ(seen, distinct);
}

}  // namespace
