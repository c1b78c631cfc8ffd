// The command monitor on the fake chip: the line editor fed one character per
// Talk, the commands and the memory display's layout and ranges.
#include "serial/cmd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DisplayLines.h"
#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "serial_uart_model.h"

namespace {

using dorbo::testing::displayLine;
using dorbo::testing::displayLineAddresses;
using dorbo::testing::kUnreadable;
using serialtest::UartModel;

constexpr const char* kName = "Dorbo Base 0.02 (GCC)";
constexpr uint32_t kNameAddress = 0x80000040;

class Monitor : public testing::Test {
 protected:
  UartModel uart;

  void SetUp() override {
    InitCmd();
    EXPECT_EQ(uart.take(), ">");
  }

  // Types text at the terminal and lets Talk serve every character.
  std::string type(const std::string& text) {
    uart.type(text);
    while (!uart.received.empty() || cmd::inputWaiting()) Talk();
    return uart.take();
  }

  std::string line() const { return std::string(Kommandozeile); }
};

std::vector<int> bytesAt(uint32_t address) {
  std::vector<int> out;
  for (uint32_t i = 0; i < 16; ++i) out.push_back(static_cast<int>(fake::chip().peek(address + i, 1)));
  return out;
}

TEST_F(Monitor, EchoesPrintableCharactersAndIgnoresOtherControls) {
  EXPECT_EQ(type("ab\n\t\x7F\xE4"), "ab\x7F\xE4");
  EXPECT_EQ(line(), "ab\x7F\xE4");
  EXPECT_EQ(kzi, 4u);
}

TEST_F(Monitor, BackspaceErasesButNeverInFrontOfTheLine) {
  EXPECT_EQ(type("ab\b"), "ab\b \b");
  EXPECT_EQ(line(), "a");
  // Two more than there are: the surplus does nothing at all.
  EXPECT_EQ(type("\b\b\b"), "\b \b");
  EXPECT_EQ(kzi, 0u);
  EXPECT_EQ(line(), "");
  EXPECT_EQ(type("x"), "x");
  EXPECT_EQ(line(), "x");
}

TEST_F(Monitor, KeepsSixtyThreeCharactersAndThenOnlyTheCarriageReturnCounts) {
  const std::string seventy(70, 'q');
  EXPECT_EQ(type(seventy), std::string(63, 'q'));
  EXPECT_EQ(kzi, 63u);
  EXPECT_EQ(type("\b"), "");
  EXPECT_EQ(kzi, 63u);
  EXPECT_EQ(Kommandozeile[63], '\0');
  EXPECT_EQ(type("\r"), "\r\nwat? " + std::string(63, 'q') + "\r\n>");
  EXPECT_EQ(kzi, 0u);
}

TEST_F(Monitor, UnknownAndEmptyLines) {
  struct Case {
    const char* typed;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{{"PORT\r", "PORT\r\nwat? PORT\r\n>"},
                                         {"  hello\r", "  hello\r\nwat? hello\r\n>"},
                                         {"\r", "\r\n>"},
                                         {"   \r", "   \r\n>"},
                                         {"xyz 1\r\n", "xyz 1\r\nwat? xyz 1\r\n>"}}) {
    EXPECT_EQ(type(c.typed), c.answer) << c.typed;
  }
}

TEST_F(Monitor, PortsPrintsTheFourPinRegisters) {
  fake::chip().poke(lpc::IO0PIN, 0x12345678);
  fake::chip().poke(lpc::IO1PIN, 0x00FF0010);
  fake::chip().poke(lpc::IO2PIN, 0xFFFFFFFF);
  fake::chip().poke(lpc::IO3PIN, 0);
  EXPECT_EQ(type("ports\r"), "ports\r\n12345678 00FF0010 FFFFFFFF 00000000\r\n>");
}

TEST_F(Monitor, DisplayShowsTheNameStringLaidOutInSeventyFourColumns) {
  fake::chip().pokeBytes(kNameAddress, kName, sizeof "Dorbo Base 0.02 (GCC)");
  const std::string out = type("d m 40 5f\r");
  const std::string expected = "d m 40 5f\r\n" + displayLine(0x80000040, bytesAt(0x80000040)) +
                               displayLine(0x80000050, bytesAt(0x80000050)) + "\r\n>";
  EXPECT_EQ(out, expected);
  EXPECT_NE(out.find("80000040: 44 6F 72 62 6F 20 42 61 73 65 20 30 2E 30 32 20 Dorbo Base 0.02 "),
            std::string::npos);
  EXPECT_EQ(displayLine(0x80000040, bytesAt(0x80000040)).size(), 2u + 74u);
}

TEST_F(Monitor, DisplayRanges) {
  struct Case {
    const char* command;
    uint32_t first;
    size_t lines;
  };
  for (const Case& c : std::vector<Case>{{"D", 0x00000000, 16},
                                         {"D 100", 0x100, 16},
                                         {"D 0", 0x0, 16},
                                         {"D 10 20", 0x10, 2},
                                         {"DM", 0x80000000, 16},
                                         {"D M", 0x80000000, 16},
                                         {"d x 0 f", 0x82000000, 1},
                                         {"D R 40000100", 0x40000100, 16},
                                         {"D R 100", 0x40000100, 16},
                                         {"d m r 10 10", 0x40000010, 16},
                                         // Across the sign boundary: every line is shown, and it ends.
                                         {"D 7FFFFFE0 80000010", 0x7FFFFFE0, 4},
                                         {"D 7FFFFFF0", 0x7FFFFFF0, 16},
                                         // At the top of memory the default range stops at the last byte.
                                         {"D FFFFFFF0", 0xFFFFFFF0, 1},
                                         {"D FFFFFF00", 0xFFFFFF00, 16}}) {
    const std::string out = type(std::string(c.command) + "\r");
    const std::vector<uint32_t> lines = displayLineAddresses(out);
    ASSERT_EQ(lines.size(), c.lines) << c.command;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.first + 16 * i) << c.command;
    EXPECT_EQ(out.substr(out.size() - 3), "\r\n>") << c.command;
  }
}

