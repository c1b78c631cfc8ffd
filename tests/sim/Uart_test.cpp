/*
 * Tests the UART model on a simulated clock, with both directions of the line timed to the
 * character. The fixture sets up the divisors, line format and FIFOs, records each transmitted
 * byte with its time through onTransmit, and feeds received bytes in through receive(). Expected
 * times are built from characterTime(), which has its own tests against the rate formula and the
 * line format. Time passes only where a test advances the clock, so consecutive writes happen at
 * the same instant.
 */
#include "chip/Uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChipFixture.h"

namespace dorbo::sim {
namespace {

using testing::ChipFixture;
using testing::IrqRecorder;
using testing::kPclk;

constexpr unsigned kChannel = 6;
constexpr uint32_t kLcr8N1 = 0x03;

class UartTest : public ::testing::Test, public ChipFixture {
 protected:
  void SetUp() override {
    startClocks();
    // The callback comes when a character has left the line, not when it is written, so sentAt
    // holds end times: the first is one character time after the write.
    uart.onTransmit = [this](uint8_t b) {
      sent.push_back(b);
      sentAt.push_back(clock.now());
    };
  }
  // As the serial driver does: 8N1, divisor and fractional divider, FIFOs on.
  void configure(uint16_t dl, uint8_t fdr, uint32_t lcr = kLcr8N1, uint32_t fcr = Uart::kFcrEnable) {
    // While DLAB is set, the two addresses written below reach DLL and DLM instead of THR and IER.
    // The last write takes the bit away again, so lcr must come without DLAB, or later sends would
    // change the divisor.
    w(Uart::kLcr, Uart::kLcrDlab | lcr);
    w(Uart::kFdr, fdr);
    // The divisor is split over two byte registers: 3125 is 0x0C35, so DLL gets 0x35 and DLM gets
    // 0x0C.
    w(Uart::kRbrThrDll, dl & 0xFF);
    w(Uart::kIerDlm, dl >> 8);
    w(Uart::kIirFcr, fcr | Uart::kFcrRxReset | Uart::kFcrTxReset);
    w(Uart::kLcr, lcr);
  }
  void configure9600() { configure(73, 0x31); }
  void w(uint32_t reg, uint32_t v) { uart.write(reg, v, 1); }
  uint32_t r(uint32_t reg) { return uart.read(reg, 1); }
  void send(const std::string& s) {
    // Where char is signed, a byte from 0x80 up would be sign-extended to 32 bits without the
    // cast.
    for (char c : s) w(Uart::kRbrThrDll, static_cast<uint8_t>(c));
  }
  void receive(const std::string& s) { uart.receive({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
  // Holds only for formats of ten bits, such as 8N1, and rounds down to a whole unit of Time.
  Time bitTime() const { return uart.characterTime() / 10; }

  IrqRecorder irq;
  Uart uart{clock, trace, sysctl, irq, "UART0", kChannel};
  std::vector<uint8_t> sent;
  std::vector<Time> sentAt;
};

// Rate = pclk x MULVAL / (16 x DL x (MULVAL + DIVADDVAL)), pclk 15 MHz.
struct BaudCase {
  uint16_t dl;
  uint8_t fdr;
  uint32_t baud;  // rounded
  // The values that take effect, not always the nibbles of fdr: 0x31 gives 3 and 1, but 0x05
  // counts as 1 and 0.
  uint64_t mul, divAdd;
};
const BaudCase kBaudCases[] = {
    {73, 0x31, 9632, 3, 1},    // the driver's 9600
    {6, 0xE5, 115132, 14, 5},  // 115200
    {36, 0xE5, 19189, 14, 5},  // 19200
    {65, 0x10, 14423, 1, 0},   // 14400, no fraction
    {3125, 0x10, 300, 1, 0},   // DLM in use
    {1, 0x10, 937500, 1, 0},   // the fastest
    {0, 0x10, 937500, 1, 0},   // divisor 0 counts as 1
    {65, 0x05, 14423, 1, 0},   // MULVAL 0 is taken as 1 without a fraction
};

TEST_F(UartTest, BaudRateAndCharacterTimeFollowTheDivisors) {
  for (const auto& c : kBaudCases) {
    configure(c.dl, c.fdr);
    EXPECT_EQ(uart.lineBaud(), c.baud) << "DL " << c.dl << " FDR " << int(c.fdr);
    const uint64_t dl = c.dl ? c.dl : 1;
    // Ten bits of 16 x DL clocks, stretched by the fraction, in picoseconds. The division below
    // rounds up, so for DL 73 and FDR 0x31 the exact 1,038,222,222.2 ps becomes 1,038,222,223.
    const unsigned __int128 num =
        static_cast<unsigned __int128>(10) * 16 * dl * (c.mul + c.divAdd) * kPsPerSecond;
    const unsigned __int128 den = static_cast<unsigned __int128>(c.mul) * kPclk;
    EXPECT_EQ(uart.characterTime(), static_cast<Time>((num + den - 1) / den)) << "DL " << c.dl;
  }
}

TEST_F(UartTest, CharacterLengthFollowsTheLineFormat) {
  struct Case {
    uint32_t lcr;
    // Start, data, parity and stop bits counted in halves, so that 1.5 stop bits stay whole: 5N1.5
    // is 1 + 5 + 1.5 = 7.5 bits, or 15 halves.
    unsigned halfBits;
  } const cases[] = {{0x03, 20} /* 8N1 */, {0x07, 22} /* 8N2 */,   {0x1B, 22} /* 8E1 */,
                     {0x00, 14} /* 5N1 */, {0x04, 15} /* 5N1.5 */, {0x0E, 22} /* 7O2 */};
  configure(1, 0x10);
  for (const auto& c : cases) {
    // Writing LCR alone is enough to change the character time; the divisor set before the loop
    // stays.
    w(Uart::kLcr, c.lcr);
    // Half a bit is 8 pclk cycles at DL 1.
    const uint64_t ps = c.halfBits * 8 * kPsPerSecond;
    EXPECT_EQ(uart.characterTime(), (ps + kPclk - 1) / kPclk) << "LCR " << c.lcr;
  }
}

TEST_F(UartTest, CharactersTakeTheirLineTime) {
  configure9600();
  const Time t0 = clock.now();
  send("A");
  EXPECT_TRUE(r(Uart::kLsr) & Uart::kLsrThre) << "A went straight into the shift register";
  EXPECT_FALSE(r(Uart::kLsr) & Uart::kLsrTemt);
  send("B");
  // The shift register is still busy with A, so B has to wait in the FIFO and THRE drops.
  EXPECT_FALSE(r(Uart::kLsr) & Uart::kLsrThre);
  EXPECT_EQ(uart.txFifoLevel(), 1u);
  advance(10 * uart.characterTime());
  ASSERT_EQ(sent, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(sentAt[0], t0 + uart.characterTime());
  EXPECT_EQ(sentAt[1], t0 + 2 * uart.characterTime());
  EXPECT_TRUE(r(Uart::kLsr) & Uart::kLsrTemt);
}

// For "AB", B moves to the shift register after one character and leaves THR empty; the interrupt
// then waits another 0.9 character, which gives 1.9. For "ABC", C moves at 2.0 and the interrupt
// comes at once.
TEST_F(UartTest, ThreInterruptTiming) {
  struct Case {
    const char* what;
    const char* text;
    double irqAtCharacters;  // when the THRE interrupt comes
  } const cases[] = {
      {"a lone character: one character less the stop bit", "A", 0.9},
      {"two: the second leaves THR alone, so it is delayed too", "AB", 1.9},
      {"three: THR held two at once, so no delay", "ABC", 2.0},
  };
  for (const auto& c : cases) {
    uart.reset();
    configure9600();
    w(Uart::kIerDlm, Uart::kIerThre);
    const Time t0 = clock.now();
    send(c.text);
    const Time due = t0 + static_cast<Time>(c.irqAtCharacters * 10) * bitTime();
    // Looking half a bit before and after the due time pins the interrupt to within one bit and
    // leaves room for the rounding in bitTime().
    clock.advanceTo(due - bitTime() / 2);
    EXPECT_FALSE(irq.level[kChannel]) << c.what;
    clock.advanceTo(due + bitTime() / 2);
    EXPECT_TRUE(irq.level[kChannel]) << c.what;
    // This read has a side effect: it reports THRE and withdraws it, so the line must be checked
    // after it and a second read finds nothing pending.
    EXPECT_EQ(r(Uart::kIirFcr), Uart::kIirFifosOn | Uart::kIirThre) << c.what;
    EXPECT_FALSE(irq.level[kChannel]) << c.what << ": reading IIR acknowledges THRE";
    EXPECT_EQ(r(Uart::kIirFcr), Uart::kIirFifosOn | Uart::kIirNone) << c.what;
  }
}

TEST_F(UartTest, OneCharacterPerInterruptKeepsTheLineBusy) {
  // The serial driver's way: each interrupt, acknowledge through IIR and put
  // one character into an empty THR.
  configure9600();
  w(Uart::kIerDlm, Uart::kIerThre);
  const std::string text = "Dorbo";
  size_t next = 0;
  const Time t0 = clock.now();
  send(text.substr(next++, 1));
  // A quarter of a bit is fine enough to answer the interrupt, due at 0.9 of a character, before
  // the stop bit ends; a step longer than that bit could leave a gap on the line.
  const Time step = bitTime() / 4;
  while (clock.now() < t0 + 8 * uart.characterTime()) {
    advance(step);
    if (!irq.level[kChannel]) continue;
    r(Uart::kIirFcr);
    // After the last character next equals the text's size, so later interrupts are acknowledged
    // but send nothing.
    if ((r(Uart::kLsr) & Uart::kLsrThre) && next < text.size()) send(text.substr(next++, 1));
  }
  ASSERT_EQ(std::string(sent.begin(), sent.end()), text);
  for (size_t i = 0; i < sentAt.size(); ++i) {
    EXPECT_EQ(sentAt[i], t0 + (i + 1) * uart.characterTime()) << "no idle time between characters, " << i;
  }
}

TEST_F(UartTest, WritingThrWithdrawsThePendingThreInterrupt) {
  configure9600();
  w(Uart::kIerDlm, Uart::kIerThre);
  send("A");
  advance(uart.characterTime());
  ASSERT_TRUE(irq.level[kChannel]);
  // The line is idle by now, so B goes on to the shift register, yet the interrupt raised for A is
  // still withdrawn.
  send("B");
  EXPECT_FALSE(irq.level[kChannel]);
}

TEST_F(UartTest, TransmitFifoOverflowDropsTheExcess) {
  struct Case {
    uint32_t fcr;
    // All 20 characters are written at one instant, so none leaves meanwhile: one sits in the
    // shift register and the FIFO, or the single THR without FIFOs, takes what it can.
    size_t kept;  // shift register + FIFO
  } const cases[] = {{Uart::kFcrEnable, 1 + Uart::kFifoSize}, {0, 2}};
  for (const auto& c : cases) {
    uart.reset();
    // Resetting the UART does not touch the fixture's record, so the bytes of the previous case
    // are removed here.
    sent.clear();
    configure(1, 0x10, kLcr8N1, c.fcr);
    std::string text;
    for (char ch = 'a'; ch < 'a' + 20; ++ch) text += ch;
    send(text);
    advance(30 * uart.characterTime());
    EXPECT_EQ(std::string(sent.begin(), sent.end()), text.substr(0, c.kept)) << "FCR " << c.fcr;
  }
}

TEST_F(UartTest, ReceivedBytesArriveOneCharacterTimeApart) {
  configure9600();
  receive("hi");
  EXPECT_EQ(uart.rxPending(), 2u);
  // One unit of Time before the first character is complete nothing may show; the advance by 1
  // below completes it.
  advance(uart.characterTime() - 1);
  EXPECT_FALSE(r(Uart::kLsr) & Uart::kLsrRdr);
  advance(1);
  EXPECT_TRUE(r(Uart::kLsr) & Uart::kLsrRdr);
  EXPECT_EQ(r(Uart::kRbrThrDll), uint32_t{'h'});
  EXPECT_FALSE(r(Uart::kLsr) & Uart::kLsrRdr);
  advance(uart.characterTime());
  EXPECT_EQ(r(Uart::kRbrThrDll), uint32_t{'i'});
  EXPECT_EQ(r(Uart::kRbrThrDll), 0u) << "empty FIFO";
}

TEST_F(UartTest, ReceiveFifoOverrunKeepsTheFirstSixteen) {
  configure(1, 0x10);
  std::string text;
  for (char ch = 'A'; ch < 'A' + 20; ++ch) text += ch;
  receive(text);
  advance(25 * uart.characterTime());
  EXPECT_EQ(uart.rxFifoLevel(), Uart::kFifoSize);
  // Both bits are taken from a single read, because that read clears OE; the next check relies on
  // it.
  EXPECT_EQ(r(Uart::kLsr) & (Uart::kLsrOe | Uart::kLsrRdr), Uart::kLsrOe | Uart::kLsrRdr);
  EXPECT_FALSE(r(Uart::kLsr) & Uart::kLsrOe) << "reading LSR clears OE";
  std::string got;
  while (r(Uart::kLsr) & Uart::kLsrRdr) got += static_cast<char>(r(Uart::kRbrThrDll));
  EXPECT_EQ(got, text.substr(0, Uart::kFifoSize));
}

// A flood faster than the line runs is held only up to the bound; the rest is
// dropped, counted and said in the uart trace, and what was held still arrives.
TEST_F(UartTest, ReceiveLineHoldsABoundedBacklog) {
  configure(1, 0x10);
  std::vector<std::string> lines;
  trace.enable(static_cast<unsigned>(TraceCat::Uart));
  trace.setSink([&](std::string_view line) { lines.emplace_back(line); });
  receive(std::string(Uart::kRxLineLimit - 10, 'a'));
  EXPECT_EQ(uart.rxDropped(), 0u);
  receive(std::string(25, 'b'));
  receive("c");
  EXPECT_EQ(uart.rxPending(), Uart::kRxLineLimit);
  // Ten places were left, so 15 of the 25 bytes were dropped, and then the single "c" as well.
  // Each of the two calls that lost bytes wrote one trace line.
  EXPECT_EQ(uart.rxDropped(), 16u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("receive line full: 15 bytes dropped (15 in all)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("1 bytes dropped (16 in all)"), std::string::npos) << lines[1];
  // One character has moved from the line into the receive FIFO, which frees one place for the "d"
  // below.
  advance(uart.characterTime() + 1);
  EXPECT_EQ(uart.rxPending(), Uart::kRxLineLimit - 1) << "the line goes on at its rate";
  receive("d");
  EXPECT_EQ(uart.rxDropped(), 16u) << "room again for one";
  uart.reset();
  EXPECT_EQ(uart.rxDropped(), 0u);
}

TEST_F(UartTest, ReceiveInterruptsAtTheTriggerLevelOrAfterTheTimeOut) {
  constexpr uint32_t kTrigger8 = 2u << Uart::kFcrTriggerShift;
  configure(1, 0x10, kLcr8N1, Uart::kFcrEnable | kTrigger8);
  w(Uart::kIerDlm, Uart::kIerRbr | Uart::kIerRls);
  receive("12345678");
  // Seven characters are below the trigger of eight, and the time-out does not run out while more
  // keep arriving.
  advance(7 * uart.characterTime());
  EXPECT_FALSE(irq.level[kChannel]);
  advance(uart.characterTime());
  EXPECT_TRUE(irq.level[kChannel]);
  EXPECT_EQ(r(Uart::kIirFcr) & 0x0F, Uart::kIirRda);
  for (int i = 0; i < 5; ++i) r(Uart::kRbrThrDll);
  EXPECT_FALSE(irq.level[kChannel]) << "three left, below the trigger";
  advance(Uart::kTimeoutCharacters * uart.characterTime());
  EXPECT_TRUE(irq.level[kChannel]);
  EXPECT_EQ(r(Uart::kIirFcr) & 0x0F, Uart::kIirCti);
  // Two characters are still in the FIFO, so it is the read that ends the time-out interrupt, not
  // an empty FIFO.
  r(Uart::kRbrThrDll);
  EXPECT_FALSE(irq.level[kChannel]) << "a read restarts the time-out";
}

TEST_F(UartTest, DivisorLatchSharesTheAddressesOfThrAndIer) {
  w(Uart::kLcr, Uart::kLcrDlab);
  w(Uart::kRbrThrDll, 0x35);
  w(Uart::kIerDlm, 0x0C);
  EXPECT_EQ(r(Uart::kRbrThrDll), 0x35u);
  EXPECT_EQ(r(Uart::kIerDlm), 0x0Cu);
  EXPECT_TRUE(sent.empty());
  w(Uart::kLcr, kLcr8N1);
  w(Uart::kIerDlm, Uart::kIerThre);
  EXPECT_EQ(r(Uart::kIerDlm), Uart::kIerThre);
  // The IER write went to the same address as DLM but left the latch alone: the divisor is still
  // 0x0C35, or 3125, which gives 300 baud.
  EXPECT_EQ(uart.lineBaud(), 300u);
}

TEST_F(UartTest, TransmitEnableHoldsTheLine) {
  configure9600();
  w(Uart::kTer, 0);
  send("A");
  advance(5 * uart.characterTime());
  EXPECT_TRUE(sent.empty());
  w(Uart::kTer, Uart::kTerTxen);
  // The held character starts only when TXEN returns, so it needs one full character time from
  // here.
  advance(uart.characterTime());
  EXPECT_EQ(sent, std::vector<uint8_t>{'A'});
}

TEST_F(UartTest, ModemRegistersOfUart0AreReportedUnimplemented) {
  // These accesses do not fail; they are noted in the trace by kind, unit name and offset, and the
  // test looks for those texts.
  w(Uart::kMcr, 1);
  r(Uart::kMsr);
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented write of UART0+0x010"));
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented read of UART0+0x018"));
}

}  // namespace
}  // namespace dorbo::sim
