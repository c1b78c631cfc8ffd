// Routing of events to the current screen, opening the built-in screens, and
// the coordinate walk of the panel toolkit.
#include "menu_testkit.h"
#include "panel_tree_fixture.h"

namespace menutest {
namespace {

constexpr uint32_t Focusable = panel::FOCUSABLE;

class Dispatch : public MenuTest {};

// One event code and the slot of the current screen that has to receive it.
struct RouteCase {
  uint16_t code;
  bool toOnKey;
};

// 256 to 297 are the key events of the control keys; 255 lies below them,
// since 255 - 256 taken as 16 bits is 65535.
constexpr RouteCase Routes[] = {
    {256, true},  {269, true},  {276, true}, {283, true}, {297, true}, {298, false},
    {377, false}, {255, false}, {4, false},  {5, false},  {3, false},  {65535, false},
};

// The range is closed at both ends: 297 - 256 = 41 still goes to OnKey, 298 - 256 = 42 goes to
// OnEvent. Both recorders are installed and both lists compared, so an event delivered twice or to
// the wrong slot fails.
TEST_F(Dispatch, KeyEventsOfTheControlKeysGoToOnKeyEverythingElseToOnEvent) {
  for (const RouteCase& c : Routes) {
    Tree t({});
    t.root.OnKey = recordKey;
    t.root.OnEvent = recordEvent;
    GetSetMenu(&t.root);
    EXPECT_EQ(DispatchEvent(c.code), c.code) << c.code;  // nobody consumed it
    const std::vector<Calls::Hit> hit = {{&t.root, c.code}};
    EXPECT_EQ(calls().keys, c.toOnKey ? hit : std::vector<Calls::Hit>{}) << c.code;
    EXPECT_EQ(calls().events, c.toOnKey ? std::vector<Calls::Hit>{} : hit) << c.code;
  }
}

TEST_F(Dispatch, TheResultIsTheCellAsTheHandlerLeftIt) {
  Tree t({});
  t.root.OnKey = recordKey;
  GetSetMenu(&t.root);
  // Makes recordKey zero the cell for this key only. A result of 0 therefore means consumed, and
  // any other key comes back as its own code.
  calls().consumeKey = ev::KeyOk;
  EXPECT_EQ(DispatchEvent(ev::KeyOk), 0u);
  EXPECT_EQ(DispatchEvent(ev::KeyDown), ev::KeyDown);
}

// A null slot has to be tested before the call. To the caller the result looks the same as a
// handler that left the event alone.
TEST_F(Dispatch, EmptySlotsCallNothingAndReturnTheCodeUnchanged) {
  Tree t({});
  t.root.OnKey = nullptr;
  t.root.OnEvent = nullptr;
  GetSetMenu(&t.root);
  EXPECT_EQ(DispatchEvent(ev::KeyOk), ev::KeyOk);
  EXPECT_EQ(DispatchEvent(ev::Second), ev::Second);
}

// The tree is built but never made current, so its recorder has to stay empty. Unlike an empty
// slot, a missing screen gives 0 and not the code.
TEST_F(Dispatch, WithoutCurrentScreenEventsAreDroppedAndNothingIsSent) {
  Tree t({});
  t.root.OnEvent = recordEvent;
  DirtyPages = 1;  // even a pending change is not sent
  EXPECT_EQ(DispatchEvent(ev::Second), 0u);
  EXPECT_EQ(DispatchEvent(ev::KeyOk), 0u);
  EXPECT_TRUE(calls().events.empty());
  EXPECT_EQ(lcdTraffic().bytes, 0u);
}

TEST_F(Dispatch, EventOneLeavesTheScreenAndLaterEventsAreDropped) {
  open(ev::OpenMainMenu);
  EXPECT_EQ(DispatchEvent(ev::LeaveScreens), 0u);
  EXPECT_EQ(CurrentMenu, nullptr);
  // Taken after the screen was left, so the comparison covers just the Redraw that follows.
  const Frame before = Frame::capture();
  EXPECT_EQ(DispatchEvent(ev::Redraw), 0u);
  EXPECT_EQ(Frame::capture().differences(before, {0, 0, 127, 159}), 0);
  EXPECT_EQ(lcdTraffic().bytes, 0u);
}

// A page is 8 rows: 17 / 8 = 2 and 30 / 8 = 3, so the rectangle touches two pages without filling
// either from its first row to its last. Sending has to clear DirtyPages, or the second event
// would send the same pages again.
TEST_F(Dispatch, ChangedPagesAreSentAfterTheEventAndOnlyThose) {
  Tree t({});
  t.root.OnEvent = [](const Panel*, uint16_t*) {
    const CgRect r = {0, 17, 127, 30};  // rows of pages 2 and 3
    CgFillRect(&r, gdi::Black);
  };
  GetSetMenu(&t.root);
  DispatchEvent(ev::Second);
  EXPECT_EQ(pagesOf(lcdTraffic()), (std::set<int>{2, 3}));
  EXPECT_EQ(DirtyPages, 0u);

  // Empties the log so that the traffic read below belongs to the second event alone.
  fake::chip().clearLog();
  t.root.OnEvent = recordEvent;
  DispatchEvent(ev::Second);
  EXPECT_EQ(lcdTraffic().bytes, 0u);  // nothing changed, nothing sent
}

struct OpenCase {
  uint16_t code;
  const Panel* root;
  // The address of the focus variable and not its value, since the table is built before the
  // screens are opened and set their focus.
  const Panel* const* focusVar;
  const Panel* focus;
};

TEST_F(Dispatch, OpeningAScreenSetsFocusDrawsAndSendsNothing) {
  const OpenCase cases[] = {
      {ev::OpenMainMenu, &Dorbo_Mainmenu, &Dorbo_Mainmenu_focussed, &Dorbo_Tastentest},
      {ev::OpenAdcMonitor, &ADCsee_Mainmenu, &ADCsee_Mainmenu_focussed, &ADCsee_exit},
      {ev::OpenAppFinder, &Appfinder_Mainmenu, &Appfinder_Mainmenu_focussed, &Appfinder_Liste},
  };
  open(ev::OpenMainMenu);
  for (const OpenCase& c : cases) {
    // Blanks both lanes and the dirty mask before each opening, so that black pixels and dirty
    // pages found afterwards come from this screen and not from the one before.
    std::memset(PixLane1, 0, gdi::LaneBytes);
    std::memset(PixLane2, 0, gdi::LaneBytes);
    DirtyPages = 0;
    fake::chip().clearLog();
    EXPECT_EQ(DispatchEvent(c.code), 0u) << c.code;
    EXPECT_EQ(CurrentMenu, c.root) << c.code;
    EXPECT_EQ(*c.focusVar, c.focus) << c.code;
    EXPECT_EQ(lcdTraffic().bytes, 0u) << c.code;
    EXPECT_NE(DirtyPages, 0u) << c.code;  // drawn into the frame buffer
    EXPECT_GT(Frame::capture().count(Black, {0, 0, 127, 159}), 0) << c.code;
    // The next routed event takes the new screen to the LCD.
    DispatchEvent(ev::FifthSecond);
    EXPECT_EQ(DirtyPages, 0u) << c.code;
    EXPECT_GT(lcdTraffic().bytes, 0u) << c.code;
  }
}

// 298 is the first code past the control keys, so it arrives through OnEvent. The screen has to
// hand it back unconsumed, with focus, picture and queue as they were.
TEST_F(Dispatch, KeysAboveTheControlKeysChangeNothingOnTheMainMenu) {
  open(ev::OpenMainMenu);
  const Frame before = Frame::capture();
  EXPECT_EQ(DispatchEvent(298), 298u);
  EXPECT_EQ(Dorbo_Mainmenu_focussed, &Dorbo_Tastentest);
  EXPECT_EQ(Frame::capture().differences(before, {0, 0, 127, 159}), 0);
  EXPECT_TRUE(drainEvents().empty());
}

// The return value is the screen that was current before the call. Null only asks, so it cannot be
// used to leave a screen; event LeaveScreens does that. The checks at the end show that switching
// neither sets a focus nor draws nor sends an event: opening a screen takes more than this call.
TEST_F(Dispatch, GetSetMenuAsksOrSwitchesWithoutSideEffects) {
  Tree t({{{0, 0, 10, 10}, Focusable}});
  EXPECT_EQ(GetSetMenu(nullptr), nullptr);
  EXPECT_EQ(GetSetMenu(&t.root), nullptr);
  EXPECT_EQ(GetSetMenu(nullptr), &t.root);
  EXPECT_EQ(CurrentMenu, &t.root);
  EXPECT_EQ(GetSetMenu(&Dorbo_Mainmenu), &t.root);
  EXPECT_EQ(CurrentMenu, &Dorbo_Mainmenu);
  EXPECT_EQ(t.focus, nullptr);
  EXPECT_EQ(Dorbo_Mainmenu_focussed, nullptr);
  EXPECT_TRUE(calls().draws.empty());
  EXPECT_TRUE(calls().events.empty());
  EXPECT_EQ(DirtyPages, 0u);
}

// Each ancestor's left and top are added to all four edges. The child's rect gives 5 + 10 = 15 and
// 5 + 20 = 25; adding the panel's own rect as well would give 20 and 30. The root has no ancestor,
// so the rect passed with it stays as it is.
TEST_F(Dispatch, LocalToScreenAddsEveryAncestorButNotThePanelItself) {
  Tree t({{{5, 5, 15, 15}, 0}}, {10, 20, 127, 159});
  CgRect r = {5, 5, 15, 15};
  LocalToScreen(&t.child[0], &r);
  EXPECT_EQ((std::array<int, 4>{r.left, r.top, r.right, r.bottom}), (std::array<int, 4>{15, 25, 25, 35}));

  r = {5, 5, 15, 15};
  LocalToScreen(&t.root, &r);
  EXPECT_EQ((std::array<int, 4>{r.left, r.top, r.right, r.bottom}), (std::array<int, 4>{5, 5, 15, 15}));

  // Two levels up: 1 + 5 + 10 = 16 and 2 + 5 + 20 = 27. Only the parent link is set, since the
  // walk needs nothing else from the panel.
  Panel grandchild{};
  grandchild.parent = &t.child[0];
  r = {1, 2, 3, 4};
  LocalToScreen(&grandchild, &r);
  EXPECT_EQ((std::array<int, 4>{r.left, r.top, r.right, r.bottom}), (std::array<int, 4>{16, 27, 18, 29}));
}

// Children in front of the first focusable one are passed over; from there on each child gets the
// event, focusable or not. The 2 in each hit is the event code, while focused() gives the child's
// index, which happens to be 2 as well.
TEST_F(Dispatch, ScreenOpenedReachesTheFirstFocusableChildAndThoseAfterIt) {
  Tree t({{{0, 0, 9, 9}, 0}, {{0, 10, 9, 19}, 0}, {{0, 20, 9, 29}, Focusable}, {{0, 30, 9, 39}, 0}});
  uint16_t cell = ev::ScreenOpened;
  PanelEventHandler(&t.root, &cell);
  EXPECT_EQ(cell, ev::ScreenOpened);  // not consumed
  EXPECT_EQ(t.focused(), 2);
  EXPECT_EQ(calls().events, (std::vector<Calls::Hit>{{&t.child[2], 2}, {&t.child[3], 2}}));
}

TEST_F(Dispatch, ScreenOpenedWithoutFocusableChildReachesNobody) {
  Tree t({{{0, 0, 9, 9}, 0}, {{0, 10, 9, 19}, 0}});
  // Preset to a child, so that the null found afterwards proves the handler cleared a stale focus.
  t.focus = &t.child[1];
  uint16_t cell = ev::ScreenOpened;
  PanelEventHandler(&t.root, &cell);
  EXPECT_EQ(t.focus, nullptr);
  EXPECT_TRUE(calls().events.empty());
}

// Only the root's Draw is called by the handler; drawing the children is left to that procedure,
// and here it is a recorder that does not go on to them.
TEST_F(Dispatch, RedrawCallsTheRootsDrawAndIsConsumed) {
  Tree t({{{0, 0, 9, 9}, Focusable}});
  uint16_t cell = ev::Redraw;
  PanelEventHandler(&t.root, &cell);
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(calls().draws, std::vector<const Panel*>{&t.root});
  EXPECT_TRUE(calls().events.empty());
}

// All children share one cell, and consuming does not end the walk. A handler behind the one that
// consumed the event is therefore called with 0 and has to cope with that code.
TEST_F(Dispatch, OtherEventsReachEveryChildEvenAfterOneConsumedIt) {
  Tree t({{{0, 0, 9, 9}, 0}, {{0, 10, 9, 19}, Focusable}, {{0, 20, 9, 29}, 0}});
  t.child[1].OnEvent = [](const Panel* p, uint16_t* cell) {
    // Recorded before the cell is zeroed, so the hit keeps the code that came in.
    recordEvent(p, cell);
    *cell = 0;
  };
  t.child[2].OnEvent = nullptr;  // empty slots are skipped
  uint16_t cell = ev::Second;
  PanelEventHandler(&t.root, &cell);
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(calls().events, (std::vector<Calls::Hit>{{&t.child[0], 4}, {&t.child[1], 4}}));

  t.child[2].OnEvent = recordEvent;
  calls().events.clear();
  // The first pass left 0 in the cell, so the code has to be put back for the second.
  cell = ev::Second;
  PanelEventHandler(&t.root, &cell);
  EXPECT_EQ(calls().events.back(), (Calls::Hit{&t.child[2], 0}));
}

}  // namespace
}  // namespace menutest
