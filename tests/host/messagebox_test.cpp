// The message box: frame, caption centring and the character-by-character
// wrap of its text, on the frame buffer.
#include "menu_testkit.h"

namespace menutest {
namespace {

constexpr uint32_t CaptionMode = 0x45;  // font 5, inverting: black on the white box
constexpr uint32_t TextMode = 0x34;     // font 4, black
constexpr CgRect Screen = {0, 0, 127, 159};
constexpr int TextX = 4, TextY = 50, SecondLineY = 64, RightLimit = 115;

int charWidth(uint8_t c) { return Get_dX(Get_Font(TextMode), c); }

// The box with its frame and caption as the primitives draw them.
void drawEmptyBox(const char* caption, int captionX) {
  const CgRect box = {2, 32, 125, 154};
  CgFillRect(&box, gdi::White);
  const CgRect bars[] = {{-1, 29, 1, 157}, {-1, 29, 128, 31}, {126, 29, 128, 157}, {-1, 155, 128, 157}};
  for (const CgRect& b : bars) CgFillRect(&b, gdi::DarkGrey);
  CgStr_at(captionX, 34, caption, CaptionMode);
}

int centredCaptionX(const char* caption) {
  const int spare = 123 - StringWidth(caption, Get_Font(0x35));
  return 4 + (spare >= 0 ? spare / 2 : (spare - 1) / 2);
}

class MessageBox : public MenuTest {};

TEST_F(MessageBox, AnEmptyTextDrawsBoxFrameAndCaptionSendsThemAndPostsARedraw) {
  std::memset(PixLane1, 0xFF, gdi::LaneBytes);  // something for the box to cover
  Messagebox("Hallo", "");
  const Frame shown = Frame::capture();
  // Straight onto the LCD: every page the box touches, then nothing pending.
  EXPECT_EQ(pagesOf(lcdTraffic()), pageRange(29, 157));
  EXPECT_EQ(DirtyPages, 0u);
  EXPECT_EQ(drainEvents(), std::vector<uint16_t>{ev::Redraw});
  std::memset(PixLane1, 0xFF, gdi::LaneBytes);
  std::memset(PixLane2, 0, gdi::LaneBytes);
  drawEmptyBox("Hallo", centredCaptionX("Hallo"));
  EXPECT_EQ(shown.differences(Frame::capture(), Screen), 0);
  // Two columns of each side bar remain; the screen's edges clip the third.
  EXPECT_TRUE(shown.uniform(DarkGrey, {0, 29, 1, 157}));
  EXPECT_TRUE(shown.uniform(DarkGrey, {126, 29, 127, 157}));
  EXPECT_TRUE(shown.uniform(DarkGrey, {0, 155, 127, 157}));
  EXPECT_TRUE(shown.uniform(White, {2, 50, 125, 154}));  // no text
}

TEST_F(MessageBox, CaptionsAreCentredWithTheirFullWidthCounted) {
  struct Case {
    const char* name;
    std::string caption;
  };
  // A caption wider than the box starts left of B.left + 2: the halving
  // rounds toward minus infinity.
  std::string wide;
  while (StringWidth(wide.c_str(), Get_Font(0x35)) < 131) wide += 'm';
  const Case cases[] = {
      {"short", "App done"},
      {"face glyph of 27 pixels", HeyCaption},
      {"wider than the box", wide},
  };
  EXPECT_EQ(Get_dX(Get_Font(0x35), 29), 27);
  for (const Case& c : cases) {
    const Frame actual = drawnAlone([&] { Messagebox(c.caption.c_str(), ""); });
    const Frame expected =
        drawnAlone([&] { drawEmptyBox(c.caption.c_str(), centredCaptionX(c.caption.c_str())); });
    EXPECT_EQ(actual.differences(expected, Screen), 0) << c.name;
  }
  EXPECT_LT(centredCaptionX(wide.c_str()), 4);
}

// Where the characters of a text go: (x, y) per character, and the hyphens.
struct Placement {
  std::vector<std::pair<int, int>> chars;
  std::vector<std::pair<int, int>> hyphens;
};

Frame drawPlacement(const std::string& text, const Placement& p) {
  return drawnAlone([&] {
    drawEmptyBox("T", centredCaptionX("T"));
    for (const auto& [x, y] : p.hyphens) CgCh_at(x, y, '-', TextMode);
    for (size_t i = 0; i < text.size(); ++i)
      CgCh_at(p.chars[i].first, p.chars[i].second, static_cast<uint8_t>(text[i]), TextMode);
  });
}

TEST_F(MessageBox, AWordWiderThanALineBreaksWithAHyphen) {
  const int w = charWidth('m');
  const int fit = (RightLimit - TextX) / w;  // characters whose right end stays within 115
  const std::string text(static_cast<size_t>(fit + 2), 'm');
  Placement p;
  for (int i = 0; i < fit; ++i) p.chars.push_back({TextX + i * w, TextY});
  p.hyphens.push_back({TextX + fit * w, TextY});
  p.chars.push_back({TextX, SecondLineY});
  p.chars.push_back({TextX + w, SecondLineY});
  const Frame actual = drawnAlone([&] { Messagebox("T", text.c_str()); });
  EXPECT_EQ(actual.differences(drawPlacement(text, p), Screen), 0);
}

TEST_F(MessageBox, ABreakRightAfterASpaceDrawsNoHyphen) {
  const int w = charWidth('m'), space = charWidth(' ');
  // Enough m's that, after one space, the next m crosses the limit.
  int before = 0;
  while (TextX + (before + 1) * w + space <= RightLimit) ++before;
  ASSERT_GT(TextX + before * w + space + w, RightLimit);
  const std::string text = std::string(static_cast<size_t>(before), 'm') + " m";
  Placement p;
  for (int i = 0; i < before; ++i) p.chars.push_back({TextX + i * w, TextY});
  p.chars.push_back({TextX + before * w, TextY});
  p.chars.push_back({TextX, SecondLineY});
  const Frame actual = drawnAlone([&] { Messagebox("T", text.c_str()); });
  EXPECT_EQ(actual.differences(drawPlacement(text, p), Screen), 0);
}

TEST_F(MessageBox, ASpaceThatCrossesTheLimitStartsTheNewLine) {
  const int space = charWidth(' ');
  // Letters that end exactly at the limit, so that the space crosses it.
  const std::string prefix = lettersOfWidth(TextMode, RightLimit - TextX);
  const std::string text = prefix + " m";
  Placement p;
  int x = TextX;
  for (char c : prefix) {
    p.chars.push_back({x, TextY});
    x += charWidth(static_cast<uint8_t>(c));
  }
  p.hyphens.push_back({x, TextY});  // the previous character is no space
  p.chars.push_back({TextX, SecondLineY});
  p.chars.push_back({TextX + space, SecondLineY});
  const Frame actual = drawnAlone([&] { Messagebox("T", text.c_str()); });
  EXPECT_EQ(actual.differences(drawPlacement(text, p), Screen), 0);
}

TEST_F(MessageBox, TextRunsOnBelowTheBoxAndIsClippedAtTheScreen) {
  const std::string text(400, 'm');
  Messagebox("T", text.c_str());  // nine lines and more: must not write past the frame buffer
  EXPECT_GT(Frame::capture().count(Black, {2, 146, 125, 159}), 0);
}

TEST_F(MessageBox, TheNextRedrawPaintsTheScreenOverTheBox) {
  open(ev::OpenMainMenu);
  const Frame menu = Frame::capture();
  Messagebox("App done", "Returned 0");
  EXPECT_GT(Frame::capture().differences(menu, Screen), 0);
  DispatchEvent(Get_Event());
  EXPECT_EQ(Frame::capture().differences(menu, Screen), 0);
}

}  // namespace
}  // namespace menutest