TEST_F(Monitor, DisplayMarksWhatCannotBeReadAndDoesNotTouchIt) {
  fake::chip().poke(0x0000003C, 0x11223344);
  fake::chip().clearLog();
  const std::string out = type("D 30 30\r");
  // 0x30-0x3F is the boot alias, 0x40 onwards is nothing.
  EXPECT_NE(out.find(displayLine(0x30, bytesAt(0x30))), std::string::npos) << out;
  const std::string second = type("D 38 38\r");
  std::vector<int> mixed = bytesAt(0x38);
  for (int i = 8; i < 16; ++i) mixed[i] = kUnreadable;
  EXPECT_NE(second.find(displayLine(0x38, mixed)), std::string::npos) << second;
  for (const fake::Access& a : fake::chip().log()) {
    if (a.write || a.addr == lpc::U0LSR || a.addr == lpc::U0RBR) continue;
    EXPECT_LT(a.addr, 0x40u) << "read outside readable memory at " << std::hex << a.addr;
  }
  // Registers with read side effects are never read by a display.
  fake::chip().clearLog();
  type("D E000C000 E000C00F\r");
  for (const fake::Access& a : fake::chip().log()) {
    if (a.write || a.addr == lpc::U0LSR || a.addr == lpc::U0RBR) continue;
    ADD_FAILURE() << "display read a register at " << std::hex << a.addr;
  }
}

// Past the default length a typed character stops the display and is then
// the line editor's: typed together with the command, "ports" runs next.
TEST_F(Monitor, ACharacterStopsALongDisplayOncePastTheDefaultLengthAndIsKept) {
  fake::chip().poke(lpc::IO0PIN, 0x12345678);
  const std::string out = type("D 0 1FF\rports\r");
  EXPECT_EQ(displayLineAddresses(out).size(), 16u) << out;
  EXPECT_NE(out.find(" \r\n>ports\r\n12345678 "), std::string::npos) << out;
  EXPECT_EQ(out.find("wat?"), std::string::npos) << out;
  // Talk still serves one character per call: the display's run took 'p'
  // from the UART and nothing else.
  uart.type("D 0 FFFFFFFF\rxy");
  while (uart.received.size() > 1) Talk();
  EXPECT_EQ(uart.received.size(), 1u);
  EXPECT_TRUE(cmd::inputWaiting());
  Talk();
  EXPECT_EQ(line(), "x");
}

// A terminal that ends lines with CR LF: the LF after the command does not
// stop the display.
TEST_F(Monitor, TheLineFeedAfterTheCommandDoesNotStopADisplay) {
  const std::string out = type("D 0 1FF\r\n");
  EXPECT_EQ(displayLineAddresses(out).size(), 32u) << out;
}

TEST_F(Monitor, WhatIsTypedDuringADisplayOfTheDefaultLengthWaitsForTheLineEditor) {
  fake::chip().poke(lpc::IO0PIN, 0x12345678);
  const std::string out = type("D\rports\r");
  EXPECT_EQ(displayLineAddresses(out).size(), 16u) << out;
  EXPECT_NE(out.find("\r\n>ports\r\n12345678 "), std::string::npos) << out;
}

}  // namespace
