// The sample applications on the emulated handheld, started from the app
// finder as a user starts them: what they draw, send and return.
#include <gtest/gtest.h>

#include "app_launch.h"

namespace dorbo::testing {
namespace {

// The search covers the whole collected text on each check, so text that arrived before the call
// counts too and the call can succeed at once. A false result means the limit ran out or the board
// stopped for another reason.
bool serialHas(sim::Board& board, const std::string& text, sim::Time limit) {
  return board.runUntil([&] { return board.serialOutput().find(text) != std::string::npos; }, limit) ==
         sim::StopReason::Condition;
}

// What the SDK's README promises of the C library, as an application gets it
// on the device: each line is formatted on the handheld and checked here.
TEST(SampleApps, TheCLibraryPrintsFormatsAndDrawsNumbersAsPromised) {
  Handheld h({appPath("testapps/libc.elf")});
  sim::Board& board = h.board();
  h.openAppFinder();
  h.tap(kKeyOk);
  // The report is matched as one string, so the lines must come in this order with nothing between
  // them. 4000000000 does not fit a signed 32-bit int, and 14 is the length snprintf would have
  // needed, although seven characters were kept.
  const std::string report =
      "printf: -42 4000000000 beef ok Z|    7|1  |\r\n"
      "puts: a line\r\n"
      "snprintf: 14 \"truncat\"\r\n"
      "rand: repeats yes, in range yes, moves yes\r\n"
      "dorbo_random: repeats yes\r\n"
      "below: outside 0, every face yes\r\n";
  EXPECT_TRUE(serialHas(board, report, 1000 * kMs)) << board.serialOutput();
  // A fault on the way out of the application would show after its last line, so the board runs on
  // before the search.
  board.runFor(500 * kMs);
  EXPECT_EQ(board.serialOutput().find("Restart"), std::string::npos) << "the app returned: no warm start";
}

TEST(SampleApps, HelloGreetsShowsEachKeyAndReturnsHowMany) {
  Handheld h({appPath("apps/hello/hello.elf")});
  sim::Board& board = h.board();
  h.openAppFinder();
  EXPECT_TRUE(lcdMatches(board, "apps_finder_hello"));
  h.tap(kKeyOk);
  EXPECT_TRUE(serialHas(board, "Hello from an application\r\n", 500 * kMs));
  EXPECT_TRUE(lcdMatches(board, "apps_hello_greeting"));
  // Each tap ends with a 150 ms gap, longer than the 60 ms that end a press, so the two keys count
  // as separate presses. A arrives as its character code 65 from position 36.
  h.tap(kKeyA);
  h.tap(kKeyUp);
  EXPECT_TRUE(lcdMatches(board, "apps_hello_two_keys"));
  // Formatted with snprintf, memcpy and strlen of the SDK's C library.
  EXPECT_TRUE(
      serialHas(board, "hello: key 65 at 36, 1 so far\r\nhello: key 19 at 32, 2 so far\r\n", 10 * kMs));
  h.tap(kKeyBack);
  // With the tap's 200 ms this is 700 ms after Back went down, while the two-second result box is
  // still up. Back itself is not counted: the result stays 2.
  board.runFor(500 * kMs);
  EXPECT_TRUE(lcdMatches(board, "apps_hello_returned_2"));
  board.runFor(kAppDoneWait);
  EXPECT_TRUE(lcdMatches(board, "apps_finder_hello_after_return"))
      << "the app finder is drawn again over the box";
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
  // The picture is kept as a copy, because the board's display changes as it runs on.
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
  // Drops the boot output, so that the searches below see what the selftest sent.
  board.takeSerialOutput();
  h.tap(kKeyOk);
  // These waits are assertions because each input answers a prompt; going on after a missed one
  // would feed the selftest out of step.
  ASSERT_TRUE(serialHas(board, "selftest: type a character\r\n", 3000 * kMs)) << board.serialOutput();
  board.sendSerial("Z");
  ASSERT_TRUE(serialHas(board, "selftest: press and hold a key\r\n", 1000 * kMs)) << board.serialOutput();
  // The key is held until the selftest has reported it, where a tap would let go after 50 ms.
  board.press(kKeyA);
  ASSERT_TRUE(serialHas(board, "selftest: key at 36\r\n", 1000 * kMs)) << board.serialOutput();
  board.release(kKeyA);
  // Waits for the summary whatever its count, so that a failing run gets to the checks below with
  // its full report.
  ASSERT_TRUE(serialHas(board, " failed\r\n", 3000 * kMs)) << board.serialOutput();

  const std::string& out = board.serialOutput();
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The leading space matters: without it "10 failed" would pass as well.
  EXPECT_NE(out.find(" 0 failed\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> V24_StrOut\r\n"), std::string::npos) << "services 37, 38 and 39 sent their text";
  // A service may report as "ok" or as "sent". The spaces around the number make it match as a
  // whole.
  for (int n = 9; n <= 47; ++n) {
    const std::string number = std::to_string(n);
    const bool reported = out.find(std::string("ok ").append(number).append(" ")) != std::string::npos ||
                          out.find(std::string("sent ").append(number).append(" ")) != std::string::npos;
    EXPECT_TRUE(reported) << "no report line for service " << n;
  }
  EXPECT_TRUE(lcdMatches(board, "apps_selftest_done"));
  h.tap(kKeyOk);
  board.runFor(500 * kMs);
  EXPECT_TRUE(lcdMatches(board, "apps_selftest_returned_0"));
}

}  // namespace
}  // namespace dorbo::testing
