// The probe: an application that the system tests start from the app finder
// like a user would, and that does what the mailbox asks (see mailbox.h).
#include <dorbo/dorbo.hpp>

#include "mailbox.h"

using namespace dorbo;

// Runs one scenario chosen through the mailbox and leaves the observations there for the test.
// dorbo_main checks the request, hands over to one of the run functions and marks the end in
// state; some scenarios also wait for proceed. Service calls go through tables of assembly
// callers, which store registers wherever probe_record points, so that pointer must be set before
// each such call. The panel scenario and the service scenario share the same small panel tree and
// its focus pointer.
DORBO_APP_NAME(PROBE_NAME);

using Caller = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
extern "C" {
ProbeRecord* probe_record;  // where the next caller writes
// Both tables are indexed by the service number itself, so entry n calls service n.
extern const Caller probe_arm_callers[PROBE_SERVICE_SLOTS];
extern const Caller probe_thumb_callers[PROBE_SERVICE_SLOTS];
extern const Caller probe_restarts[PROBE_RESTARTS];
void probe_fault(void);
uint32_t probe_cpu_mode(void);
}

namespace {

// The accesses are volatile because the test reads and writes this memory while the probe runs;
// without it a loop that polls proceed could read the field once and never again.
volatile ProbeMailbox& mailbox() { return *reinterpret_cast<volatile ProbeMailbox*>(PROBE_MAILBOX_ADDRESS); }

constexpr uint32_t kKeyWaitMs = 3000;
constexpr uint32_t kProceedWaitMs = 10000;
constexpr uint32_t kFirstService = 9;  // 8 restarts, see PROBE_RESTART
constexpr uint32_t kHelveticaBold12 = DORBO_MODE(DORBO_BLACK, DORBO_FONT_HELVETICA_BOLD_12);
const char kAbc[] = "abc";  // measured from user mode and inside a handler

// --- an own panel tree ------------------------------------------------------
const Panel* g_focus;

// The index h is shared by both arrays: the mode is that of the latest call, while the count grows
// with each call.
void record(ProbeHandler h) {
  mailbox().handlerMode[h] = probe_cpu_mode();
  mailbox().handlerCalls[h] = mailbox().handlerCalls[h] + 1;
}
void probeDraw(const Panel* self) {
  record(PROBE_DRAW);
  CgRect r = self->rect;
  dorbo_LocalToScreen(self, &r);
  dorbo_CgFillRect(&r, g_focus == self ? DORBO_LIGHT_GREY : DORBO_WHITE);
  dorbo_Umrande(&r, DORBO_BLACK);
  dorbo_CgStr_at(r.left + 4, r.top + 4, "Own panel", kHelveticaBold12);
}
// Calls service 20 through the probe's callers from inside the handler.
void probeKey(const Panel*, uint16_t* cell) {
  record(PROBE_ON_KEY);
  // Other keys stay in the cell, so the root's key handler can still use a down key to move the
  // focus.
  if (*cell != DORBO_EV_KEY_OK) return;
  const uint32_t font = reinterpret_cast<uint32_t>(dorbo_Get_Font(kHelveticaBold12));
  ProbeRecord* const outer = probe_record;  // the caller of service 29 records after us
  for (int state = PROBE_ARM; state < PROBE_CALLER_STATES; ++state) {
    // Each state gets its own record, so the ARM and Thumb results do not overwrite each other.
    probe_record = const_cast<ProbeRecord*>(&mailbox().inHandler[state]);
    const Caller* callers = state == PROBE_ARM ? probe_arm_callers : probe_thumb_callers;
    callers[DORBO_SVC_StringWidth](reinterpret_cast<uint32_t>(kAbc), font, 0, 0);
  }
  // When service 29 led here, its caller has yet to store its registers; without this restore they
  // would land in the last inHandler record.
  probe_record = outer;
  *cell = 0;
}
void probeEvent(const Panel*, uint16_t*) { record(PROBE_ON_EVENT); }
// Leaves the cell as it is, so the key counts as unhandled.
void buttonKey(const Panel*, uint16_t*) {}

// Declared ahead because the three constants point at one another: the root needs its child's
// address and the children need the root's.
extern const Panel kRoot, kProbe, kButton;
// The data field gives the standard handlers g_focus as their focus pointer. The child list runs
// kProbe, then kButton, so the opened event puts the focus on kProbe.
constexpr Panel kRoot = {rect(0, 0, 127, 159),
                         nullptr,
                         nullptr,
                         nullptr,
                         &kProbe,
                         DORBO_PANEL_SOLID,
                         &g_focus,
                         dorbo_std_PanelKeyHandler,
                         dorbo_std_PanelEventHandler,
                         dorbo_std_PanelDrawProc};
constexpr Panel kProbe = {rect(8, 20, 119, 60),  nullptr, &kButton, &kRoot,     nullptr,
                          DORBO_PANEL_FOCUSABLE, nullptr, probeKey, probeEvent, probeDraw};
// Lies where a down key from kProbe finds it: its top, 80, is below kProbe's bottom, 60, and its
// span 24 to 103 contains kProbe's centre, 63. Without the solid flag it is outlined in light
// grey.
constexpr Panel kButton = {rect(24, 80, 103, 100),
                           &kProbe,
                           nullptr,
                           &kRoot,
                           nullptr,
                           DORBO_PANEL_FOCUSABLE | DORBO_PANEL_CENTRED,
                           "Button",
                           buttonKey,
                           nullptr,
                           dorbo_std_ButtonDrawProc};

// The order matters: opening sets the focus, the redraw shows it, OK reaches probeKey while kProbe
// still has the focus, and only then does the down key move it to kButton.
constexpr uint16_t kDispatched[PROBE_DISPATCHES] = {DORBO_EV_OPENED, DORBO_EV_REDRAW, DORBO_EV_KEY_OK,
                                                    DORBO_EV_KEY_DOWN};

template <typename Condition>
bool waitFor(uint32_t ms, Condition condition) {
  // The condition is tested before the clock, so one that already holds succeeds even with ms at
  // 0. The limit is strict: with 3000, the wait gives up once more than 3000 ms have passed.
  const uint32_t start = millis();
  while (!condition())
    if (elapsedMs(start) > ms) return false;
  return true;
}

int32_t runPanels() {
  const Panel* previous = dorbo_GetSetMenu(&kRoot);
  for (int i = 0; i < PROBE_DISPATCHES; ++i)
    mailbox().dispatchResult[i] = dorbo_DispatchEvent(kDispatched[i]);
  // Taken before the wait, so the result is in the mailbox by the time the test sees PROBE_DRAWN.
  mailbox().focusAfterDown = g_focus == &kButton;
  dorbo_ScrBlt();
  mailbox().state = PROBE_DRAWN;
  waitFor(kProceedWaitMs, [] { return mailbox().proceed != 0; });
  // The own tree is taken out again before the probe returns, and the earlier menu is put back.
  dorbo_GetSetMenu(previous);
  return 0;
}

// --- every service from both states -----------------------------------------
struct Args {
  // The four words become the first four arguments of a caller; those an initialiser leaves out
  // are zero.
  uint32_t r[4];
};

// Two size bytes, then two bits a pixel from the lowest up: 0xE4 is 11 10 01 00 in binary, so the
// pixels are 0, 1, 2, 3.
const uint8_t kPicture[] = {2, 2, 0xE4};  // white, light, dark, black
const CgPoint kFrom = point(0, 140), kTo = point(40, 150);
const CgRect kBox = rect(60, 120, 100, 140);

template <typename T>
uint32_t word(T* p) {
  return reinterpret_cast<uint32_t>(p);
}

// Fills only the services that take arguments; the others keep the zeros of the static array. The
// pointers to local and cell are stored here and used later, so both must outlive the calls.
void serviceArguments(Args (&a)[PROBE_SERVICE_SLOTS], CgRect& local, uint16_t& cell) {
  const uint32_t font = word(dorbo_Get_Font(kHelveticaBold12));
  a[DORBO_SVC_FillLanes] = {{DORBO_WHITE}};
  a[DORBO_SVC_FlipDisplay] = {{1}};
  a[DORBO_SVC_CgPixel_at] = {{5, 5, DORBO_BLACK}};
  a[DORBO_SVC_MoveTo] = {{word(&kFrom)}};
  a[DORBO_SVC_LineTo] = {{word(&kTo), DORBO_BLACK}};
  a[DORBO_SVC_CgFillRect] = {{word(&kBox), DORBO_DARK_GREY}};
  a[DORBO_SVC_CgCh_at] = {{10, 10, 'A', kHelveticaBold12}};
  a[DORBO_SVC_CgStr_at] = {{10, 30, word(kAbc), kHelveticaBold12}};
  a[DORBO_SVC_StringWidth] = {{word(kAbc), font}};
  a[DORBO_SVC_Get_dY] = a[DORBO_SVC_Get_Ascent] = a[DORBO_SVC_Get_Descent] = {{font}};
  a[DORBO_SVC_Get_dX] = {{font, 'A'}};
  a[DORBO_SVC_Get_Font] = {{kHelveticaBold12}};
  a[DORBO_SVC_DispatchEvent] = {{DORBO_EV_KEY('*')}};
  a[DORBO_SVC_LocalToScreen] = {{word(&kProbe), word(&local)}};
  a[DORBO_SVC_Umrande] = {{word(&kBox), DORBO_BLACK}};
  a[DORBO_SVC_PanelKeyHandler] = a[DORBO_SVC_PanelEventHandler] = {{word(&kRoot), word(&cell)}};
  a[DORBO_SVC_PanelDrawProc] = {{word(&kRoot)}};
  a[DORBO_SVC_ButtonDrawProc] = {{word(&kButton)}};
  a[DORBO_SVC_Messagebox] = {{word("Probe"), word("Service 33")}};
  a[DORBO_SVC_GetSetMenu] = {{0}};
  a[DORBO_SVC_V24_Init] = {{9600}};
  a[DORBO_SVC_V24_CharOut] = {{'Q'}};
  a[DORBO_SVC_V24_StrOut] = {{word(kAbc)}};
  a[DORBO_SVC_TranslateKeynum] = {{DORBO_KEYPOS_OK}};
  a[DORBO_SVC_CgPicture_at] = {{100, 100, word(kPicture)}};
}

// Relies on the serial services having consecutive numbers, both ends included.
bool isSerialService(uint32_t n) { return n >= DORBO_SVC_V24_Init && n <= DORBO_SVC_V24_CRLF; }

int32_t runServices() {
  mailbox().state = PROBE_WAITING_FOR_KEY;
  // The shift leaves key positions 32 and up, so a key in the lower half does not end the wait.
  // After the time-out the services run all the same.
  waitFor(kKeyWaitMs, [] { return (dorbo_TastenZustand() >> 32) != 0; });
  mailbox().state = PROBE_RUNNING;
  // Not on the stack: the user stack has 1 KiB for the firmware and us.
  static Args args[PROBE_SERVICE_SLOTS];
  static CgRect local;
  static uint16_t cell;
  local = rect(5, 5, 15, 15);
  serviceArguments(args, local, cell);
  for (int state = PROBE_ARM; state < PROBE_CALLER_STATES; ++state) {
    const Caller* callers = state == PROBE_ARM ? probe_arm_callers : probe_thumb_callers;
    for (uint32_t n = kFirstService; n < PROBE_SERVICE_SLOTS; ++n) {
      // Emptying the ring first means that a serial service finds room and does not run into the
      // send time-out.
      if (isSerialService(n)) flushSerial();  // each pass's serial output goes out whole
      // Service 29 hands OK to the probe panel, whose OnKey calls service 20.
      cell = static_cast<uint16_t>(n == DORBO_SVC_PanelEventHandler ? DORBO_EV_KEY('*')
                                   : n == DORBO_SVC_PanelKeyHandler ? DORBO_EV_KEY_OK
                                                                    : 0);
      // Set anew for each call, since the callers know only this pointer. The slots below
      // kFirstService stay unwritten.
      probe_record = const_cast<ProbeRecord*>(&mailbox().records[state][n]);
      const Args& a = args[n];
      callers[n](a.r[0], a.r[1], a.r[2], a.r[3]);
    }
  }
  flushSerial();
  return 0;
}

int32_t runRestart(int32_t which) {
  if (which < 0 || which >= PROBE_RESTARTS) return -1;
  const Caller call = probe_restarts[which];
  // Bit 0 of a function address marks Thumb code and is not part of the address, so it is cleared:
  // 0x8001 becomes 0x8000.
  mailbox().instruction = reinterpret_cast<uint32_t>(call) & ~1u;
  // Queued text must go out now, as the restart leaves no later chance to send it.
  flushSerial();
  call(0, 0, 0, 0);
  return -2;  // not reached: the firmware restarts
}

// Spins on the mailbox alone, so that an idle emulator skips ahead through
// runs of any length while the tick goes on.
int32_t runHold(int32_t result) {
  mailbox().state = PROBE_RUNNING;
  while (mailbox().proceed == 0) {
  }
  return result;
}

// Inside one service call the ring cannot drain: what does not fit waits out
// the driver's time-out, character by character.
uint32_t timedStrOut(uint32_t length) {
  static char text[PROBE_STROUT_MAX + 1];
  // The characters repeat after 94, so index 94 is '!' again, like index 0.
  for (uint32_t i = 0; i < length; ++i) text[i] = PROBE_STROUT_CHAR(i);
  text[length] = '\0';
  // The clock starts with an empty ring, so the earlier output does not add to the time measured.
  flushSerial();
  const uint32_t start = millis();
  dorbo_V24_StrOut(text);
  const uint32_t took = elapsedMs(start);
  flushSerial();
  return took;
}

int32_t runStrOut(int32_t length) {
  if (length < 0 || length > PROBE_STROUT_MAX) return -1;
  // The first run sends as much as the ring has room for and serves as the baseline for the
  // second, whose length the test chooses.
  mailbox().strOutMs[0] = timedStrOut(PROBE_RING_ROOM);
  mailbox().strOutMs[1] = timedStrOut(static_cast<uint32_t>(length));
  return 0;
}

int32_t runFault() {
  // Stored before the call, because nothing after the fault runs here.
  mailbox().instruction = reinterpret_cast<uint32_t>(&probe_fault) & ~1u;
  probe_fault();
  return -3;  // not reached
}

int32_t runFills(int32_t times) {
  mailbox().state = PROBE_RUNNING;
  // The wait's result is ignored: the fills start after the time-out even if proceed was never
  // set.
  waitFor(kProceedWaitMs, [] { return mailbox().proceed != 0; });
  const CgRect screen = rect(0, 0, 127, 159);
  for (int32_t i = 0; i < times; ++i) dorbo_CgFillRect(&screen, DORBO_BLACK);
  return 0;
}

}  // namespace

int32_t dorbo_main(const Panel*, uint16_t*) {
  volatile ProbeMailbox& m = mailbox();
  // Without a request the mailbox is left untouched, so starting the application by hand changes
  // nothing there.
  if (m.request != PROBE_REQUEST) return -1;
  m.state = PROBE_STARTED;
  int32_t result = 0;
  switch (m.scenario) {
    case PROBE_SERVICES:
      result = runServices();
      break;
    case PROBE_RESTART:
      result = runRestart(m.arg);
      break;
    case PROBE_PANELS:
      result = runPanels();
      break;
    case PROBE_RETURN:
      result = m.arg;
      break;
    case PROBE_FAULT:
      result = runFault();
      break;
    case PROBE_FILL:
      result = runFills(m.arg);
      break;
    case PROBE_HOLD:
      result = runHold(m.arg);
      break;
    case PROBE_STROUT:
      result = runStrOut(m.arg);
      break;
    default:
      result = -1;
      break;
  }
  // Written last, so a test that sees PROBE_DONE finds the other fields complete. An unknown
  // scenario gets here too, with -1 as its result.
  m.state = PROBE_DONE;
  return result;
}
