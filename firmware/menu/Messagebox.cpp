// The message box: drawn straight into the frame buffer and onto the LCD; the
// redraw it posts lets the current screen paint over it again.
#include "menu/menu.h"
#include "startup/Events.h"

namespace {

constexpr int FrameThickness = 3;
constexpr uint32_t FrameColour = gdi::DarkGrey;
constexpr uint32_t CaptionMode = gdi::Invert | look::FontHelveticaBold14;  // black on the white box
constexpr uint32_t TextMode = gdi::Black | look::FontHelvetica14;
constexpr int Inset = 2;         // caption and text start this far inside the box
constexpr int CaptionGap = 2;    // rows between caption and text
constexpr int RightMargin = 10;  // the text breaks before reaching the box's right edge - 10
constexpr uint8_t Space = ' ';
constexpr uint8_t Hyphen = '-';

// Halving that rounds toward minus infinity, for captions wider than the box.
int halfDown(int n) { return (n - (n < 0 ? 1 : 0)) / 2; }

void drawFrame(const CgRect& b) {
  const int16_t outerLeft = static_cast<int16_t>(b.left - FrameThickness);
  const int16_t outerTop = static_cast<int16_t>(b.top - FrameThickness);
  const int16_t outerRight = static_cast<int16_t>(b.right + FrameThickness);
  const int16_t outerBottom = static_cast<int16_t>(b.bottom + FrameThickness);
  const CgRect bars[] = {
      {outerLeft, outerTop, static_cast<int16_t>(b.left - 1), outerBottom},
      {outerLeft, outerTop, outerRight, static_cast<int16_t>(b.top - 1)},
      {static_cast<int16_t>(b.right + 1), outerTop, outerRight, outerBottom},
      {outerLeft, static_cast<int16_t>(b.bottom + 1), outerRight, outerBottom},
  };
  for (const CgRect& bar : bars) CgFillRect(&bar, FrameColour);
}

// Character by character; a line breaks before the character that would
// reach past the limit, with a hyphen unless the break follows a space.
void drawText(const CgRect& b, const char* text) {
  const CgFont* font = Get_Font(TextMode);
  const int x0 = b.left + Inset;
  const int limit = b.right - RightMargin;
  int x = x0;
  int y = b.top + Inset + Get_dY(Get_Font(CaptionMode)) + CaptionGap;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  uint8_t previous = s[0];
  for (; *s != 0; previous = *s++) {
    const int w = Get_dX(font, *s);
    if (x + w > limit) {
      if (previous != Space) CgCh_at(x, y, Hyphen, TextMode);
      x = x0;
      y += Get_dY(font);
    }
    CgCh_at(x, y, *s, TextMode);
    x += w;
  }
}

}  // namespace

extern "C" {

const CgRect MbxR0 = {2, 32, 125, 154};

void Messagebox(const char* caption, const char* text) {
  const CgRect& b = MbxR0;
  CgFillRect(&b, gdi::White);
  drawFrame(b);
  const int captionWidth = StringWidth(caption, Get_Font(CaptionMode));
  CgStr_at(b.left + Inset + halfDown(b.right - b.left - captionWidth), b.top + Inset, caption, CaptionMode);
  drawText(b, text);
  ScrBlt();
  Add_Event(ev::Redraw);
}

}  // extern "C"
