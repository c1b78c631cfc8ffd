// Draw procedures of containers and buttons, and the small drawing helpers,
// checked on the frame buffer against drawings made with the primitives.
#include "menu_testkit.h"
#include "panel_tree_fixture.h"

namespace menutest {
namespace {

// The flags most cases start from; looks that need SOLID or FRAMED add them to this set.
constexpr uint32_t Button = panel::FOCUSABLE | panel::CENTRED;
constexpr uint32_t CaptionMode = 0x35;
constexpr CgRect Screen = {0, 0, 127, 159};

class Buttons : public MenuTest {
 protected:
  // A root at (10, 20) holding one button, so that the conversion to screen
  // coordinates is part of every check.
  Tree tree{{{{5, 6, 85, 26}, Button}}, {10, 20, 127, 159}};
  // Bound to an element of tree, so it has to stay declared after tree.
  Panel& button = tree.child[0];
  // The button's rect moved by the root's left and top: 5 + 10 = 15, 6 + 20 = 26, 85 + 10 = 95, 26
  // + 20 = 46. A change to either rect in tree has to be repeated here.
  const CgRect onScreen = {15, 26, 95, 46};

  // The button holds only a pointer to its text, so the characters live in the fixture. The
  // pointer is taken again after every assignment, because assigning may move the string's buffer.
  void setCaption(const std::string& s) {
    caption = s;
    button.data = caption.data();
  }
  std::string caption = "Ok";

