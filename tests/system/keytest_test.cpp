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

}  // namespace
}  // namespace menusys
