// The app finder's list: drawing with the focus bar, the keys, and starting
// the chosen application.
#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "screens/AppEntry.h"
#include "serial/Conv.h"
#include "serial/MemoryMap.h"
#include "startup/Events.h"

namespace {

constexpr char NothingFound[] = "keine Apps gefunden";
constexpr char UnreadableName[] = "(unlesbar)";
// A name is looked for in this many bytes, its NUL included: more than a row
// can show, and an image whose name runs on (into erased flash) costs each
// draw no more than a normal one.
constexpr uint32_t MaxNameBytes = 64;
constexpr uint32_t NothingFoundMode = gdi::Black | look::FontHelveticaBold12;
constexpr int NothingFoundIndent = 10;

// Rows of 20 pixels at a pitch of 22, inset by 2 from the list's edges.
constexpr int RowInset = 2;
constexpr int RowHeight = 20;
constexpr int RowPitch = 22;
constexpr int RowGap = RowPitch - RowHeight;
constexpr int NameIndent = 2;
constexpr int NameDrop = 1;

constexpr char DoneCaption[] = "App done";
constexpr char ResultPrefix[] = "Returned ";
constexpr int32_t ResultWidth = 1;
constexpr int32_t ResultBufferSize = 12;
constexpr uint32_t ResultShownMs = 2000;

// A row is visible while its bottom lies above the list's bottom - 1.
int visibleRows(const CgRect& list) {
  int rows = 0;
  for (int bottom = list.top + RowInset + RowHeight; bottom < list.bottom - 1; bottom += RowPitch) ++rows;
  return rows;
}

// The name lives in the application's image, and what flash holds is
// anyone's: the pointer may lead where a read aborts. The name is used only
// when every byte up to its NUL lies where the monitor may read too, and the
// NUL comes within MaxNameBytes.
bool isReadableName(uint32_t name) {
  for (uint32_t at = name; at - name < MaxNameBytes && cmd::isReadable(at); ++at) {
    if (chip::read8(at) == 0) return true;
  }
  return false;
}

// Read through the chip layer like every other flash word. Widths never go
// negative, so once x has left the screen on the right nothing further of
// the name can show.
void drawName(int x, int y, uint32_t name) {
  for (uint32_t at = name; x < gdi::Width; ++at) {
    const uint8_t c = chip::read8(at);
    if (c == 0) break;
    x += CgCh_at(x, y, c, look::CaptionMode);
  }
}

void drawRow(const CgRect& row, int32_t index) {
  if (index == FocussedApp) CgFillRect(&row, gdi::LightGrey);
  const uint32_t name = chip::read32(Appliste[index] + app::HeaderName);
  const int x = row.left + NameIndent, y = row.top + NameDrop;
  if (isReadableName(name)) {
    drawName(x, y, name);
  } else {
    CgStr_at(x, y, UnreadableName, look::CaptionMode);
  }
}

// T0TC counts milliseconds and is set back to 0 after the last millisecond of
// a day. Summing the forward steps between readings, and counting a step back
// as the milliseconds since the reset, makes the wait end also when the wrap
// falls inside it; it can only run long by the few milliseconds around the
// reset, never short.
void waitMs(uint32_t ms) {
  uint32_t waited = 0;
  uint32_t last = chip::read32(lpc::T0TC);
  while (waited < ms) {
    const uint32_t now = chip::read32(lpc::T0TC);
    waited += now >= last ? now - last : now;
    last = now;
  }
}

void launch(const Panel* list, uint16_t* cell) {
  const uint32_t entry = chip::read32(Appliste[FocussedApp] + app::HeaderEntry);
  const int32_t result = app::callEntry(entry, list, cell);
  *cell = ev::None;

  char text[sizeof(ResultPrefix) - 1 + ResultBufferSize];
  for (unsigned i = 0; i < sizeof(ResultPrefix) - 1; ++i) text[i] = ResultPrefix[i];
  LONGtoStr(result, ResultWidth, text + sizeof(ResultPrefix) - 1, ResultBufferSize);
  // Holding the main loop here keeps the box up. The redraw after it is
  // dispatched, not posted: an application that ran for more than about six
  // seconds leaves the queue full of ticks, which would drop a posted redraw
  // (and the one the box posts) and leave the box on the screen for good.
  Messagebox(DoneCaption, text);
  waitMs(ResultShownMs);
  DispatchEvent(ev::Redraw);
}

bool moveUp() {
  if (FocussedApp <= 0) return false;
  --FocussedApp;
  if (FocussedApp < ListenOffset) ListenOffset = FocussedApp;
  return true;
}

// The window follows the focus down just far enough to keep it on the last
// visible row, so the offset stays in 0 .. FocussedApp < AppAnzahl.
bool moveDown(const Panel* list) {
  if (FocussedApp >= static_cast<int32_t>(AppAnzahl) - 1) return false;
  ++FocussedApp;
  CgRect r = list->rect;
  LocalToScreen(list, &r);
  const int visible = visibleRows(r);
  const int rows = visible > 0 ? visible : 1;
  if (FocussedApp >= ListenOffset + rows) ListenOffset = FocussedApp - rows + 1;
  return true;
}

}  // namespace

#if defined(DORBO_HOST)
app::HostRunner app::hostRunner;
#endif

extern "C" {

void Appfinder_Liste_Draw(const Panel* self) {
  CgRect r = self->rect;
  LocalToScreen(self, &r);
  CgFillRect(&r, gdi::White);
  if ((self->flags & panel::FRAMED) != 0) Umrande(&r, gdi::Black);
  if (AppAnzahl == 0) {
    CgStr_at(r.left + NothingFoundIndent, r.top + NothingFoundIndent, NothingFound, NothingFoundMode);
    return;
  }
  CgRect row = {static_cast<int16_t>(r.left + RowInset), static_cast<int16_t>(r.top + RowInset),
                static_cast<int16_t>(r.right - RowInset), static_cast<int16_t>(r.top + RowInset + RowHeight)};
  const int rows = visibleRows(r);
  for (int32_t k = 0, index = ListenOffset; k < rows && index < static_cast<int32_t>(AppAnzahl);
       ++k, ++index) {
    drawRow(row, index);
    row.top = static_cast<int16_t>(row.bottom + RowGap);
    row.bottom = static_cast<int16_t>(row.bottom + RowPitch);
  }
}

// Up and down the list consume the key while they move the selection; at the
// ends they leave it to the screen, which moves the focus between children.
void Appfinder_Liste_OnKey(const Panel* self, uint16_t* cell) {
  switch (*cell) {
    case ev::KeyBack:
      Add_Event(ev::OpenMainMenu);
      *cell = ev::None;
      break;
    case ev::KeyUp:
    case ev::KeyDown:
      if (*cell == ev::KeyUp ? moveUp() : moveDown(self)) {
        self->Draw(self);
        *cell = ev::None;
      }
      break;
    case ev::KeyOk:
      if (FocussedApp >= 0 && FocussedApp < static_cast<int32_t>(AppAnzahl)) launch(self, cell);
      break;
    default:
      break;
  }
}

}  // extern "C"
