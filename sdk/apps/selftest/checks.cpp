// Drawing, text, picture and serial services. Drawing results are checked
// through what ScrBlt reports: 128 bytes for every page that was changed.
#include <dorbo/dorbo.hpp>

#include "selftest.h"

using namespace dorbo;

namespace selftest {
namespace {

constexpr int32_t kPageBytes = 128;
// 160 rows make 20 pages of 8 rows, so a full update reports 20 x 128 = 2560 bytes.
constexpr int32_t kScreenBytes = 20 * kPageBytes;
constexpr uint32_t kFastGpio0Pin = 0x3FFFC014;  // FIO0PIN
constexpr uint32_t kBacklightPin = 1u << 4;     // P0.4, low lights the backlight

struct FontMetrics {
  int32_t dY, ascent, descent;
};
// Indexed by the DORBO_FONT_ numbers, so the rows must keep their order. In each row ascent and
// descent add up to dY, as in 11 + 2 = 13.
constexpr FontMetrics kFonts[DORBO_FONT_COUNT] = {{7, 6, 1},   {13, 11, 2}, {12, 10, 2}, {12, 10, 2},
                                                  {14, 11, 3}, {14, 11, 3}, {20, 19, 1}};

constexpr auto kStripes = picture<4, 16>(
    "..##"
    "--++"
    "++--"
    "##.."
    "..##"
    "--++"
    "++--"
    "##.."
    "..##"
    "--++"
    "++--"
    "##.."
    "..##"
    "--++"
    "++--"
    "##..");

bool backlightOn() {
  return (*reinterpret_cast<volatile const uint32_t*>(kFastGpio0Pin) & kBacklightPin) == 0;
}

bool expect(Report& r, int service, const char* name, const char* what, int32_t got, int32_t want) {
  return r.check(service, name, got == want, what, got, want);
}

}  // namespace

// Each ScrBlt both measures the drawing before it and clears the change mask for the next, so a
// drawing call added between a service and its ScrBlt alters the expected count.
void runDrawingChecks(Report& r) {
  dorbo_ScrBlt();  // start from a clean change mask

  dorbo_FillLanes(DORBO_BLACK);
  expect(r, 9, "FillLanes", "bytes sent", dorbo_ScrBlt(), kScreenBytes);
  dorbo_FillLanes(DORBO_WHITE);
  expect(r, 13, "ScrBlt", "bytes sent", dorbo_ScrBlt(), kScreenBytes);

  // The pin is sampled while the light is off but reported only once it is back on, so the serial
  // output does not prolong the dark.
  dorbo_LichtAus();
  const bool off = !backlightOn();
  dorbo_LichtEin();
  r.check(10, "LichtAus", off, "light off", off, 1);
  r.check(11, "LichtEin", backlightOn(), "light on", backlightOn(), 1);

  // Either orientation must resend the whole screen, 2560 + 2560 = 5120 bytes in all. The call
  // with 1 comes last and restores the start-up orientation.
  dorbo_FlipDisplay(0);
  const int32_t flipped = dorbo_ScrBlt();
  dorbo_FlipDisplay(1);
  expect(r, 12, "FlipDisplay", "bytes sent", flipped + dorbo_ScrBlt(), 2 * kScreenBytes);

  // Only the first pixel is on the screen: x ends at 127 and y starts at 0, so the other two must
  // be refused. That leaves one changed page, 128 bytes.
  const bool pixels = dorbo_CgPixel_at(0, 0, DORBO_BLACK) == 1 &&
                      dorbo_CgPixel_at(128, 0, DORBO_BLACK) == 0 && dorbo_CgPixel_at(0, -1, DORBO_BLACK) == 0;
  r.check(14, "CgPixel_at", pixels && dorbo_ScrBlt() == kPageBytes, "results");

  const CgPoint from = point(0, 0), to = point(0, 15);
  dorbo_MoveTo(&from);
  expect(r, 15, "MoveTo", "bytes sent", dorbo_ScrBlt(), 0);
  dorbo_LineTo(&to, DORBO_BLACK);
  expect(r, 16, "LineTo", "bytes sent (pages 0, 1)", dorbo_ScrBlt(), 2 * kPageBytes);

  const CgRect band = rect(0, 40, 127, 47);
  dorbo_CgFillRect(&band, DORBO_DARK_GREY);
  expect(r, 17, "CgFillRect", "bytes sent (page 5)", dorbo_ScrBlt(), kPageBytes);

  const uint32_t bold12 = DORBO_MODE(DORBO_BLACK, DORBO_FONT_HELVETICA_BOLD_12);
  const CgFont* font = dorbo_Get_Font(bold12);
  expect(r, 18, "CgCh_at", "advance", dorbo_CgCh_at(10, 100, 'A', bold12), dorbo_Get_dX(font, 'A'));
  const int32_t width = dorbo_StringWidth("Dorbo", font);
  expect(r, 19, "CgStr_at", "end x", dorbo_CgStr_at(20, 100, "Dorbo", bold12), 20 + width);
  // The wanted 1 is only what a failure prints; any positive width passes this half of the test.
  r.check(20, "StringWidth", width > 0 && dorbo_StringWidth("", font) == 0, "width", width, 1);

  bool dY = true, ascent = true, descent = true;
  // One flag per service gathers the results of all seven fonts, so each service gets a single
  // report line.
  for (int f = 0; f < DORBO_FONT_COUNT; ++f) {
    const CgFont* each = dorbo_Get_Font(static_cast<uint32_t>(f));
    dY = dY && dorbo_Get_dY(each) == kFonts[f].dY;
    ascent = ascent && dorbo_Get_Ascent(each) == kFonts[f].ascent;
    descent = descent && dorbo_Get_Descent(each) == kFonts[f].descent;
  }
  r.check(21, "Get_dY", dY, "line heights");
  r.check(22, "Get_Ascent", ascent, "ascents");
  r.check(23, "Get_Descent", descent, "descents");
  const CgFont* fixed = dorbo_Get_Font(DORBO_FONT_SIMPLE_5X7);
  const CgFont* helvetica = dorbo_Get_Font(DORBO_FONT_HELVETICA_12);
  r.check(24, "Get_dX", dorbo_Get_dX(fixed, 'W') == 6 && dorbo_Get_dX(helvetica, 9) == 0, "widths",
          dorbo_Get_dX(fixed, 'W'), 6);
  // Index 15 falls back to font 2, which is Helvetica 12. 0x35 is black (48) plus font 5, so the
  // colour bits must be ignored and another font found.
  r.check(25, "Get_Font", dorbo_Get_Font(15) == helvetica && dorbo_Get_Font(0x35) != helvetica,
          "font pointers");

  // Sends the pages touched by the text at y 100, which would otherwise be added to the outline's
  // count.
  dorbo_ScrBlt();
  const CgRect box = rect(0, 64, 127, 79);
  dorbo_Umrande(&box, DORBO_BLACK);
  expect(r, 28, "Umrande", "bytes sent (pages 8, 9)", dorbo_ScrBlt(), 2 * kPageBytes);

  kStripes.drawAt(0, 144);
  expect(r, 47, "CgPicture_at", "bytes sent (pages 18, 19)", dorbo_ScrBlt(), 2 * kPageBytes);
}

void runSerialChecks(Report& r) {
  constexpr int32_t kBaud = 9600;
  // 9600 / 50 = 192, so rates from 9409 to 9791 pass.
  constexpr int32_t kBaudTolerance = kBaud / 50;
  // Setting the baud rate drops what is still queued.
  flushSerial();
  const int32_t rate = dorbo_V24_Init(kBaud);
  r.check(35, "V24_Init", rate > kBaud - kBaudTolerance && rate < kBaud + kBaudTolerance, "rate", rate,
          kBaud);
  expect(
      r, 36, "V24_Txfree", "free with nothing queued",
      [] {
        // The report of check 35 has just been queued, so the ring must drain first or the count
        // falls short of 256.
        flushSerial();
        return dorbo_V24_Txfree();
      }(),
      DORBO_V24_RING_SIZE);
  // One line of output first, so that it stands whole before the reports.
  const int32_t echoed = static_cast<int32_t>(dorbo_V24_CharOut('>'));
  dorbo_V24_StrOut(" V24_StrOut");
  dorbo_V24_CRLF();
  flushSerial();
  expect(r, 37, "V24_CharOut", "result", echoed, '>');
  r.sent(38, "V24_StrOut");
  r.sent(39, "V24_CRLF");
  // Position 42 is one past the last key and must give 0.
  r.check(45, "TranslateKeynum",
          dorbo_TranslateKeynum(DORBO_KEYPOS_OK) == DORBO_KEY_OK &&
              dorbo_TranslateKeynum(DORBO_KEY_POSITIONS) == 0,
          "codes", static_cast<int32_t>(dorbo_TranslateKeynum(DORBO_KEYPOS_OK)), DORBO_KEY_OK);
}

}  // namespace selftest
