// Focus moves of the standard key handler: on small trees of the test's own
// and on the built-in screens.
#include "menu_testkit.h"
#include "panel_tree_fixture.h"

namespace menutest {
namespace {

constexpr uint32_t F = panel::FOCUSABLE;
constexpr int None = -1;

struct MoveCase {
  const char* name;
  std::vector<ChildSpec> children;
  int from;
  uint16_t key;
  int to;  // None: the focus stays and the key comes back unconsumed
};

// A column of three, a row of three, and a few shapes that separate the
// candidate, alignment and choice rules.
const std::vector<ChildSpec> Column = {{{20, 0, 100, 20}, F}, {{20, 30, 100, 50}, F}, {{20, 60, 100, 80}, F}};
const std::vector<ChildSpec> Row = {{{0, 40, 20, 60}, F}, {{30, 40, 50, 60}, F}, {{60, 40, 80, 60}, F}};

const MoveCase Moves[] = {
    {"column up", Column, 1, ev::KeyUp, 0},
    {"column down", Column, 1, ev::KeyDown, 2},
    {"up from the top finds nothing", Column, 0, ev::KeyUp, None},
    {"no wrap at the bottom", Column, 2, ev::KeyDown, None},
    {"nearest above wins", Column, 2, ev::KeyUp, 1},
    {"nearest below wins", Column, 0, ev::KeyDown, 1},
    {"column has nothing to the left", Column, 1, ev::KeyLeft, None},
    {"column has nothing to the right", Column, 1, ev::KeyRight, None},
    {"row left", Row, 1, ev::KeyLeft, 0},
    {"row right", Row, 1, ev::KeyRight, 2},
    {"nearest to the left wins", Row, 2, ev::KeyLeft, 1},
    {"nearest to the right wins", Row, 0, ev::KeyRight, 1},
    {"row has nothing above", Row, 1, ev::KeyUp, None},
    // Side by side with one below the left one: from the right one, down
    // takes the one below although it does not span the centre x (70).
    {"not aligned: the last candidate",
     {{{0, 0, 40, 20}, F}, {{60, 0, 100, 20}, F}, {{0, 30, 40, 50}, F}},
     1,
     ev::KeyDown,
     2},
    {"aligned below is taken when it spans the centre",
     {{{0, 0, 40, 20}, F}, {{60, 0, 100, 20}, F}, {{0, 30, 100, 50}, F}},
     1,
     ev::KeyDown,
     2},
    // An aligned candidate beats a nearer and later one that is not aligned.
    {"aligned beats the last candidate",
     {{{0, 100, 40, 120}, F}, {{0, 0, 40, 20}, F}, {{50, 80, 90, 95}, F}},
     0,
     ev::KeyUp,
     1},
    {"several not aligned: the last in list order",
     {{{0, 100, 40, 120}, F}, {{50, 80, 90, 95}, F}, {{50, 0, 90, 20}, F}},
     0,
     ev::KeyUp,
     2},
    {"tie between aligned: the earlier one",
     {{{0, 100, 40, 120}, F}, {{0, 50, 30, 70}, F}, {{10, 50, 40, 70}, F}},
     0,
     ev::KeyUp,
     1},
    {"children that cannot hold the focus take no part",
     {{{20, 0, 100, 20}, 0}, {{20, 30, 100, 50}, F}},
     1,
     ev::KeyUp,
     None},
    // Up compares tops: overlapping but starting higher is a candidate.
    {"overlapping and higher is a candidate for up",
     {{{0, 10, 40, 40}, F}, {{0, 5, 40, 30}, F}},
     0,
     ev::KeyUp,
     1},
    // Down compares the candidate's top with F's bottom.
    {"overlapping and lower is no candidate for down",
     {{{0, 10, 40, 40}, F}, {{0, 20, 40, 50}, F}},
     0,
     ev::KeyDown,
     None},
    {"down is strict at F's bottom", {{{0, 0, 40, 20}, F}, {{0, 20, 40, 40}, F}}, 0, ev::KeyDown, None},
    {"left is strict at F's left", {{{40, 0, 60, 20}, F}, {{0, 0, 40, 20}, F}}, 0, ev::KeyLeft, None},
    // The centre x of (0..41) is 20; a candidate starting at 20 does not span it.
    {"alignment is strict at the centre",
     {{{0, 50, 41, 70}, F}, {{20, 0, 60, 20}, F}, {{0, 20, 19, 30}, F}},
     0,
     ev::KeyUp,
     2},
    {"other keys do not move", Column, 1, ev::KeyOk, None},
};

class Focus : public MenuTest {};

TEST_F(Focus, MovesFollowTheCandidateAndAlignmentRules) {
  for (const MoveCase& c : Moves) {
    Tree t(c.children);
    t.focus = &t.child[static_cast<unsigned>(c.from)];
    uint16_t cell = c.key;
    PanelKeyHandler(&t.root, &cell);
    const Panel* from = &t.child[static_cast<unsigned>(c.from)];
    // The focused child hears the key first.
    EXPECT_EQ(calls().keys, (std::vector<Calls::Hit>{{from, c.key}})) << c.name;
    if (c.to == None) {
      EXPECT_EQ(t.focused(), c.from) << c.name;
      EXPECT_EQ(cell, c.key) << c.name;
      EXPECT_TRUE(calls().draws.empty()) << c.name;
    } else {
      const Panel* to = &t.child[static_cast<unsigned>(c.to)];
      EXPECT_EQ(t.focused(), c.to) << c.name;
      EXPECT_EQ(cell, 0u) << c.name;
      // Only the two children concerned are redrawn, old focus first.
      EXPECT_EQ(calls().draws, (std::vector<const Panel*>{from, to})) << c.name;
    }
  }
}

TEST_F(Focus, AFocusedChildThatConsumesTheKeyStopsTheMove) {
  Tree t(Column);
  t.focus = &t.child[1];
  calls().consumeKey = ev::KeyDown;
  uint16_t cell = ev::KeyDown;
  PanelKeyHandler(&t.root, &cell);
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(t.focused(), 1);
  EXPECT_TRUE(calls().draws.empty());
}

TEST_F(Focus, WithoutFocusTheFirstFocusableChildTakesItAndHearsTheKey) {
  Tree t({{{20, 0, 100, 20}, 0}, {{20, 30, 100, 50}, F}, {{20, 60, 100, 80}, F}});
  uint16_t cell = ev::KeyDown;
  PanelKeyHandler(&t.root, &cell);
  EXPECT_EQ(calls().keys.front(), (Calls::Hit{&t.child[1], ev::KeyDown}));
  EXPECT_EQ(t.focused(), 2);  // and the move then starts from it
}

TEST_F(Focus, ARootWithoutFocusableChildIgnoresKeys) {
  Tree t({{{20, 0, 100, 20}, 0}, {{20, 30, 100, 50}, 0}});
  uint16_t cell = ev::KeyDown;
  PanelKeyHandler(&t.root, &cell);
  EXPECT_EQ(cell, ev::KeyDown);
  EXPECT_EQ(t.focus, nullptr);
  EXPECT_TRUE(calls().keys.empty());
}

TEST_F(Focus, AFocusVariableIsTakenWithoutCheckingTheFlags) {
  Tree t({{{20, 0, 100, 20}, 0}, {{20, 30, 100, 50}, F}});
  t.focus = &t.child[0];
  uint16_t cell = ev::KeyDown;
  PanelKeyHandler(&t.root, &cell);
  EXPECT_EQ(calls().keys.front().panel, &t.child[0]);
  EXPECT_EQ(t.focused(), 1);
}

// The main menu's own moves: one column of five buttons under widgets that
// never take the focus.
struct MenuMove {
  const Panel* from;
  uint16_t key;
  const Panel* to;  // nullptr: no move, the key comes back
};

TEST_F(Focus, MainMenuMovesUpAndDownItsColumnOnly) {
  const MenuMove moves[] = {
      {&Dorbo_Tastentest, ev::KeyDown, &Dorbo_Lichtein}, {&Dorbo_Lichtein, ev::KeyDown, &Dorbo_Lichtaus},
      {&Dorbo_Lichtaus, ev::KeyDown, &Dorbo_ADCsee},     {&Dorbo_ADCsee, ev::KeyDown, &Dorbo_Appfinder},
      {&Dorbo_Appfinder, ev::KeyDown, nullptr},          {&Dorbo_Appfinder, ev::KeyUp, &Dorbo_ADCsee},
      {&Dorbo_Lichtein, ev::KeyUp, &Dorbo_Tastentest},   {&Dorbo_Tastentest, ev::KeyUp, nullptr},
      {&Dorbo_Lichtaus, ev::KeyLeft, nullptr},           {&Dorbo_Lichtaus, ev::KeyRight, nullptr},
  };
  open(ev::OpenMainMenu);
  for (const MenuMove& m : moves) {
    Dorbo_Mainmenu_focussed = m.from;
    const uint32_t result = DispatchEvent(m.key);
    EXPECT_EQ(Dorbo_Mainmenu_focussed, m.to != nullptr ? m.to : m.from) << m.from->rect.top << " " << m.key;
    EXPECT_EQ(result, m.to != nullptr ? 0u : m.key) << m.from->rect.top << " " << m.key;
  }
}

// The app-finder list consumes up and down while it moves its selection; at
// its first entry up goes to "esc", which does not span the list's centre.
TEST_F(Focus, AppFinderListHandsUpAtItsFirstEntryToTheExitButton) {
  open(ev::OpenAppFinder);
  ASSERT_EQ(Appfinder_Mainmenu_focussed, &Appfinder_Liste);
  EXPECT_EQ(DispatchEvent(ev::KeyUp), 0u);
  EXPECT_EQ(Appfinder_Mainmenu_focussed, &Appfinder_exit);
  EXPECT_EQ(DispatchEvent(ev::KeyDown), 0u);
  EXPECT_EQ(Appfinder_Mainmenu_focussed, &Appfinder_Liste);
}

}  // namespace
}  // namespace menutest
