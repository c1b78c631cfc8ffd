// The serial command monitor on the emulated handheld, typed at as a user at
// a terminal would: 9600 baud both ways, the real firmware image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "DisplayLines.h"
#include "Firmware.h"
#include "board/Board.h"
#include "chip/Gpio.h"

namespace {

using dorbo::sim::Board;
using dorbo::sim::kPsPerMs;
using dorbo::testing::displayLineAddresses;

constexpr const char* kBanner = "\r\nDorbo Base 0.02 (GCC)\r\n>";
// The loop serves the monitor once the main menu has drawn itself after the
// splash: 3.17 s from power-on at the device's pace (3.03 s at one cycle an
// instruction).
constexpr uint64_t kMainLoopMs = 3250;
constexpr uint64_t kAnswerLimitMs = 5000;

class Monitor : public testing::Test {
 protected:
  std::unique_ptr<Board> board = dorbo::testing::bootBoard();

  void SetUp() override {
    board->runFor(kMainLoopMs * kPsPerMs);
    ASSERT_EQ(board->takeSerialOutput(), kBanner);
  }

  // Types the line and a carriage return; returns everything the monitor
  // sent back up to and including its next prompt.
  std::string command(const std::string& line) {
    board->sendSerial(line + "\r");
    const std::string& out = board->serialOutput();
    const size_t from = out.size();
    board->runUntil(
        [&] {
          const size_t cr = out.find("\r\n>", from + line.size());
          return cr != std::string::npos && out.size() == cr + 3;
        },
        board->now() + kAnswerLimitMs * kPsPerMs);
    return board->takeSerialOutput();
  }

  std::string readLine(uint32_t address) {
    std::vector<int> bytes;
    for (uint32_t i = 0; i < 16; ++i) bytes.push_back(board->read8(address + i));
    return dorbo::testing::displayLine(address, bytes);
  }
};

TEST(MonitorStart, ColdStartTranscriptIsLineEndBannerLineEndPrompt) {
  auto board = dorbo::testing::bootBoard();
  board->runFor(kMainLoopMs * kPsPerMs);
  EXPECT_EQ(board->serialOutput(), kBanner);
}

TEST_F(Monitor, DisplayOfTheFirmwareNameIsLaidOutAsTwoLines) {
  const std::string out = command("d m 40 5f");
  EXPECT_EQ(out, "d m 40 5f\r\n" + readLine(0x80000040) + readLine(0x80000050) + "\r\n>");
  EXPECT_NE(out.find("80000040: 44 6F 72 62 6F 20 42 61 73 65 20 30 2E 30 32 20 Dorbo Base 0.02 "),
            std::string::npos)
      << out;
}

TEST_F(Monitor, DisplayRangesAndAreas) {
  struct Case {
    const char* line;
    uint32_t first;
    size_t lines;
  };
  for (const Case& c : std::vector<Case>{{"D", 0x0, 16},
                                         {"D 100", 0x100, 16},
                                         {"D 10 20", 0x10, 2},
                                         {"DM", 0x80000000, 16},
                                         {"d x 0 f", 0x82000000, 1},
                                         {"D R 40000100", 0x40000100, 16},
                                         {"D R 100", 0x40000100, 16},
                                         {"D 7FFFFFF0 80000010", 0x7FFFFFF0, 3}}) {
    const std::string out = command(c.line);
    const std::vector<uint32_t> lines = displayLineAddresses(out);
    ASSERT_EQ(lines.size(), c.lines) << c.line << "\n" << out;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.first + 16 * i) << c.line;
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(out.size() - 3), "\r\n>") << c.line;
  }
  // Readable memory shows as it is: the flash bank's first line, byte for byte.
  EXPECT_NE(command("DM").find(readLine(0x80000000)), std::string::npos);
  EXPECT_EQ(board->read32(board->symbol("Errors").value()), 0u) << "a display restarted the firmware";
}

