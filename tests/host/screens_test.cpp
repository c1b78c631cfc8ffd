// The main menu, its widgets, the light buttons, the key test and the ADC
// monitor on the fake chip, and the LCD traffic their updates cost.
#include "menu_testkit.h"

namespace menutest {
namespace {

// Rectangles include their right and bottom edges, so this one spans 128 by 160 pixels.
constexpr CgRect Screen = {0, 0, 127, 159};
constexpr CgRect ClockRect = {33, 0, 100, 15};
constexpr CgRect ResultRect = {0, 20, 127, 139};
constexpr uint32_t BacklightPin = 1u << 4;
constexpr size_t BytesPerPage = 4 + 2 * 128;  // page and column commands, two planes

// Key positions of the keypad matrix.
constexpr uint8_t PosOk = 20, PosBack = 21, PosUp = 32, PosDigit = 2;

// Queues a matrix position, not a key code: the key test below turns position 2 into code 50. The
// write index wraps at the end of the ring and nothing checks for a full one, so a test must queue
// fewer keys than there are slots.
void pushKey(uint8_t position) {
  TastenPuffer[TastenWrZeig] = position;
  TastenWrZeig = (TastenWrZeig + 1) % keys::BufferSlots;
}

class Screens : public MenuTest {};

struct ClockCase {
  uint32_t millis;
  const char* shown;
};

TEST_F(Screens, TheClockShowsTheTimeOfT0tc) {
  // Milliseconds are cut off, not rounded: 999 still shows zero seconds. 45'296'789 gives 45296
  // seconds, which is 12 hours (43200), 34 minutes (2040) and 56 seconds.
  const ClockCase cases[] = {
      {3'723'000, "01:02:03"},
      {86'399'999, "23:59:59"},
      {999, "00:00:00"},
      {45'296'789, "12:34:56"},
  };
  open(ev::OpenMainMenu);
  for (const ClockCase& c : cases) {
    setMillis(c.millis);
    DispatchEvent(ev::Second);
    // The reference holds nothing but the clock's text, so the comparison has to stay within the
    // clock's rectangle.
    const Frame expected = drawnAlone([&] { CgStr_at(33, 0, c.shown, 0x35); });
    EXPECT_EQ(Frame::capture().differences(expected, ClockRect), 0) << c.shown;
  }
}

struct GaugeCase {
  uint32_t reading;
  int level;
};

TEST_F(Screens, TheBatteryGaugeSpans711To871) {
  // The levels fit (reading - 711) * 21 / 160 rounded down and held within 0 to 21: 790 gives 79 *
  // 21 / 160 = 10.4, so 10, and 870 gives 20.9, so 20. Readings beyond either end test the
  // clamping.
  const GaugeCase cases[] = {{0, 0}, {711, 0}, {712, 0}, {790, 10}, {870, 20}, {871, 21}, {1023, 21}};
  open(ev::OpenMainMenu);
  for (const GaugeCase& c : cases) {
    setAdc(5, c.reading);
    DispatchEvent(ev::Second);
    const Frame f = Frame::capture();
    EXPECT_TRUE(f.uniform(Black, {0, 0, 25, 0})) << c.reading;   // body
    EXPECT_TRUE(f.uniform(Black, {26, 3, 28, 9})) << c.reading;  // tip
    EXPECT_TRUE(f.uniform(White, {1, 1, 24, 1})) << c.reading;   // inside, above the bar
    // The bar covers columns 2 to 2 + level, so level 0 still shows one black column. At level 21
    // it ends at column 23 and leaves column 24 white.
    EXPECT_TRUE(f.uniform(Black, {2, 2, static_cast<int16_t>(2 + c.level), 10})) << c.reading;
    EXPECT_TRUE(f.uniform(White, {static_cast<int16_t>(3 + c.level), 2, 24, 10})) << c.reading;
    EXPECT_TRUE(f.uniform(White, {1, 2, 1, 10})) << c.reading;
  }
}

TEST_F(Screens, TickEventsRedrawOnlyTheWidgetsThatAskForThem) {
  open(ev::OpenMainMenu);
  const Frame before = Frame::capture();
  // Both values change before the event, so that a widget that wrongly followed it would show a
  // difference.
  setMillis(3'723'000);
  setAdc(5, 871);
  DispatchEvent(ev::FifthSecond);  // neither widget follows event 5
  EXPECT_EQ(Frame::capture().differences(before, Screen), 0);
  EXPECT_EQ(lcdTraffic().bytes, 0u);
  DispatchEvent(ev::Second);
  EXPECT_GT(Frame::capture().differences(before, {0, 0, 100, 15}), 0);
  EXPECT_EQ(Frame::capture().differences(before, {0, 16, 127, 159}), 0);
}

struct LightCase {
  const Panel* button;
  uint32_t setRegister, otherRegister;
};

TEST_F(Screens, LightButtonsSwitchTheBacklightAndConsumeOk) {
  const LightCase cases[] = {{&Dorbo_Lichtein, lpc::FIO0CLR, lpc::FIO0SET},
                             {&Dorbo_Lichtaus, lpc::FIO0SET, lpc::FIO0CLR}};
  open(ev::OpenMainMenu);
  for (const LightCase& c : cases) {
    Dorbo_Mainmenu_focussed = c.button;
    // Opening the menu may have written to the registers, and the counts below must cover this key
    // alone.
    fake::chip().clearLog();
    EXPECT_EQ(DispatchEvent(ev::KeyOk), 0u);
    // Ones written to the clear register pull pins low and ones in the set register drive them
    // high, while zeros change nothing. The exact value therefore proves that no other pin of the
    // port was touched.
    const std::vector<fake::Access> writes = fake::chip().writesTo(c.setRegister);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, BacklightPin);
    EXPECT_TRUE(fake::chip().writesTo(c.otherRegister).empty());
    EXPECT_EQ(DispatchEvent(ev::KeyBack), ev::KeyBack);  // other keys are left alone
    // The log was not cleared after OK, so a count of still one means that the back key wrote
    // nothing.
    EXPECT_EQ(fake::chip().writesTo(c.setRegister).size(), 1u);
  }
}

struct PostCase {
  const Panel* button;
  uint16_t posted;
};

TEST_F(Screens, ScreenButtonsPostTheirScreenAndLeaveOkUnconsumed) {
  const PostCase cases[] = {{&Dorbo_ADCsee, ev::OpenAdcMonitor}, {&Dorbo_Appfinder, ev::OpenAppFinder}};
  open(ev::OpenMainMenu);
  for (const PostCase& c : cases) {
    Dorbo_Mainmenu_focussed = c.button;
    EXPECT_EQ(DispatchEvent(ev::KeyOk), ev::KeyOk);
    EXPECT_EQ(CurrentMenu, &Dorbo_Mainmenu);  // the switch waits for the main loop
    // Draining also empties the queue, so the next check and the next button start without
    // leftovers.
    EXPECT_EQ(drainEvents(), std::vector<uint16_t>{c.posted});
    EXPECT_EQ(DispatchEvent(ev::KeyDown + 1), ev::KeyDown + 1);
    EXPECT_TRUE(drainEvents().empty());
  }
}

// Records each distinct frame-buffer state that the LCD was sent, so that
// what it showed between keys can be checked after the key test's own loop.
class LcdFrames {
 public:
  LcdFrames() {
    // The hook holds a pointer to this object, so it must stay in place while the LCD is being
    // written to.
    fake::chip().onWrite(lpc::LCD_CMD, [this](uint32_t, uint32_t value, unsigned) {
      const Frame now = Frame::capture();
      // The picture comes from the frame buffer at the moment of the command. Only a change from
      // the last recorded state adds an entry, so repeated transfers of one picture count once,
      // while a picture that returns later is recorded again.
      if (value == PageAddress && (frames.empty() || now.differences(frames.back(), Screen) != 0))
        frames.push_back(now);
      return false;
    });
  }
  std::vector<Frame> frames;

