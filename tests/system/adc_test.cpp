// The ADC monitor of the real image on the emulator.
#include "menu_driver.h"

namespace menusys {
namespace {

using dorbo::testing::lcdMatches;
using dorbo::testing::sym;

constexpr uint16_t Readings[8] = {5, 100, 250, 400, 555, 790, 900, 1023};

std::unique_ptr<Board> openMonitor() {
  auto b = bootToMenu();
  for (unsigned i = 0; i < 8; ++i) b->setAnalog(i, Readings[i]);
  for (int i = 0; i < 3; ++i) tap(*b, PosDown);
  tap(*b, PosOk);
  runMs(*b, 300);
  EXPECT_TRUE(isCurrent(*b, "ADCsee_Mainmenu"));
  return b;
}

TEST(AdcMonitor, ShowsTheEightInputs) {
  auto b = openMonitor();
  EXPECT_EQ(focusOf(*b, "ADCsee_Mainmenu_focussed"), sym(*b, "ADCsee_exit"));
  EXPECT_TRUE(lcdMatches(*b, "adc_monitor"));
}

// Within one refresh period (200 ms) and the refresh's own drawing, which
// takes 41 ms at the device's pace (47 ms with the second's redraw).
TEST(AdcMonitor, FollowsAChangeWithinARefreshAndItsDrawing) {
  auto b = openMonitor();
  const auto before = b->lcd();
  b->setAnalog(3, 512);
  runMs(*b, 200 + 50);
  // Input 3's line: rows 64 to 76; the clock at the top may tick meanwhile.
  const Difference d = differences(before, b->lcd(), 10, 64, 117, 77, 16);
  EXPECT_GT(d.inside, 0u);
  EXPECT_EQ(d.outside, 0u);
}

// Five refreshes a second send the result view's 16 pages; the second's
// also the gauge's and the clock's two.
TEST(AdcMonitor, ASecondOfRefreshesStaysWithinItsPages) {
  auto b = openMonitor();
  const uint64_t sent = lcdBytes(*b);
  for (int i = 0; i < 10; ++i) {
    b->setAnalog(unsigned(i % 8), uint16_t(100 * i));
    runMs(*b, 100);
  }
  const uint64_t bytes = lcdBytes(*b) - sent;
  std::printf("LCD bytes for one second of the ADC monitor: %llu\n", static_cast<unsigned long long>(bytes));
  EXPECT_LE(bytes, (5 * 16 + 2) * BytesPerPage);
  EXPECT_GE(bytes, 5 * 16 * BytesPerPage);
}

TEST(AdcMonitor, EndeAndBackReturnToTheMainMenu) {
  for (const unsigned key : {PosOk, PosBack}) {
    auto b = openMonitor();
    tap(*b, key);
    runMs(*b, 100);
    EXPECT_TRUE(isCurrent(*b, "Dorbo_Mainmenu")) << key;
    EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Tastentest")) << key;
  }
}

}  // namespace
}  // namespace menusys
