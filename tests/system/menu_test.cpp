// The main menu of the real image on the emulator: start-up, focus, light
// buttons, clock, battery gauge, and the user stack that the screens need.
#include "menu_driver.h"

namespace menusys {
namespace {

using dorbo::testing::callFn;
using dorbo::testing::lcdMatches;
using dorbo::testing::sym;

constexpr int ClockRows = 16;  // the clock and the gauge change by themselves

TEST(MainMenu, OpensThreeSecondsAfterTheTickStarted) {
  auto b = dorbo::testing::bootBoard();
  b->setAnalog(BatteryInput, ChargedBattery);
  const auto current = [&] { return isCurrent(*b, "Dorbo_Mainmenu"); };
  ASSERT_EQ(b->runUntil([&] { return b->read32(T0TC) >= 2990; }, 4000 * kPsPerMs),
            dorbo::sim::StopReason::Condition);
  EXPECT_FALSE(current());
  ASSERT_EQ(b->runUntil(current, 1000 * kPsPerMs), dorbo::sim::StopReason::Condition);
  EXPECT_GE(b->read32(T0TC), 3000u);
  EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Tastentest"));
  runMs(*b, 250);
  EXPECT_TRUE(lcdMatches(*b, "main_menu"));
}

struct Button {
  const char* name;
  int top, bottom;
};
constexpr Button Column[] = {{"Dorbo_Tastentest", 20, 40},
                             {"Dorbo_Lichtein", 42, 62},
                             {"Dorbo_Lichtaus", 64, 84},
                             {"Dorbo_ADCsee", 86, 106},
                             {"Dorbo_Appfinder", 108, 128}};

TEST(MainMenu, CursorKeysMoveTheFocusAndRedrawOnlyTheTwoButtons) {
  auto b = bootToMenu();
  for (size_t i = 0; i + 1 < std::size(Column); ++i) {
    const auto before = b->lcd();
    const uint64_t sent = lcdBytes(*b);
    tap(*b, PosDown);
    // The two buttons' pages, and the clock's two if a second ended meanwhile.
    const uint64_t buttonPages = uint64_t(Column[i + 1].bottom / 8 - Column[i].top / 8 + 1);
    EXPECT_LE(lcdBytes(*b) - sent, (buttonPages + 2) * BytesPerPage) << Column[i].name;
    EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, Column[i + 1].name));
    const Difference d =
        differences(before, b->lcd(), 20, Column[i].top, 100, Column[i + 1].bottom, ClockRows);
    EXPECT_GT(d.inside, 0u) << Column[i].name;
    EXPECT_EQ(d.outside, 0u) << Column[i].name;
  }
  const auto atBottom = b->lcd();
  tap(*b, PosDown);  // no wrap
  EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Appfinder"));
  EXPECT_EQ(differences(atBottom, b->lcd(), 0, 0, -1, -1, ClockRows).outside, 0u);
  for (size_t i = 0; i < 4; ++i) tap(*b, PosUp);
  EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Tastentest"));
  tap(*b, PosUp);
  EXPECT_EQ(focusOf(*b, "Dorbo_Mainmenu_focussed"), sym(*b, "Dorbo_Tastentest"));
}

TEST(MainMenu, LightButtonsSwitchTheBacklight) {
  auto b = bootToMenu();
  EXPECT_TRUE(b->backlight());  // switched on with the splash picture
  tap(*b, PosDown);
  tap(*b, PosDown);
  tap(*b, PosOk);  // "Licht aus"
  EXPECT_FALSE(b->backlight());
  tap(*b, PosUp);
  tap(*b, PosOk);  // "Licht ein"
  EXPECT_TRUE(b->backlight());
}