TEST_F(Monitor, UnreadableAreasAreMarkedAndDoNotRestart) {
  // Nothing answers between the RAM and the external banks.
  const std::string out = command("D 50000000 5000000F");
  EXPECT_NE(out.find("50000000: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??"), std::string::npos) << out;
  // Bank 3 has nothing fitted.
  EXPECT_NE(command("D 83000000 8300000F").find("83000000: ?? ??"), std::string::npos);
  board->runFor(100 * kPsPerMs);
  EXPECT_EQ(board->takeSerialOutput(), "") << "the firmware restarted";
  EXPECT_EQ(command("ports").size(), std::string("ports\r\n").size() + 4 * 9 - 1 + 2 + 1);
}

TEST_F(Monitor, LightCommandsSwitchTheBacklight) {
  EXPECT_TRUE(board->backlight());  // the splash switched it on
  EXPECT_EQ(command("aus"), "aus\r\n>");
  EXPECT_FALSE(board->backlight());
  EXPECT_EQ(command("Ende"), "Ende\r\n>");
  EXPECT_TRUE(board->backlight());
}

TEST_F(Monitor, PortsFollowTheEmulatedPins) {
  auto words = [&](const std::string& out) {
    std::istringstream in(out.substr(out.find("\r\n") + 2));
    std::vector<uint32_t> w(4);
    for (auto& x : w) in >> std::hex >> x;
    return w;
  };
  const std::string on = command("ports");
  ASSERT_EQ(on.size(), std::string("ports\r\n").size() + 35 + 3) << on;
  const std::vector<uint32_t> lit = words(on);
  for (unsigned port = 0; port < 4; ++port) {
    if (port == 2) continue;  // the key scan drives port 2's columns meanwhile
    EXPECT_EQ(lit[port], board->gpio().pins(port)) << "port " << port;
  }
  command("a");
  const std::vector<uint32_t> dark = words(command("ports"));
  EXPECT_NE(lit[0], dark[0]) << "the backlight pin is on port 0";
  EXPECT_EQ(lit[0] ^ dark[0], 1u << 4);
}

TEST_F(Monitor, UnknownAndEmptyLines) {
  EXPECT_EQ(command("PORT"), "PORT\r\nwat? PORT\r\n>");
  EXPECT_EQ(command("  hello"), "  hello\r\nwat? hello\r\n>");
  EXPECT_EQ(command(""), "\r\n>");
}

TEST_F(Monitor, LineEditorKeepsSixtyThreeCharactersAndIgnoresLineFeedAndTab) {
  const std::string seventy(70, 'z');
  const std::string out = command(seventy + "\b");
  EXPECT_EQ(out, std::string(63, 'z') + "\r\nwat? " + std::string(63, 'z') + "\r\n>");
  EXPECT_EQ(command("x\n\ty"), "xy\r\nwat? xy\r\n>");
  // Typed with a CR LF line end, the next command still starts clean.
  EXPECT_EQ(command("E\n"), "E\r\n>");
}

// "D 0 1FF" and "ports" typed together: the display stops after its first 16
// lines on the character that arrived, and that character is the first of
// the next command, which runs in full.
TEST_F(Monitor, TypingDuringALongDisplayStopsItAndRunsWhatWasTyped) {
  board->sendSerial("D 0 1FF\rports\r");
  const std::string& out = board->serialOutput();
  board->runUntil([&] { return out.find("\r\n>", out.find("ports")) != std::string::npos; },
                  board->now() + kAnswerLimitMs * kPsPerMs);
  const std::string text = board->takeSerialOutput();
  EXPECT_EQ(displayLineAddresses(text).size(), 16u) << text;
  const size_t prompt = text.find(" \r\n>ports\r\n");
  ASSERT_NE(prompt, std::string::npos) << text;
  const std::string answer = text.substr(prompt + std::strlen(" \r\n>ports\r\n"));
  EXPECT_EQ(answer.size(), 4 * 8 + 3 + 3) << answer;  // four words, three spaces, line end and prompt
  EXPECT_EQ(answer.substr(answer.size() - 3), "\r\n>");
  EXPECT_EQ(text.find("wat?"), std::string::npos) << text;
}

}  // namespace
