// Applications on the emulated handheld, started from the app finder as a
// user starts them: the sample applications with what they draw, send and
// return; the list as the probe addresses fill it; what the app finder does
// with a result, a fault and a warm start.
#include <gtest/gtest.h>

#include <cstdio>

#include "app_launch.h"

namespace dorbo::testing {
namespace {

constexpr uint32_t kBank0App = 0x80010000, kBank2App = 0x82000000;

std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

bool serialHas(sim::Board& board, const std::string& text, sim::Time limit) {
  return board.runUntil([&] { return board.serialOutput().find(text) != std::string::npos; }, limit) ==
         sim::StopReason::Condition;
}

TEST(SampleApps, HelloGreetsShowsEachKeyAndReturnsHowMany) {
  Handheld h({appPath("apps/hello/hello.elf")});
  sim::Board& board = h.board();
  h.openAppFinder();
  EXPECT_TRUE(lcdMatches(board, "apps_finder_hello"));
  h.tap(kKeyOk);
  EXPECT_TRUE(serialHas(board, "Hello from an application\r\n", 500 * kMs));
  EXPECT_TRUE(lcdMatches(board, "apps_hello_greeting"));
  h.tap(kKeyA);
  h.tap(kKeyUp);
  EXPECT_TRUE(lcdMatches(board, "apps_hello_two_keys"));
  h.tap(kKeyBack);
  board.runFor(500 * kMs);
  EXPECT_TRUE(lcdMatches(board, "apps_hello_returned_2"));
  board.runFor(kAppDoneWait);
  EXPECT_TRUE(lcdMatches(board, "apps_finder_hello_after_return")) << "the app finder is drawn again over the box";
}

TEST(SampleApps, SnakeMovesOnItsOwnAndEndsAtTheWall) {
  Handheld h({appPath("apps/hello/hello.elf"), appPath("apps/game/snake.elf")});
  sim::Board& board = h.board();
  h.openAppFinder();
  h.tap(kKeyDown);  // the second entry: the image in bank 2
  h.tap(kKeyOk);
  EXPECT_TRUE(lcdMatches(board, "apps_snake_title"));
  h.tap(kKeyOk);
  board.runFor(1000 * kMs);
  EXPECT_TRUE(lcdMatches(board, "apps_snake_moving"));
  const sim::LcdImage moving = board.lcd();
  board.runFor(500 * kMs);
  EXPECT_FALSE(board.lcd() == moving) << "the snake keeps moving without a key";
  board.runFor(5000 * kMs);  // heading right, it reaches the wall
  EXPECT_TRUE(lcdMatches(board, "apps_snake_game_over"));
  h.tap(kKeyBack);
  board.runFor(500 * kMs);
  EXPECT_TRUE(lcdMatches(board, "apps_snake_returned"));
}

TEST(SampleApps, SelftestPassesEveryServiceAndReportsOnSerial) {
  Handheld h({appPath("apps/selftest/selftest.elf")});
  sim::Board& board = h.board();
  h.openAppFinder();
  board.takeSerialOutput();
  h.tap(kKeyOk);
  ASSERT_TRUE(serialHas(board, "selftest: type a character\r\n", 3000 * kMs)) << board.serialOutput();
  board.sendSerial("Z");
  ASSERT_TRUE(serialHas(board, "selftest: press and hold a key\r\n", 1000 * kMs)) << board.serialOutput();
  board.press(kKeyA);
  ASSERT_TRUE(serialHas(board, "selftest: key at 36\r\n", 1000 * kMs)) << board.serialOutput();
  board.release(kKeyA);
  ASSERT_TRUE(serialHas(board, " failed\r\n", 3000 * kMs)) << board.serialOutput();

  const std::string& out = board.serialOutput();
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find(" 0 failed\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> V24_StrOut\r\n"), std::string::npos) << "services 37, 38 and 39 sent their text";
  for (int n = 9; n <= 47; ++n) {
    const std::string number = " " + std::to_string(n) + " ";
    EXPECT_TRUE(out.find("ok" + number) != std::string::npos || out.find("sent" + number) != std::string::npos)
        << "no report line for service " << n;
  }
  EXPECT_TRUE(lcdMatches(board, "apps_selftest_done"));
  h.tap(kKeyOk);
  board.runFor(500 * kMs);
  EXPECT_TRUE(lcdMatches(board, "apps_selftest_returned_0"));
}

// --- the list --------------------------------------------------------------
TEST(AppFinderList, ListsBothProbeAddressesInProbeOrder) {
  Handheld h({probePath(2), probePath(0)});
  sim::Board& board = h.board();
  h.openAppFinder();
  EXPECT_EQ(board.read32(sym(board, "AppAnzahl")), 2u);
  EXPECT_EQ(board.read32(sym(board, "Appliste")), kBank0App);
  EXPECT_EQ(board.read32(sym(board, "Appliste") + 4), kBank2App);
  EXPECT_EQ(board.read32(sym(board, "FocussedApp")), 0u);
  EXPECT_TRUE(lcdMatches(board, "apps_finder_both_banks"));
}

struct EmptyList {
  const char* name;
  bool misplacedImage;
};

class AppFinderEmpty : public ::testing::TestWithParam<EmptyList> {};

TEST_P(AppFinderEmpty, ShowsThatNoAppWasFound) {
  Handheld h;
  sim::Board& board = h.board();
  if (GetParam().misplacedImage) {
    // The image linked for bank 0 put into bank 2: its header names another address.
    std::FILE* f = std::fopen(appPath("testapps/probe-bank0.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(64 * 1024);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    board.loadBytes(kBank2App, bytes);
  }
  h.openAppFinder();
  EXPECT_EQ(board.read32(sym(board, "AppAnzahl")), 0u);
  EXPECT_TRUE(lcdMatches(board, "apps_finder_none"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppFinderEmpty,
                         ::testing::Values(EmptyList{"nothing_in_flash", false}, EmptyList{"wrong_self_address", true}),
                         [](const ::testing::TestParamInfo<EmptyList>& info) { return std::string(info.param.name); });

// --- what comes back ---------------------------------------------------------
struct Result {
  const char* name;
  int32_t value;
};

class AppResult : public ::testing::TestWithParam<Result> {};

TEST_P(AppResult, ShowsTheResultForTwoSecondsThenTheList) {
  Handheld h({probePath(2)});
  sim::Board& board = h.board();
  h.openAppFinder();
  h.request(PROBE_RETURN, GetParam().value);
  ASSERT_TRUE(h.startProbe());
  board.runFor(1000 * kMs);
  EXPECT_TRUE(lcdMatches(board, std::string("apps_result_") + GetParam().name));
  board.runFor(1200 * kMs);
  EXPECT_TRUE(lcdMatches(board, std::string("apps_result_") + GetParam().name + "_redrawn"))
      << "the app finder is drawn again after two seconds";
}

INSTANTIATE_TEST_SUITE_P(Values, AppResult,
                         ::testing::Values(Result{"minus_5", -5}, Result{"ten_digits", 1234567890}),
                         [](const ::testing::TestParamInfo<Result>& info) { return std::string(info.param.name); });

TEST(AppFault, UndefinedInstructionRestartsWithItsCause) {
  Handheld h({probePath(2)});
  sim::Board& board = h.board();
  h.openAppFinder();
  h.request(PROBE_FAULT);
  ASSERT_TRUE(h.startProbe());
  ASSERT_TRUE(serialHas(board, "invalid Instruction, \r\n", 2000 * kMs)) << board.serialOutput();
  const uint32_t faulting = h.mailbox().instruction;
  EXPECT_NE(board.serialOutput().find("Restart bei " + hex8(faulting + 2) + " wegen invalid Instruction, \r\n"),
            std::string::npos)
      << board.serialOutput();
}

}  // namespace
}  // namespace dorbo::testing
