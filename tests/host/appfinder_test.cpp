// The app finder on the fake chip: the flash scan, the list and its keys,
// starting an application and showing what it returned.
#include "menu_testkit.h"

namespace menutest {
namespace {

constexpr CgRect Screen = {0, 0, 127, 159};
constexpr CgRect ListRect = {0, 20, 127, 159};
constexpr uint32_t Bank0Probe = 0x80010000, Bank2Probe = 0x82000000;
constexpr uint32_t Day = 86'400'000;

// An application header with its name behind it, as an image starts.
void putApp(uint32_t at, const char* name, uint32_t self = 0, uint32_t entry = 0x1235) {
  fake::chip().pokeBytes(at, "DORBOAPP", 8);
  fake::chip().poke(at + 12, self != 0 ? self : at);
  fake::chip().poke(at + 16, entry != 0 ? entry : at + 0x101);
  fake::chip().poke(at + 24, at + 0x40);
  fake::chip().pokeBytes(at + 0x40, name, std::strlen(name) + 1);
}

Frame listWith(const std::vector<const char*>& names, int focused, int offset = 0) {
  return drawnAlone([&] {
    CgFillRect(&ListRect, gdi::White);
    for (int row = 0; row < 6 && offset + row < static_cast<int>(names.size()); ++row) {
      const CgRect r = {2, static_cast<int16_t>(22 + 22 * row), 125, static_cast<int16_t>(42 + 22 * row)};
      if (offset + row == focused) CgFillRect(&r, gdi::LightGrey);
      CgStr_at(4, r.top + 1, names[static_cast<size_t>(offset + row)], 0x35);
    }
  });
}

// What the stand-in application saw and how it advances time.
struct AppRun {
  int calls = 0;
  uint32_t entry = 0;
  const Panel* list = nullptr;
  uint16_t cell = 0;
  int32_t result = 0;
};
AppRun& run() {
  static AppRun r;
  return r;
}

int32_t standInApp(uint32_t entry, const Panel* list, uint16_t* cell) {
  ++run().calls;
  run().entry = entry;
  run().list = list;
  run().cell = *cell;
  return run().result;
}

// T0TC that advances by `step` ms at every read and wraps after a day; what
// the screen shows halfway through the reads is kept.
class RunningTimer {
 public:
  static constexpr uint64_t kHalfway = 1000;
  RunningTimer(uint32_t start, uint32_t step) : now_(start) {
    fake::chip().onRead(lpc::T0TC, [this, step](uint32_t, unsigned) -> std::optional<uint32_t> {
      const uint32_t t = now_;
      now_ = (now_ + step) % Day;
      elapsed_ += step;
      if (!halfway_ && elapsed_ >= kHalfway) halfway_ = Frame::capture();
      return t;
    });
  }
  // The hook points at this timer: it must not outlive it.
  ~RunningTimer() { fake::chip().removeReadHook(lpc::T0TC); }
  RunningTimer(const RunningTimer&) = delete;
  RunningTimer& operator=(const RunningTimer&) = delete;
  uint64_t elapsed() const { return elapsed_; }
  const std::optional<Frame>& halfway() const { return halfway_; }

 private:
  uint32_t now_;
  uint64_t elapsed_ = 0;
  std::optional<Frame> halfway_;
};

class AppFinder : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    run() = AppRun{};
    app::hostRunner = standInApp;
  }
};

TEST_F(AppFinder, ListsTheHeadersAtBothProbeAddressesInProbeOrder) {
  putApp(Bank2Probe, "Zweite");
  putApp(Bank0Probe, "Erste");
  open(ev::OpenAppFinder);
  EXPECT_EQ(AppAnzahl, 2u);
  EXPECT_EQ(Appliste[0], Bank0Probe);
  EXPECT_EQ(Appliste[1], Bank2Probe);
  EXPECT_EQ(FocussedApp, 0);
  EXPECT_EQ(ListenOffset, 0);
  EXPECT_EQ(Appfinder_Mainmenu_focussed, &Appfinder_Liste);
  EXPECT_EQ(Frame::capture().differences(listWith({"Erste", "Zweite"}, 0), ListRect), 0);
}