 private:
  static constexpr uint32_t PageAddress = 0xB0;
};

TEST_F(Screens, TheKeyTestShowsEveryKeyUntilBackThenTheMenuReturns) {
  open(ev::OpenMainMenu);
  const Frame menu = Frame::capture();
  // The keys must be queued before OK is dispatched, because the key test reads them in its own
  // loop inside that call. The back key comes last, as it ends the loop.
  pushKey(PosUp);
  pushKey(PosDigit);
  pushKey(PosBack);
  LcdFrames lcd;
  EXPECT_EQ(DispatchEvent(ev::KeyOk), 0u);
  const std::vector<Frame> shown = lcd.frames;  // the references below use the LCD too
  EXPECT_EQ(IsKeyAvailable(), 0);
  // The box's redraw and the test's own are queued.
  EXPECT_EQ(drainEvents(), (std::vector<uint16_t>{ev::Redraw, ev::Redraw}));

  const Frame box = drawnAlone([&] {
    // The box leaves part of the menu visible around it, so the reference has to start from the
    // menu's picture.
    menu.restore();
    Messagebox(HeyCaption, "Dorbo says ...bimm!");
    CgFillRect(&R1, gdi::LightGrey);
    CgFillRect(&R2, gdi::DarkGrey);
  });
  // Messagebox posted a redraw while the reference was drawn, and it is not part of what is
  // tested.
  drainEvents();
  auto withKey = [&](uint32_t code) {
    return drawnAlone([&] {
      // Each reference starts again from the plain box, so a glyph left over from the previous key
      // would show up as a difference.
      box.restore();
      CgFillRect(&R3, gdi::White);
      CgCh_at(24, 137, code, 0x35);
    });
  };
  // The box, the bands, then one transfer per key; the back key's glyph is empty.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[1].differences(box, Screen), 0);
  EXPECT_EQ(shown[2].differences(withKey(19), Screen), 0);
  EXPECT_EQ(shown[3].differences(withKey(50), Screen), 0);
  EXPECT_EQ(shown[4].differences(withKey(27), Screen), 0);
  // The comparison above would also hold if code 27 drew something in both pictures, so the empty
  // field is checked by itself.
  EXPECT_TRUE(shown[4].uniform(White, R3));
  EXPECT_NE(shown[2].differences(shown[3], R3), 0);  // each key on its own

  // The first redraw restores the menu.
  DispatchEvent(ev::Redraw);
  EXPECT_EQ(Frame::capture().differences(menu, Screen), 0);
  EXPECT_EQ(Dorbo_Mainmenu_focussed, &Dorbo_Tastentest);
}

std::string adcLine(unsigned input, const char* reading) {
  char line[32];
  std::snprintf(line, sizeof line, "ADC%u: %s", input, reading);
  return line;
}

TEST_F(Screens, TheAdcMonitorShowsAllEightInputsRightAligned) {
  const char* shown[] = {"   5", "   0", "  42", " 711", " 790", " 871", " 999", "1023"};
  const uint32_t readings[] = {5, 0, 42, 711, 790, 871, 999, 1023};
  // The readings must be in place before the screen opens, as opening it draws the values that are
  // compared.
  for (unsigned i = 0; i < 8; ++i) setAdc(i, readings[i]);
  open(ev::OpenAdcMonitor);
  EXPECT_EQ(ADCsee_Mainmenu_focussed, &ADCsee_exit);
  const Frame expected = drawnAlone([&] {
    CgFillRect(&ResultRect, gdi::White);
    Umrande(&ResultRect, gdi::Black);
    for (unsigned i = 0; i < 8; ++i)
      CgStr_at(10, 22 + 14 * static_cast<int>(i), adcLine(i, shown[i]).c_str(), 0x31);
  });
  EXPECT_EQ(Frame::capture().differences(expected, ResultRect), 0);
  EXPECT_EQ(adcLine(7, shown[7]), "ADC7: 1023");
  EXPECT_EQ(adcLine(0, shown[0]), "ADC0:    5");
}

TEST_F(Screens, TheAdcMonitorFollowsAChangeWithTheNextFifthSecond) {
  open(ev::OpenAdcMonitor);
  const Frame before = Frame::capture();
  setAdc(3, 512);
  setMillis(3'723'000);  // the clock must not follow event 5
  DispatchEvent(ev::FifthSecond);
  const Frame after = Frame::capture();
  // Input 3 has its line at 22 + 14 * 3 = 64, and the line pitch of 14 makes rows 64 to 77 its
  // own.
  EXPECT_GT(after.differences(before, {10, 64, 117, 77}), 0);
  EXPECT_EQ(after.differences(before, {0, 0, 127, 19}), 0);
  EXPECT_EQ(after.differences(before, {0, 140, 127, 159}), 0);
}

TEST_F(Screens, AShortResultViewStopsAtTheFirstLineBelowItsBottom) {
  // A copy, so that the shorter rectangle does not carry over to the real panel and the tests that
  // use it.
  Panel view = ADCsee_Results;
  view.rect = {0, 20, 127, 51};  // lines at 22, 36 and 50: 50 still lies above the bottom
  for (unsigned i = 0; i < 8; ++i) setAdc(i, 100 + i);
  const Frame actual = drawnAlone([&] { ADCsee_Results_Draw(&view); });
  const Frame expected = drawnAlone([&] {
    const CgRect r = {0, 20, 127, 51};
    CgFillRect(&r, gdi::White);
    Umrande(&r, gdi::Black);
    const char* shown[] = {" 100", " 101", " 102"};
    for (unsigned i = 0; i < 3; ++i)
      CgStr_at(10, 22 + 14 * static_cast<int>(i), adcLine(i, shown[i]).c_str(), 0x31);
  });
  EXPECT_EQ(actual.differences(expected, Screen), 0);
}

TEST_F(Screens, EndeAndBackReturnToTheMainMenu) {
  for (const uint16_t key : {ev::KeyOk, ev::KeyBack}) {
    open(ev::OpenAdcMonitor);
    EXPECT_EQ(DispatchEvent(key), key);  // posted, not consumed
    const std::vector<uint16_t> posted = drainEvents();
    ASSERT_EQ(posted, std::vector<uint16_t>{ev::OpenMainMenu});
    // Dispatching the posted event by hand does what the main loop would do next. Only this step
    // changes the screen.
    DispatchEvent(posted[0]);
    EXPECT_EQ(CurrentMenu, &Dorbo_Mainmenu);
    EXPECT_EQ(Dorbo_Mainmenu_focussed, &Dorbo_Tastentest);
  }
  open(ev::OpenAdcMonitor);
  EXPECT_EQ(DispatchEvent(ev::KeyUp), ev::KeyUp);  // nothing else takes the focus
  EXPECT_EQ(ADCsee_Mainmenu_focussed, &ADCsee_exit);
}

// LCD bytes of the common updates: only the pages that changed are sent.
struct BudgetCase {
  const char* name;
  uint16_t screen;
  std::function<void()> change;
  uint16_t event;
  int firstRow, lastRow;  // rows that may change
};

TEST_F(Screens, UpdatesSendOnlyTheChangedPages) {
  // The last case changes only the time, yet its rows reach down to the results' bottom: the
  // results are redrawn with every second too, and drawing alone is enough for pages to be sent.
  const BudgetCase cases[] = {
      {"focus move", ev::OpenMainMenu, [] {}, ev::KeyDown, Dorbo_Tastentest.rect.top,
       Dorbo_Lichtein.rect.bottom},
      {"clock tick", ev::OpenMainMenu, [] { setMillis(1000); }, ev::Second, 0, 15},
      {"ADC refresh", ev::OpenAdcMonitor, [] { setAdc(0, 300); }, ev::FifthSecond, ResultRect.top,
       ResultRect.bottom},
      {"ADC monitor second", ev::OpenAdcMonitor, [] { setMillis(1000); }, ev::Second, 0, ResultRect.bottom},
  };
  for (const BudgetCase& c : cases) {
    open(c.screen);
    // The change comes after the screen was opened, otherwise the opening draw would already show
    // it and the event would have nothing new to draw.
    c.change();
    const Frame before = Frame::capture();
    DispatchEvent(c.event);
    const LcdTraffic t = lcdTraffic();
    const std::set<int> budget = pageRange(c.firstRow, c.lastRow);
    // Rows above the budget must keep their pixels. With a first row of 0 the rectangle ends at
    // row -1 and is empty.
    EXPECT_EQ(Frame::capture().differences(before, {0, 0, 127, static_cast<int16_t>(c.firstRow - 1)}), 0)
        << c.name;
    EXPECT_EQ(pagesOf(t), budget) << c.name;
    // pagesOf gives a set, which hides repeats, so the length of the plain list is compared as
    // well.
    EXPECT_EQ(t.pages.size(), budget.size()) << c.name << ": a page sent twice";
    EXPECT_LE(t.bytes, budget.size() * BytesPerPage) << c.name;
    RecordProperty(c.name, static_cast<int>(t.bytes));
    std::printf("LCD bytes for %s: %zu (%zu pages)\n", c.name, t.bytes, t.pages.size());
  }
}

}  // namespace
}  // namespace menutest