// The clock against the firmware's own drawing of the expected text.
TEST(MainMenu, TheClockShowsTheTimeOfT0tc) {
  struct Case {
    uint32_t millis;
    const char* text;
  };
  const Case cases[] = {{3'723'000, "01:02:03"}, {86'399'000, "23:59:59"}};
  auto b = bootToMenu();
  const uint32_t scratch = sym(*b, "EndOfRam");     // the far end of the user stack, unused
  const uint32_t clock = sym(*b, "Dorbo_Uhrzeit");  // its rect comes first in the record
  for (const Case& c : cases) {
    b->write32(T0TC, c.millis);
    callFn(*b, "Dorbo_Uhrzeit_Draw", {clock});
    callFn(*b, "ScrBlt", {});
    const auto drawn = b->lcd();
    for (size_t i = 0; i <= std::strlen(c.text); ++i) b->write8(scratch + uint32_t(i), uint8_t(c.text[i]));
    callFn(*b, "CgFillRect", {clock, 0});
    callFn(*b, "CgStr_at", {33, 0, scratch, 0x35});
    callFn(*b, "ScrBlt", {});
    EXPECT_EQ(drawn.differingPixels(b->lcd()), 0u) << c.text;
  }
  EXPECT_TRUE(lcdMatches(*b, "clock_235959"));
}

TEST(MainMenu, TheBatteryGaugeFollowsInputFive) {
  struct Case {
    uint16_t reading;
    unsigned level;
  };
  const Case cases[] = {{711, 0}, {790, 10}, {871, 21}};
  auto b = bootToMenu();
  for (const Case& c : cases) {
    b->setAnalog(5, c.reading);
    runMs(*b, 1100);  // the next second's redraw
    const auto lcd = b->lcd();
    for (unsigned x = 2; x <= 2 + c.level; ++x) EXPECT_EQ(lcd.level(x, 6), 3) << c.reading << " x " << x;
    for (unsigned x = 3 + c.level; x <= 24; ++x) EXPECT_EQ(lcd.level(x, 6), 0) << c.reading << " x " << x;
    EXPECT_EQ(lcd.level(1, 6), 0) << c.reading;
  }
}

// Paints the free part of the user stack, works every built-in screen, and
// finds the deepest word that changed.
TEST(MainMenu, TheScreensLeaveHalfTheUserStackToApplications) {
  constexpr uint32_t StackBytes = 1024;
  auto b = bootToMenu();
  ASSERT_EQ(
      b->runUntil([&] { return (b->reg(dorbo::sim::Reg::CPSR) & ModeBits) == UserMode; }, 100 * kPsPerMs),
      dorbo::sim::StopReason::Condition);
  const uint32_t bottom = sym(*b, "EndOfRam"), top = sym(*b, "User_Stack");
  ASSERT_EQ(top - bottom, StackBytes);
  const uint32_t sp = b->reg(dorbo::sim::Reg::SP);
  ASSERT_TRUE(sp > bottom && sp <= top);
  dorbo::testing::paintStack(*b, bottom, sp & ~3u);

  for (int i = 0; i < 4; ++i) tap(*b, PosDown);
  for (int i = 0; i < 4; ++i) tap(*b, PosUp);
  tap(*b, PosOk);  // key test: box, bands, a few keys, back
  tap(*b, PosUp);
  tap(*b, PosDigit2);
  tap(*b, PosBack);
  runMs(*b, 300);
  for (int i = 0; i < 3; ++i) tap(*b, PosDown);
  tap(*b, PosOk);  // ADC monitor for a second, then "Ende"
  runMs(*b, 1000);
  tap(*b, PosOk);
  runMs(*b, 300);
  tap(*b, PosDown);
  tap(*b, PosOk);  // app finder, list and esc, back
  runMs(*b, 300);
  tap(*b, PosUp);
  tap(*b, PosDown);
  tap(*b, PosBack);
  runMs(*b, 300);
  ASSERT_TRUE(isCurrent(*b, "Dorbo_Mainmenu"));

  const uint32_t used = dorbo::testing::stackBytesUsed(*b, bottom, top);
  std::printf("user stack used by the built-in screens: %u of %u bytes\n", used, StackBytes);
  ::testing::Test::RecordProperty("user_stack_bytes", int(used));
  EXPECT_LE(used, StackBytes / 2);
}

}  // namespace
}  // namespace menusys