TEST_F(AppFinder, ProbesExactlyTwoAddresses) {
  open(ev::OpenMainMenu);
  fake::chip().clearLog();
  ScanRomForApps();
  std::set<uint32_t> probed;
  for (const fake::Access& a : fake::chip().log())
    if (!a.write && a.addr >= 0x80000000u && a.addr < 0x83000000u) probed.insert(a.addr & ~0xFFFFu);
  EXPECT_EQ(probed, (std::set<uint32_t>{Bank0Probe, Bank2Probe}));
}

// A name is drawn up to its NUL however many of its characters take no room
// (codes inside the font's range without a glyph advance by 0), as long as
// the NUL comes within the 64 bytes the list looks at.
TEST_F(AppFinder, ANameIsDrawnUpToItsNulWhateverItsWidth) {
  const std::string name = std::string(60, '\x96') + "Zug";
  ASSERT_EQ(Get_dX(Get_Font(0x35), 0x96), 0);
  putApp(Bank0Probe, name.c_str());
  open(ev::OpenAppFinder);
  EXPECT_EQ(Frame::capture().differences(listWith({name.c_str()}, 0), ListRect), 0);
}

// What flash holds is anyone's: a name pointer that leads where a read would
// abort or disturb a device, or a name without a NUL before its memory ends
// or within 64 bytes, lists the entry with a placeholder and reads nothing
// past what it had to.
struct NameCase {
  const char* what;
  uint32_t name;
  std::string bytes;  // put at `name`, no NUL added
  const char* shown;
};

