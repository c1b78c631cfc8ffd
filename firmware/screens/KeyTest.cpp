// The key test: a message box with a band at the foot of the screen in which
// every key pressed shows as its symbol until the back key ends the test.
#include "keys/Tasten.h"
#include "screens/DorboWorkMenu.h"
#include "serial/cmd.h"
#include "startup/Events.h"

namespace {

constexpr char Text[] = "Dorbo says ...bimm!";

// The glyph sits inside the white inner band R3 (rows 136-151), centred in
// its 16 rows, so that clearing the band before each key really removes the
// previous symbol and every key is shown on its own.
constexpr int GlyphX = 24;
constexpr int GlyphY = 137;

void showKey(uint32_t code) {
  CgFillRect(&R3, gdi::White);
  CgCh_at(GlyphX, GlyphY, code, look::CaptionMode);
  ScrBlt();
}

}  // namespace

extern "C" {

const CgRect R1 = {0, 128, 127, 159};
const CgRect R2 = {4, 132, 123, 155};
const CgRect R3 = {8, 136, 119, 151};

// Byte 29 is the face glyph of the caption font.
const char HeyCaption[8] = "\x1d Dorbo";

// Runs its own loop: the main loop does not dispatch meanwhile, so the box
// stays up, and the tick events wait in the queue behind the box's redraw.
void Dorbo_Tastentest_OnKey(const Panel*, uint16_t* cell) {
  if (*cell != ev::KeyOk) return;
  Messagebox(HeyCaption, Text);
  CgFillRect(&R1, gdi::LightGrey);
  CgFillRect(&R2, gdi::DarkGrey);
  ScrBlt();
  for (;;) {
    Talk();  // the serial console keeps working during the test
    if (IsKeyAvailable() == 0) continue;
    const uint32_t code = TranslateKeynum(GetKey());
    showKey(code);
    if (code == keys::CodeBack) break;
  }
  *cell = ev::None;
  Add_Event(ev::Redraw);
}

}  // extern "C"