  void SetUp() override {
    MenuTest::SetUp();
    setCaption("Ok");
    button.Draw = ButtonDrawProc;
  }
};

struct LookCase {
  const char* name;
  uint32_t flags;
  bool focused;
  uint32_t fill;
  // Signed so that -1 can mean no outline; the test casts it to a colour code only when it is 0 or
  // more.
  int outline;  // colour code, -1 for none
};

// Focus alone decides the fill. The flags decide the outline: light grey without SOLID, none with
// SOLID, black with SOLID and FRAMED together. FRAMED by itself changes nothing.
TEST_F(Buttons, FillAndOutlineFollowFocusAndFlags) {
  const LookCase looks[] = {
      {"plain", Button, false, gdi::White, gdi::LightGrey},
      {"plain focused", Button, true, gdi::LightGrey, gdi::LightGrey},
      {"solid", Button | panel::SOLID, false, gdi::White, -1},
      {"solid and framed", Button | panel::SOLID | panel::FRAMED, false, gdi::White, gdi::Black},
      {"solid and framed focused", Button | panel::SOLID | panel::FRAMED, true, gdi::LightGrey, gdi::Black},
      {"framed needs solid", Button | panel::FRAMED, false, gdi::White, gdi::LightGrey},
  };
  setCaption("");
  for (const LookCase& c : looks) {
    button.flags = c.flags;
    tree.focus = c.focused ? &button : nullptr;
    const Frame actual = drawnAlone([&] { ButtonDrawProc(&button); });
    const Frame expected = drawnAlone([&] {
      CgFillRect(&onScreen, c.fill);
      if (c.outline >= 0) Umrande(&onScreen, static_cast<uint32_t>(c.outline));
    });
    EXPECT_EQ(actual.differences(expected, Screen), 0) << c.name;
  }
}

struct CentreCase {
  const char* name;
  CgRect rect;  // relative to the root at (10, 20)
  int width;    // of the caption
  int dx, dy;   // where it starts, from the button's left/top on the screen
};

TEST_F(Buttons, CaptionsAreCentredWithTheHalvingsRoundingDown) {
  const CentreCase cases[] = {
      {"80 by 20, caption 40", {5, 6, 85, 26}, 40, 20, 3},
      {"odd spare width", {5, 6, 86, 27}, 40, 20, 3},
      {"caption wider than the button", {5, 6, 35, 26}, 40, 0, 3},
      {"button lower than a line", {5, 6, 85, 16}, 20, 30, 0},
  };
  for (const CentreCase& c : cases) {
    button.rect = c.rect;
    setCaption(lettersOfWidth(CaptionMode, c.width));
    // Adds the root's offset by hand instead of calling LocalToScreen, so an error in that
    // conversion cannot cancel out of the comparison. The casts are needed because the sums are
    // int and braces allow no narrowing.
    const CgRect r = {static_cast<int16_t>(c.rect.left + 10), static_cast<int16_t>(c.rect.top + 20),
                      static_cast<int16_t>(c.rect.right + 10), static_cast<int16_t>(c.rect.bottom + 20)};
    const Frame actual = drawnAlone([&] { ButtonDrawProc(&button); });
    const Frame expected = drawnAlone([&] {
      CgFillRect(&r, gdi::White);
      Umrande(&r, gdi::LightGrey);
      CgStr_at(r.left + c.dx, r.top + c.dy, caption.c_str(), CaptionMode);
    });
    EXPECT_EQ(actual.differences(expected, Screen), 0) << c.name;
  }
}

TEST_F(Buttons, WithoutCentringTheCaptionStartsAtTheTopLeftCorner) {
  button.flags = panel::FOCUSABLE;
  setCaption("Licht");
  const Frame actual = drawnAlone([&] { ButtonDrawProc(&button); });
  // The primitives run in the order the button has to use: a fill after the outline or the caption
  // would wipe them out.
  const Frame expected = drawnAlone([&] {
    CgFillRect(&onScreen, gdi::White);
    Umrande(&onScreen, gdi::LightGrey);
    CgStr_at(onScreen.left, onScreen.top, "Licht", CaptionMode);
  });
  EXPECT_EQ(actual.differences(expected, Screen), 0);
}

// Icons inside a button push its caption right by their greatest right edge.
TEST_F(Buttons, ChildrenAreDrawnAndMoveTheCaptionRight) {
  // Value-initialised, so the last icon's next is null and ends the sibling chain.
  Panel icons[2]{};
  icons[0].rect = {2, 2, 12, 12};
  // Starts left of the button and ends at 6, so the first icon's right edge, 12, stays the
  // greatest even though this one comes later in the chain.
  icons[1].rect = {-20, 2, 6, 12};
  for (Panel& i : icons) {
    i.parent = &button;
    i.Draw = recordDraw;
  }
  icons[0].next = &icons[1];
  button.child = &icons[0];
  setCaption(lettersOfWidth(CaptionMode, 40));
  const Frame actual = drawnAlone([&] { ButtonDrawProc(&button); });
  // Checked before the second drawing below, which calls the icons' Draw again.
  EXPECT_EQ(calls().draws, (std::vector<const Panel*>{&icons[0], &icons[1]}));
  // Available width 80 - 12 = 68: the caption starts at 12 + (68 - 40) / 2.
  const Frame expected = drawnAlone([&] {
    CgFillRect(&onScreen, gdi::White);
    Umrande(&onScreen, gdi::LightGrey);
    CgStr_at(onScreen.left + 12 + 14, onScreen.top + 3, caption.c_str(), CaptionMode);
  });
  EXPECT_EQ(actual.differences(expected, Screen), 0);

  // The greatest right edge is now -1. Used as an indent it would give -1 + (81 - 40) / 2 = 19, so
  // the expected 20 shows that negative edges count as 0.
  icons[0].rect.right = -3;  // all children left of the button: no indent
  icons[1].rect.right = -1;
  const Frame unindented = drawnAlone([&] { ButtonDrawProc(&button); });
  const Frame centred = drawnAlone([&] {
    CgFillRect(&onScreen, gdi::White);
    Umrande(&onScreen, gdi::LightGrey);
    CgStr_at(onScreen.left + 20, onScreen.top + 3, caption.c_str(), CaptionMode);
  });
  EXPECT_EQ(unindented.differences(centred, Screen), 0);
}

// Focus is found by way of the parent: even with the tree's focus variable pointing at the panel,
// Ich_selected answers 0 when parent is null.
TEST_F(Buttons, AButtonWithoutParentIsNeverFocused) {
  Panel alone = button;
  alone.parent = nullptr;
  // Without a parent no offset is added, so the rect has to hold screen coordinates itself.
  alone.rect = onScreen;
  tree.focus = &alone;
  EXPECT_EQ(Ich_selected(&alone), 0);
  const Frame f = drawnAlone([&] { ButtonDrawProc(&alone); });
  // One pixel in from the corner lies inside the outline and clear of the centred caption, so it
  // shows the fill: white, where a focused button would be light grey.
  EXPECT_EQ(f.at(onScreen.left + 1, onScreen.top + 1), White);

  tree.focus = &button;
  EXPECT_EQ(Ich_selected(&button), 1);
  tree.focus = &tree.child[1];
  EXPECT_EQ(Ich_selected(&button), 0);
}

// The low bits of the flags, 0 to 3, pick the fill colour in the order of this table. They count
// only together with SOLID, as the bare panel at the end shows: its 3 would otherwise fill black.
TEST_F(Buttons, PanelDrawProcFillsFramesAndDrawsChildrenInOrder) {
  const uint32_t fills[] = {gdi::White, gdi::LightGrey, gdi::DarkGrey, gdi::Black};
  for (uint32_t index = 0; index < 4; ++index) {
    for (const uint32_t frame : {0u, panel::FRAMED}) {
      Tree t({{{0, 0, 5, 5}, 0}, {{0, 0, 5, 5}, 0}}, {10, 20, 50, 60});
      t.root.flags = panel::SOLID | frame | index;
      const Frame actual = drawnAlone([&] { PanelDrawProc(&t.root); });
      EXPECT_EQ(calls().draws, (std::vector<const Panel*>{&t.child[0], &t.child[1]}));
      const Frame expected = drawnAlone([&] {
        // The root has no parent, so its own rect is already in screen coordinates.
        const CgRect r = {10, 20, 50, 60};
        CgFillRect(&r, fills[index]);
        if (frame != 0) Umrande(&r, gdi::Black);
      });
      EXPECT_EQ(actual.differences(expected, Screen), 0) << index << " " << frame;
    }
  }
  Tree bare({}, {10, 20, 50, 60});
  bare.root.flags = 3;  // a colour without SOLID fills nothing
  // Every one of the 128 by 160 pixels has to be white, which rules out a frame as well as a fill.
  EXPECT_EQ(drawnAlone([&] { PanelDrawProc(&bare.root); }).count(White, Screen), 128 * 160);
}

TEST_F(Buttons, UmrandeOutlinesAndHervorhebungFills) {
  const CgRect r = {3, 4, 9, 8};
  const Frame outline = drawnAlone([&] { Umrande(&r, gdi::Black); });
  // Both edges of a rect belong to it, so r is 7 wide and 5 high. Two full rows and the 3
  // remaining pixels of each side make 20, with no corner counted twice.
  EXPECT_EQ(outline.count(Black, Screen), 2 * 7 + 2 * 3);
  EXPECT_TRUE(outline.uniform(Black, {3, 4, 9, 4}));
  EXPECT_TRUE(outline.uniform(Black, {3, 8, 9, 8}));
  EXPECT_TRUE(outline.uniform(Black, {3, 4, 3, 8}));
  EXPECT_TRUE(outline.uniform(Black, {9, 4, 9, 8}));

  const Frame on = drawnAlone([&] { Hervorhebung(&r, 1); });
  EXPECT_TRUE(on.uniform(LightGrey, r));
  EXPECT_EQ(on.count(LightGrey, Screen), 7 * 5);
  // Sets every bit of one lane first, so that white inside r has to come from the call and not
  // from a buffer that was blank already.
  std::memset(PixLane1, 0xFF, gdi::LaneBytes);
  Hervorhebung(&r, 0);
  EXPECT_TRUE(Frame::capture().uniform(White, r));
  EXPECT_EQ(modetafel[4], gdi::Invert);
}

}  // namespace
}  // namespace menutest