TEST_F(AppFinder, ANameThatCannotBeReadSafelyListsAsAPlaceholder) {
  const NameCase cases[] = {
      {"reserved space", 0x90000000, "", "(unlesbar)"},
      {"device registers", 0xE0028000, "", "(unlesbar)"},
      {"no NUL before the end of bank 2", 0x82FFFFFC, "Ende", "(unlesbar)"},
      {"NUL in the last byte of bank 0", 0x80FFFFFB, std::string("Ende\0", 5), "Ende"},
      {"in RAM", 0x40001000, std::string("Ram\0", 4), "Ram"},
      {"63 characters and the NUL", 0x80F00000, std::string(63, '\x96') + '\0', "\x96"},
      {"no NUL within 64 bytes (erased flash follows)", 0x80F00000, std::string(64, 'A'), "(unlesbar)"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    putApp(Bank0Probe, "Erste");
    fake::chip().poke(Bank0Probe + 24, c.name);
    fake::chip().pokeBytes(c.name, c.bytes.data(), c.bytes.size());
    fake::chip().clearLog();
    DispatchEvent(ev::OpenAppFinder);  // scans and draws
    // Nothing is read past the bytes put there (for the first two: at all).
    for (const fake::Access& a : fake::chip().log()) {
      EXPECT_FALSE(!a.write && a.addr >= c.name + c.bytes.size() && a.addr - c.name < 0x100u)
          << std::hex << "read at 0x" << a.addr;
    }
    settle();
    EXPECT_EQ(Frame::capture().differences(listWith({c.shown}, 0), ListRect), 0);
  }
}

struct IgnoredCase {
  const char* name;
  uint32_t at, self;
};

TEST_F(AppFinder, HeadersElsewhereOrWithAWrongSelfAddressAreIgnored) {
  const IgnoredCase cases[] = {
      {"wrong self address", Bank0Probe, Bank0Probe + 0x100},
      {"self address of the other probe", Bank2Probe, Bank0Probe},
      {"between the probes", 0x80020000, 0},
      {"one MiB on", 0x80110000, 0},
  };
  for (const IgnoredCase& c : cases) {
    fake::chip().reset();
    putApp(c.at, "Falsch", c.self);
    ScanRomForApps();
    EXPECT_EQ(AppAnzahl, 0u) << c.name;
  }
  fake::chip().reset();
  putApp(Bank0Probe, "Halb");
  fake::chip().poke(Bank0Probe + 4, 0x5050414Eu);  // "NAPP": the second magic word differs
  ScanRomForApps();
  EXPECT_EQ(AppAnzahl, 0u);
}

TEST_F(AppFinder, WithoutImagesTheListSaysSoAndItsKeysDoNothing) {
  open(ev::OpenAppFinder);
  EXPECT_EQ(AppAnzahl, 0u);
  EXPECT_EQ(FocussedApp, -1);
  const Frame expected = drawnAlone([] {
    CgFillRect(&ListRect, gdi::White);
    CgStr_at(10, 30, "keine Apps gefunden", 0x33);
  });
  EXPECT_EQ(Frame::capture().differences(expected, ListRect), 0);
  EXPECT_EQ(DispatchEvent(ev::KeyOk), ev::KeyOk);
  EXPECT_EQ(DispatchEvent(ev::KeyDown), ev::KeyDown);
  EXPECT_EQ(run().calls, 0);
  EXPECT_EQ(FocussedApp, -1);
  EXPECT_TRUE(drainEvents().empty());
}

TEST_F(AppFinder, UpAtTheFirstEntryGoesToEscAndDownMovesTheBar) {
  putApp(Bank0Probe, "Erste");
  putApp(Bank2Probe, "Zweite");
  open(ev::OpenAppFinder);
  EXPECT_EQ(DispatchEvent(ev::KeyDown), 0u);
  EXPECT_EQ(FocussedApp, 1);
  EXPECT_EQ(Frame::capture().differences(listWith({"Erste", "Zweite"}, 1), ListRect), 0);
  EXPECT_EQ(DispatchEvent(ev::KeyDown), ev::KeyDown);  // last entry: nothing below
  EXPECT_EQ(FocussedApp, 1);
  EXPECT_EQ(DispatchEvent(ev::KeyUp), 0u);
  EXPECT_EQ(FocussedApp, 0);

  uint16_t cell = ev::KeyUp;
  Appfinder_Liste_OnKey(&Appfinder_Liste, &cell);
  EXPECT_EQ(cell, ev::KeyUp);  // left for the screen
  EXPECT_EQ(FocussedApp, 0);
  EXPECT_EQ(ListenOffset, 0);
  EXPECT_EQ(DispatchEvent(ev::KeyUp), 0u);
  EXPECT_EQ(Appfinder_Mainmenu_focussed, &Appfinder_exit);
}

TEST_F(AppFinder, EscAndBackReturnToTheMainMenu) {
  open(ev::OpenAppFinder);
  EXPECT_EQ(DispatchEvent(ev::KeyBack), 0u);  // the list consumes back
  EXPECT_EQ(drainEvents(), std::vector<uint16_t>{ev::OpenMainMenu});

  Appfinder_Mainmenu_focussed = &Appfinder_exit;
  for (const uint16_t key : {ev::KeyOk, ev::KeyBack}) {
    EXPECT_EQ(DispatchEvent(key), key);
    EXPECT_EQ(drainEvents(), std::vector<uint16_t>{ev::OpenMainMenu});
  }
  DispatchEvent(ev::OpenMainMenu);
  EXPECT_EQ(CurrentMenu, &Dorbo_Mainmenu);
}

// The window follows the focus down and keeps it on the last visible row;
// up lowers the offset to the focused entry.
TEST_F(AppFinder, TheWindowKeepsTheFocusedEntryAmongTheSixRows) {
  open(ev::OpenAppFinder);
  std::vector<const char*> names = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
  for (unsigned i = 0; i < names.size(); ++i) {
    const uint32_t at = 0x82100000 + 0x100 * i;
    putApp(at, names[i]);
    Appliste[i] = at;
  }
  AppAnzahl = static_cast<uint32_t>(names.size());
  FocussedApp = 0;
  const int expectedOffset[] = {0, 0, 0, 0, 0, 1, 2};  // after each down from entry 0
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(DispatchEvent(ev::KeyDown), 0u);
    EXPECT_EQ(FocussedApp, k + 1);
    EXPECT_EQ(ListenOffset, expectedOffset[k]) << k;
  }
  EXPECT_EQ(Frame::capture().differences(listWith(names, 7, 2), ListRect), 0);
  EXPECT_EQ(DispatchEvent(ev::KeyDown), ev::KeyDown);
  for (int k = 0; k < 5; ++k) DispatchEvent(ev::KeyUp);
  EXPECT_EQ(FocussedApp, 2);
  EXPECT_EQ(ListenOffset, 2);
  DispatchEvent(ev::KeyUp);
  EXPECT_EQ(FocussedApp, 1);
  EXPECT_EQ(ListenOffset, 1);
}

