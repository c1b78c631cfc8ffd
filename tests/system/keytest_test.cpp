// The key test of the real image on the emulator.
#include "menu_driver.h"

namespace menusys {
namespace {

using dorbo::testing::lcdMatches;
using dorbo::testing::sym;

TEST(KeyTest, ShowsEachKeyUntilBackThenRestoresTheMenu) {
  auto b = bootToMenu();
  const auto menu = b->lcd();
  tap(*b, PosOk);
  EXPECT_TRUE(lcdMatches(*b, "key_test"));
  tap(*b, PosUp);
  EXPECT_TRUE(lcdMatches(*b, "key_test_up"));
  const auto up = b->lcd();
  tap(*b, PosDigit2);
  EXPECT_GT(differences(up, b->lcd(), 8, 136, 119, 151).inside, 0u);
  EXPECT_EQ(differences(up, b->lcd(), 8, 136, 119, 151, 16).outside, 0u);  // only the band changes
  tap(*b, PosBack);
  runMs(*b, 300);
  EXPECT_EQ(differences(menu, b->lcd(), 0, 0, -1, -1, 16).outside, 0u);
  EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Tastentest"));
}

// The key test's loop serves the monitor, and no dispatch runs meanwhile, so
// the ticks fill the event queue; the redraw the message box posted is ahead
// of them and brings the menu back when the test ends.
TEST(KeyTest, KeepsServingTheConsoleAndTheMenuComesBackAfterTheQueueFilled) {
  constexpr uint64_t QueueFilledMs = 7000;  // five ticks a second, 31 slots
  constexpr uint32_t Slots = 32;
  auto b = bootToMenu();
  const auto menu = b->lcd();
  tap(*b, PosOk);
  runMs(*b, QueueFilledMs);
  EXPECT_EQ((b->read16(sym(*b, "evWZ")) + 1u) % Slots, b->read16(sym(*b, "evRZ"))) << "the queue is full";
  EXPECT_TRUE(lcdMatches(*b, "key_test")) << "still in the key test";
  ASSERT_TRUE(b->backlight());
  b->takeSerialOutput();
  b->sendSerial("aus\r");
  runMs(*b, 100);
  EXPECT_EQ(b->takeSerialOutput(), "aus\r\n>");
  EXPECT_FALSE(b->backlight()) << "the command ran";
  tap(*b, PosBack);
  runMs(*b, 300);
  EXPECT_TRUE(isCurrent(*b, "Dorbo_Mainmenu"));
  EXPECT_EQ(differences(menu, b->lcd(), 0, 0, -1, -1, 16).outside, 0u) << "the clock aside";
  EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Tastentest"));
}

}  // namespace
}  // namespace menusys