struct ResultCase {
  int32_t value;
  const char* text;
};

TEST_F(AppFinder, OkStartsTheFocusedAppAndShowsItsResultForTwoSeconds) {
  const ResultCase cases[] = {
      {-5, "Returned -5"},
      {0, "Returned 0"},
      {123456789, "Returned 123456789"},
      {1234567890, "Returned >999999999"},
      {-2147483647 - 1, "Returned >999999999"},
  };
  putApp(Bank0Probe, "Erste");
  putApp(Bank2Probe, "Zweite", 0, 0x82000201);
  for (const ResultCase& c : cases) {
    open(ev::OpenAppFinder);
    DispatchEvent(ev::KeyDown);
    const Frame list = Frame::capture();
    fake::chip().clearLog();
    run().result = c.value;
    RunningTimer timer(5000, 7);
    EXPECT_EQ(DispatchEvent(ev::KeyOk), 0u) << c.text;
    EXPECT_EQ(run().calls, 1);
    run().calls = 0;
    EXPECT_EQ(run().entry, 0x82000201u);
    EXPECT_EQ(run().list, &Appfinder_Liste);
    EXPECT_EQ(run().cell, ev::KeyOk);
    // Held for 2000 ms; the reads around the wait may add a step or two.
    EXPECT_GE(timer.elapsed(), 2000u) << c.text;
    EXPECT_LE(timer.elapsed(), 2000u + 3 * 7) << c.text;
    const Frame expected = drawnAlone([&] {
      list.restore();
      Messagebox("App done", c.text);
    });
    ASSERT_TRUE(timer.halfway()) << c.text;
    EXPECT_EQ(timer.halfway()->differences(expected, Screen), 0) << c.text;
    EXPECT_FALSE(lcdTraffic().pages.empty()) << "the box goes to the LCD at once";
    // The finder is drawn again when the wait ends, whatever the queue
    // holds; the box's own redraw is still queued.
    const CgRect belowClock = {0, 16, 127, 159};  // the clock went on meanwhile
    EXPECT_EQ(Frame::capture().differences(list, belowClock), 0) << c.text;
    EXPECT_EQ(drainEvents(), (std::vector<uint16_t>{ev::Redraw, ev::Redraw})) << c.text;
  }
}

// After a long run the queue is full of ticks: the box's redraw is dropped,
// and the finder comes back all the same when the two seconds are over.
TEST_F(AppFinder, TheFinderComesBackWhenTheAppLeftTheQueueFull) {
  putApp(Bank0Probe, "Erste");
  open(ev::OpenAppFinder);
  const Frame list = Frame::capture();
  drainEvents();
  for (unsigned i = 0; i + 1 < ev::QueueSlots; ++i) Add_Event(ev::FifthSecond);
  RunningTimer timer(5000, 7);
  DispatchEvent(ev::KeyOk);
  ASSERT_TRUE(timer.halfway());
  EXPECT_GT(timer.halfway()->differences(list, Screen), 0) << "the box is up during the wait";
  EXPECT_EQ(Frame::capture().differences(list, {0, 16, 127, 159}), 0);
  EXPECT_EQ(drainEvents(), std::vector<uint16_t>(ev::QueueSlots - 1, ev::FifthSecond));
}

TEST_F(AppFinder, TheTwoSecondWaitEndsAcrossTheDayWrap) {
  putApp(Bank0Probe, "Erste");
  open(ev::OpenAppFinder);
  for (const uint32_t start : {Day - 1000, Day - 1, Day - 1999, Day - 2000}) {
    RunningTimer timer(start, 3);
    DispatchEvent(ev::KeyOk);
    EXPECT_GE(timer.elapsed(), 2000u) << start;
    EXPECT_LE(timer.elapsed(), 2000u + 4 * 3) << start;
    drainEvents();
  }
}

}  // namespace
}  // namespace menutest
