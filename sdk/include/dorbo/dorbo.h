/*
 * Application interface of Dorbo Base 0.02 (GCC).
 *
 * An application is linked apart from the firmware and reaches it only through
 * numbered service calls (software interrupts). This header has everything an
 * application shares with the firmware: the records whose layout is fixed to
 * the byte, the constants, and one inline wrapper per service 8-47.
 *
 * Usable from C (C11 or later) and C++; target code only (arm-none-eabi).
 * Nothing here includes or needs a firmware header.
 */
#ifndef DORBO_DORBO_H
#define DORBO_DORBO_H

#include <stddef.h>
#include <stdint.h>

#if !defined(__arm__)
#error "dorbo.h is for applications built with the arm-none-eabi toolchain"
#endif

/* Conversions in a form each language takes without warnings (C++ code may
 * build with -Wold-style-cast and -Wuseless-cast). DORBO__WORD turns an
 * integer or a pointer into the 32-bit word a service register holds. */
#ifdef __cplusplus
#define DORBO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define DORBO__CAST(type, value) static_cast<type>(value)
#define DORBO__PTR(type, word) ::dorbo__ptr<type>(word)
#define DORBO__WORD(value) ::dorbo__word(value)
inline uint32_t dorbo__word(uint32_t value) { return value; } /* integers convert implicitly */
inline uint32_t dorbo__word(const volatile void* p) { return reinterpret_cast<uintptr_t>(p); }
constexpr uint32_t dorbo__mode(uint32_t colour, uint32_t font) { return colour | font; }
template <typename Pointer>
inline Pointer dorbo__ptr(uintptr_t word) {
  return reinterpret_cast<Pointer>(word);
} /* words convert implicitly */
extern "C" {
#else
#define DORBO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define DORBO__CAST(type, value) ((type)(value))
#define DORBO__PTR(type, word) ((type)(uintptr_t)(word))
#define DORBO__WORD(value) ((uint32_t)(value))
#endif

/* ------------------------------------------------------------------------ */
/* Screen, colours, fonts                                                    */
/* ------------------------------------------------------------------------ */

#define DORBO_SCREEN_WIDTH 128  /* x runs 0..127, left to right */
#define DORBO_SCREEN_HEIGHT 160 /* y runs 0..159, top to bottom */
#define DORBO_PAGE_ROWS 8       /* the LCD is updated in bands of 8 rows */

/* Colour codes: bits 4-15 of a drawing mode. */
#define DORBO_WHITE 0
#define DORBO_LIGHT_GREY 16
#define DORBO_DARK_GREY 32
#define DORBO_BLACK 48
#define DORBO_INVERT 64 /* drawing the same thing twice restores the screen */

/* Font indexes: bits 0-3 of a drawing mode (values 7-15 select font 2). */
#define DORBO_FONT_SIMPLE_5X7 0   /* 7 rows, fixed 6 pixels */
#define DORBO_FONT_SIMPLE_6X13 1  /* 13 rows, fixed 7 pixels */
#define DORBO_FONT_HELVETICA_12 2 /* 12 rows */
#define DORBO_FONT_HELVETICA_BOLD_12 3
#define DORBO_FONT_HELVETICA_14 4      /* 14 rows */
#define DORBO_FONT_HELVETICA_BOLD_14 5 /* also holds the key symbols 17-20, 25-30 */
#define DORBO_FONT_LUCIDA_BOLD_20 6    /* 20 rows; digits, letters and a few signs */
#define DORBO_FONT_COUNT 7

/* A drawing mode: colour code plus font index. Non-text calls ignore the font. */
#ifdef __cplusplus
#define DORBO_MODE(colour, font) ::dorbo__mode(colour, font)
#else
#define DORBO_MODE(colour, font) ((uint32_t)(colour) | (uint32_t)(font))
#endif
#define DORBO_MODE_COLOUR(mode) (DORBO_MODE(mode, 0u) & 0xFFF0u)
#define DORBO_MODE_FONT(mode) (DORBO_MODE(mode, 0u) & 0x000Fu)

/* Character codes above 127 are Latin-1: write them as escapes in sources. */
#define DORBO_CHAR_DEGREE "\x7f"
#define DORBO_CHAR_AE "\xc4"
#define DORBO_CHAR_OE "\xd6"
#define DORBO_CHAR_UE "\xdc"
#define DORBO_CHAR_SZ "\xdf"
#define DORBO_CHAR_ae "\xe4"
#define DORBO_CHAR_oe "\xf6"
#define DORBO_CHAR_ue "\xfc"

/* ------------------------------------------------------------------------ */
/* Keys and events                                                           */
/* ------------------------------------------------------------------------ */

/* Key codes (what TranslateKeynum gives). Codes below 42 are control keys;
 * the other keys give their printable character: '0'-'9', 'A', 'B', 'C', 'D',
 * 'I', 'M', 'P', 'Q', 'T', 'W', 'b', 'g', 'r', 'y', '*', '+', '-', '/', '<',
 * '>', '\\'. */
#define DORBO_KEY_OK 13
#define DORBO_KEY_LEFT 17
#define DORBO_KEY_RIGHT 18
#define DORBO_KEY_UP 19
#define DORBO_KEY_DOWN 20
#define DORBO_KEY_CTRL25 25
#define DORBO_KEY_CTRL26 26
#define DORBO_KEY_BACK 27
#define DORBO_KEY_CTRL28 28
#define DORBO_KEY_CTRL29 29
#define DORBO_KEY_CTRL30 30
#define DORBO_KEY_CONTROL_LIMIT 42 /* codes below are control keys */

/* Key positions (what GetKey gives, and the bit numbers of TastenZustand). */
#define DORBO_KEY_POSITIONS 42
#define DORBO_KEYPOS_DOWN 14
#define DORBO_KEYPOS_OK 20
#define DORBO_KEYPOS_BACK 21
#define DORBO_KEYPOS_LEFT 26
#define DORBO_KEYPOS_RIGHT 27
#define DORBO_KEYPOS_UP 32
#define DORBO_KEYMASK(pos) (UINT64_C(1) << (pos))

/* Event codes (16-bit; 0 means none or consumed). */
#define DORBO_EV_NONE 0
#define DORBO_EV_LEAVE 1  /* leave all screens */
#define DORBO_EV_OPENED 2 /* a screen was opened: focus and refresh */
#define DORBO_EV_REDRAW 3 /* draw the current screen */
#define DORBO_EV_SECOND 4 /* one-second tick */
#define DORBO_EV_FIFTH 5  /* fifth-of-a-second tick */
#define DORBO_EV_MAIN_MENU 201
#define DORBO_EV_ADC_MONITOR 202
#define DORBO_EV_APP_FINDER 203
#define DORBO_EV_KEY_BASE 256
#define DORBO_EV_KEY(code) (DORBO_EV_KEY_BASE + (code))
#define DORBO_EV_KEY_OK DORBO_EV_KEY(DORBO_KEY_OK)       /* 269 */
#define DORBO_EV_KEY_LEFT DORBO_EV_KEY(DORBO_KEY_LEFT)   /* 273 */
#define DORBO_EV_KEY_RIGHT DORBO_EV_KEY(DORBO_KEY_RIGHT) /* 274 */
#define DORBO_EV_KEY_UP DORBO_EV_KEY(DORBO_KEY_UP)       /* 275 */
#define DORBO_EV_KEY_DOWN DORBO_EV_KEY(DORBO_KEY_DOWN)   /* 276 */
#define DORBO_EV_KEY_BACK DORBO_EV_KEY(DORBO_KEY_BACK)   /* 283 */

/* ------------------------------------------------------------------------ */
/* Shared records                                                            */
/* ------------------------------------------------------------------------ */

/* Right and bottom are inclusive; coordinates may lie off the screen. */
typedef struct CgRect {
  int16_t left, top, right, bottom;
} CgRect;

typedef struct CgPoint {
  int16_t x, y;
} CgPoint;

/* Font record header; a glyph table of (last - first + 1) 4-byte entries
 * (offset high, offset low, width, rows) and the bitmaps follow. */
typedef struct CgFont {
  uint8_t capHeight, dY, ascent, descent, first, last;
} CgFont;

/* Picture record header; width x height 2-bit pixels follow, row by row, as
 * one stream, least significant pair first (0 white .. 3 black). */
typedef struct CgPicture {
  uint8_t width, height;
} CgPicture;

/* Panel flags. */
#define DORBO_PANEL_BGCOLOUR 0x03u  /* fill colour index: white, light, dark, black */
#define DORBO_PANEL_FOCUSABLE 0x08u /* can hold the focus, gets keys through OnKey */
#define DORBO_PANEL_CENTRED 0x10u   /* button caption centred */
#define DORBO_PANEL_SOLID 0x20u     /* filled with the background colour; button: no light outline */
#define DORBO_PANEL_FRAMED 0x40u    /* black outline */

typedef struct Panel Panel;
/* A handler consumes an event by writing 0 into *cell. Handlers and draw
 * procedures run privileged with interrupts masked when the firmware calls
 * them from inside a service: in supervisor mode, or in system mode under
 * the SDK's standard handlers (below); the wrappers work in both. */
typedef void (*PanelHandler)(const Panel* self, uint16_t* cell);
typedef void (*PanelDraw)(const Panel* self);

/* The 44-byte GUI record. Records are constant; what changes lives in RAM:
 * a root's (or a button parent's) data is the address of its focus variable,
 * a button's data is its caption. */
struct Panel {
  CgRect rect; /* relative to the parent's left/top corner; a root's is on the screen */
  const Panel* prev;
  const Panel* next;
  const Panel* parent;
  const Panel* child;
  uint32_t flags;
  const void* data;
  PanelHandler OnKey;
  PanelHandler OnEvent;
  PanelDraw Draw;
};

/* The application entry: called from the app finder in user mode with the
 * list panel and the event cell (holding 269); the result is shown as
 * "Returned <value>". */
typedef int32_t (*DorboAppEntry)(const Panel* list, uint16_t* cell);

#define DORBO_APP_MAGIC "DORBOAPP"
#define DORBO_APP_SLOT_BANK0 0x80010000u /* 64 KiB into the firmware's flash */
#define DORBO_APP_SLOT_BANK2 0x82000000u /* start of the second flash chip */

/* The first bytes of every application image. The SDK's start-up file
 * provides it; applications do not write one. */
typedef struct AppHeader {
  char magic[8]; /* "DORBOAPP", no terminator */
  uint32_t reserved0;
  const struct AppHeader* self; /* must be where the header lies */
  DorboAppEntry entry;          /* bit 0 set for Thumb code */
  uint32_t reserved1;
  const char* name; /* shown in the app finder's list */
} AppHeader;

DORBO_STATIC_ASSERT(sizeof(CgRect) == 8, "CgRect is 8 bytes");
DORBO_STATIC_ASSERT(offsetof(CgRect, top) == 2 && offsetof(CgRect, bottom) == 6, "CgRect layout");
DORBO_STATIC_ASSERT(sizeof(CgPoint) == 4 && offsetof(CgPoint, y) == 2, "CgPoint layout");
DORBO_STATIC_ASSERT(sizeof(CgFont) == 6 && offsetof(CgFont, last) == 5, "CgFont header layout");
DORBO_STATIC_ASSERT(sizeof(CgPicture) == 2 && offsetof(CgPicture, height) == 1, "CgPicture header layout");
DORBO_STATIC_ASSERT(sizeof(Panel) == 44, "Panel is 44 bytes");
DORBO_STATIC_ASSERT(offsetof(Panel, prev) == 8 && offsetof(Panel, next) == 12 &&
                        offsetof(Panel, parent) == 16 && offsetof(Panel, child) == 20,
                    "Panel links");
DORBO_STATIC_ASSERT(offsetof(Panel, flags) == 24 && offsetof(Panel, data) == 28, "Panel flags and data");
DORBO_STATIC_ASSERT(offsetof(Panel, OnKey) == 32 && offsetof(Panel, OnEvent) == 36 &&
                        offsetof(Panel, Draw) == 40,
                    "Panel handlers");
DORBO_STATIC_ASSERT(sizeof(AppHeader) == 28, "AppHeader is 28 bytes");
DORBO_STATIC_ASSERT(offsetof(AppHeader, self) == 12 && offsetof(AppHeader, entry) == 16 &&
                        offsetof(AppHeader, name) == 24,
                    "AppHeader layout");

/* ------------------------------------------------------------------------ */
/* Memory and time                                                           */
/* ------------------------------------------------------------------------ */

/* RAM the firmware leaves to applications (not cleared on a warm start; the
 * SDK start-up initialises the application's own variables at every start). */
#define DORBO_APP_RAM_START 0x40000000u
#define DORBO_APP_RAM_END 0x4000C000u

/* Timer 0 counts milliseconds of the day (0 .. 86,399,999, then back to 0);
 * it is readable from user mode and keeps counting during service calls. */
#define DORBO_T0TC_ADDRESS 0xE0004008u
#define DORBO_DAY_MS 86400000u

static inline uint32_t dorbo_millis(void) {
  return *DORBO__PTR(volatile const uint32_t*, DORBO_T0TC_ADDRESS);
}

/* Milliseconds since an earlier dorbo_millis() value, also across the day
 * wrap. The counter may run up to one tick past the day before it is set
 * back to 0; a start taken in that overshoot counts as the end of the day,
 * so the result never jumps by a whole day (it may be 10 ms short). */
static inline uint32_t dorbo_elapsed_ms(uint32_t since) {
  uint32_t now = dorbo_millis();
  if (now >= since) return now - since;
  return now + (since < DORBO_DAY_MS ? DORBO_DAY_MS - since : 0u);
}

/* ------------------------------------------------------------------------ */
/* Service calls                                                             */
/* ------------------------------------------------------------------------ */

enum DorboService {
  DORBO_SVC_Soft_Reset = 8,
  DORBO_SVC_FillLanes = 9,
  DORBO_SVC_LichtAus = 10,
  DORBO_SVC_LichtEin = 11,
  DORBO_SVC_FlipDisplay = 12,
  DORBO_SVC_ScrBlt = 13,
  DORBO_SVC_CgPixel_at = 14,
  DORBO_SVC_MoveTo = 15,
  DORBO_SVC_LineTo = 16,
  DORBO_SVC_CgFillRect = 17,
  DORBO_SVC_CgCh_at = 18,
  DORBO_SVC_CgStr_at = 19,
  DORBO_SVC_StringWidth = 20,
  DORBO_SVC_Get_dY = 21,
  DORBO_SVC_Get_Ascent = 22,
  DORBO_SVC_Get_Descent = 23,
  DORBO_SVC_Get_dX = 24,
  DORBO_SVC_Get_Font = 25,
  DORBO_SVC_DispatchEvent = 26,
  DORBO_SVC_LocalToScreen = 27,
  DORBO_SVC_Umrande = 28,
  DORBO_SVC_PanelKeyHandler = 29,
  DORBO_SVC_PanelEventHandler = 30,
  DORBO_SVC_PanelDrawProc = 31,
  DORBO_SVC_ButtonDrawProc = 32,
  DORBO_SVC_Messagebox = 33,
  DORBO_SVC_GetSetMenu = 34,
  DORBO_SVC_V24_Init = 35,
  DORBO_SVC_V24_Txfree = 36,
  DORBO_SVC_V24_CharOut = 37,
  DORBO_SVC_V24_StrOut = 38,
  DORBO_SVC_V24_CRLF = 39,
  DORBO_SVC_V24_CharAvail = 40,
  DORBO_SVC_V24_CharIn = 41,
  DORBO_SVC_IsKeyAvailable = 42,
  DORBO_SVC_IsKeyPressed = 43,
  DORBO_SVC_GetKey = 44,
  DORBO_SVC_TranslateKeynum = 45,
  DORBO_SVC_TastenZustand = 46,
  DORBO_SVC_CgPicture_at = 47,
  DORBO_SVC_COUNT = 48 /* 0-7 and 48 and above restart the firmware */
};

/*
 * The call: arguments in r0-r3, `svc #n`, result in r0 (r0:r1 for 64 bits).
 * The firmware keeps r4-r12, sp, lr of the calling mode and the flags; r0-r3
 * are not kept. lr is declared clobbered as well: when a panel handler runs
 * in supervisor mode inside a service and calls a service itself, the
 * exception entry overwrites the supervisor-mode lr, which is that handler's
 * own lr. The arguments are plain parameters of the inline wrappers, so no
 * function call can come between loading the registers and the instruction.
 */
#define DORBO__ARG(reg, value) register uint32_t dorbo__##reg __asm__(#reg) = DORBO__WORD(value)
#define DORBO__SVC_INSN(num) "svc %[dorbo_n]" /* num is bound by DORBO__SVC_NUM */
#define DORBO__SVC_NUM(num) [dorbo_n] "i"(num)

#define DORBO_SVC_CALL0(num)                 \
  register uint32_t dorbo__r0 __asm__("r0"); \
  __asm__ __volatile__(DORBO__SVC_INSN(num)  \
                       : "=r"(dorbo__r0)     \
                       : DORBO__SVC_NUM(num) \
                       : "r1", "r2", "r3", "lr", "memory")
#define DORBO_SVC_CALL1(num, a)              \
  DORBO__ARG(r0, a);                         \
  __asm__ __volatile__(DORBO__SVC_INSN(num)  \
                       : "+r"(dorbo__r0)     \
                       : DORBO__SVC_NUM(num) \
                       : "r1", "r2", "r3", "lr", "memory")
#define DORBO_SVC_CALL2(num, a, b)                        \
  DORBO__ARG(r0, a);                                      \
  DORBO__ARG(r1, b);                                      \
  __asm__ __volatile__(DORBO__SVC_INSN(num)               \
                       : "+r"(dorbo__r0), "+r"(dorbo__r1) \
                       : DORBO__SVC_NUM(num)              \
                       : "r2", "r3", "lr", "memory")
#define DORBO_SVC_CALL3(num, a, b, c)                                      \
  DORBO__ARG(r0, a);                                                       \
  DORBO__ARG(r1, b);                                                       \
  DORBO__ARG(r2, c);                                                       \
  __asm__ __volatile__(DORBO__SVC_INSN(num)                                \
                       : "+r"(dorbo__r0), "+r"(dorbo__r1), "+r"(dorbo__r2) \
                       : DORBO__SVC_NUM(num)                               \
                       : "r3", "lr", "memory")
#define DORBO_SVC_CALL4(num, a, b, c, d)                                                    \
  DORBO__ARG(r0, a);                                                                        \
  DORBO__ARG(r1, b);                                                                        \
  DORBO__ARG(r2, c);                                                                        \
  DORBO__ARG(r3, d);                                                                        \
  __asm__ __volatile__(DORBO__SVC_INSN(num)                                                 \
                       : "+r"(dorbo__r0), "+r"(dorbo__r1), "+r"(dorbo__r2), "+r"(dorbo__r3) \
                       : DORBO__SVC_NUM(num)                                                \
                       : "lr", "memory")
/* The 64-bit result of service 46: low word in r0, high word in r1. */
#define DORBO_SVC_CALL0_64(num)                           \
  register uint32_t dorbo__r0 __asm__("r0");              \
  register uint32_t dorbo__r1 __asm__("r1");              \
  __asm__ __volatile__(DORBO__SVC_INSN(num)               \
                       : "=r"(dorbo__r0), "=r"(dorbo__r1) \
                       : DORBO__SVC_NUM(num)              \
                       : "r2", "r3", "lr", "memory")
#define DORBO_SVC_RESULT (dorbo__r0)
#define DORBO_SVC_RESULT64 ((DORBO__CAST(uint64_t, dorbo__r1) << 32) | dorbo__r0)

/* 8: warm start of the whole firmware (reported as "Warmstart, "). */
__attribute__((noreturn)) static inline void dorbo_Soft_Reset(void) {
  DORBO_SVC_CALL0(DORBO_SVC_Soft_Reset);
  (void)DORBO_SVC_RESULT;
  __builtin_unreachable();
}

/* 9: fills the whole frame buffer; 16 gives dark grey, 32 light grey (the
 * other way round from the drawing colour codes), 48 black, others white. */
static inline void dorbo_FillLanes(uint32_t colour) { DORBO_SVC_CALL1(DORBO_SVC_FillLanes, colour); }
/* 10, 11: backlight off / on. */
static inline void dorbo_LichtAus(void) { DORBO_SVC_CALL0(DORBO_SVC_LichtAus); }
static inline void dorbo_LichtEin(void) { DORBO_SVC_CALL0(DORBO_SVC_LichtEin); }
/* 12: non-zero: start-up orientation; zero: turned by half a turn. */
static inline void dorbo_FlipDisplay(uint32_t startupOrientation) {
  DORBO_SVC_CALL1(DORBO_SVC_FlipDisplay, startupOrientation);
}
/* 13: sends the changed pages to the LCD; 128 x the pages sent. */
static inline int32_t dorbo_ScrBlt(void) {
  DORBO_SVC_CALL0(DORBO_SVC_ScrBlt);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
/* 14: 1 if the pixel was written. */
static inline int32_t dorbo_CgPixel_at(int32_t x, int32_t y, uint32_t mode) {
  DORBO_SVC_CALL3(DORBO_SVC_CgPixel_at, x, y, mode);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
/* 15, 16: the pen and lines from it. */
static inline void dorbo_MoveTo(const CgPoint* p) { DORBO_SVC_CALL1(DORBO_SVC_MoveTo, p); }
static inline void dorbo_LineTo(const CgPoint* p, uint32_t mode) {
  DORBO_SVC_CALL2(DORBO_SVC_LineTo, p, mode);
}
/* 17 */
static inline void dorbo_CgFillRect(const CgRect* r, uint32_t mode) {
  DORBO_SVC_CALL2(DORBO_SVC_CgFillRect, r, mode);
}
/* 18: (x, y) is the top-left corner of the character cell; the advance. */
static inline int32_t dorbo_CgCh_at(int32_t x, int32_t y, uint32_t c, uint32_t mode) {
  DORBO_SVC_CALL4(DORBO_SVC_CgCh_at, x, y, c, mode);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
/* 19: x after the last character. */
static inline int32_t dorbo_CgStr_at(int32_t x, int32_t y, const char* s, uint32_t mode) {
  DORBO_SVC_CALL4(DORBO_SVC_CgStr_at, x, y, s, mode);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
/* 20-24: measuring; take a font from dorbo_Get_Font. */
static inline int32_t dorbo_StringWidth(const char* s, const CgFont* font) {
  DORBO_SVC_CALL2(DORBO_SVC_StringWidth, s, font);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline int32_t dorbo_Get_dY(const CgFont* font) {
  DORBO_SVC_CALL1(DORBO_SVC_Get_dY, font);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline int32_t dorbo_Get_Ascent(const CgFont* font) {
  DORBO_SVC_CALL1(DORBO_SVC_Get_Ascent, font);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline int32_t dorbo_Get_Descent(const CgFont* font) {
  DORBO_SVC_CALL1(DORBO_SVC_Get_Descent, font);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline int32_t dorbo_Get_dX(const CgFont* font, uint32_t c) {
  DORBO_SVC_CALL2(DORBO_SVC_Get_dX, font, c);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
/* 25: only the font index of the mode counts. */
static inline const CgFont* dorbo_Get_Font(uint32_t mode) {
  DORBO_SVC_CALL1(DORBO_SVC_Get_Font, mode);
  return DORBO__PTR(const CgFont*, DORBO_SVC_RESULT);
}
/* 26: routes an event to the current screen (201-203 open the built-in
 * screens); the event cell afterwards, 0 when consumed. */
static inline uint32_t dorbo_DispatchEvent(uint32_t code) {
  DORBO_SVC_CALL1(DORBO_SVC_DispatchEvent, code);
  return DORBO_SVC_RESULT;
}
/* 27: converts a rect in the coordinates of p's parent to the screen, in place. */
static inline void dorbo_LocalToScreen(const Panel* p, CgRect* r) {
  DORBO_SVC_CALL2(DORBO_SVC_LocalToScreen, p, r);
}
/* 28: outline of a screen rect. */
static inline void dorbo_Umrande(const CgRect* r, uint32_t colour) {
  DORBO_SVC_CALL2(DORBO_SVC_Umrande, r, colour);
}
/* 29-32: the standard panel behaviour, for an application's own records. */
static inline void dorbo_PanelKeyHandler(const Panel* root, uint16_t* cell) {
  DORBO_SVC_CALL2(DORBO_SVC_PanelKeyHandler, root, cell);
}
static inline void dorbo_PanelEventHandler(const Panel* root, uint16_t* cell) {
  DORBO_SVC_CALL2(DORBO_SVC_PanelEventHandler, root, cell);
}
static inline void dorbo_PanelDrawProc(const Panel* p) { DORBO_SVC_CALL1(DORBO_SVC_PanelDrawProc, p); }
static inline void dorbo_ButtonDrawProc(const Panel* p) { DORBO_SVC_CALL1(DORBO_SVC_ButtonDrawProc, p); }
/* 33: draws the box, shows it at once, and posts a redraw of the current screen. */
static inline void dorbo_Messagebox(const char* title, const char* text) {
  DORBO_SVC_CALL2(DORBO_SVC_Messagebox, title, text);
}
/* 34: makes root current (0 only asks); the previous current root. */
static inline const Panel* dorbo_GetSetMenu(const Panel* root) {
  DORBO_SVC_CALL1(DORBO_SVC_GetSetMenu, root);
  return DORBO__PTR(const Panel*, DORBO_SVC_RESULT);
}
/* 35-41: serial port (UART0, 8N1). Output goes through a ring that drains
 * only while no service runs, so print from user mode and wait for room
 * before long texts: dorbo_V24_Txfree() gives DORBO_V24_RING_SIZE minus the
 * characters queued, and the ring holds at most one less than its size. */
#define DORBO_V24_RING_SIZE 256
static inline int32_t dorbo_V24_Init(int32_t baud) {
  DORBO_SVC_CALL1(DORBO_SVC_V24_Init, baud);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline int32_t dorbo_V24_Txfree(void) {
  DORBO_SVC_CALL0(DORBO_SVC_V24_Txfree);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline uint32_t dorbo_V24_CharOut(uint32_t c) {
  DORBO_SVC_CALL1(DORBO_SVC_V24_CharOut, c);
  return DORBO_SVC_RESULT;
}
static inline void dorbo_V24_StrOut(const char* s) { DORBO_SVC_CALL1(DORBO_SVC_V24_StrOut, s); }
static inline void dorbo_V24_CRLF(void) { DORBO_SVC_CALL0(DORBO_SVC_V24_CRLF); }
static inline int32_t dorbo_V24_CharAvail(void) {
  DORBO_SVC_CALL0(DORBO_SVC_V24_CharAvail);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline uint32_t dorbo_V24_CharIn(void) {
  DORBO_SVC_CALL0(DORBO_SVC_V24_CharIn);
  return DORBO_SVC_RESULT;
}
/* 42-46: keypad. Keys are buffered by the 10 ms tick, which does not run
 * during a service; GetKey gives positions (0 also for an empty buffer, so
 * ask IsKeyAvailable first), TranslateKeynum turns them into key codes. */
static inline int32_t dorbo_IsKeyAvailable(void) {
  DORBO_SVC_CALL0(DORBO_SVC_IsKeyAvailable);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline int32_t dorbo_IsKeyPressed(void) {
  DORBO_SVC_CALL0(DORBO_SVC_IsKeyPressed);
  return DORBO__CAST(int32_t, DORBO_SVC_RESULT);
}
static inline uint32_t dorbo_GetKey(void) {
  DORBO_SVC_CALL0(DORBO_SVC_GetKey);
  return DORBO_SVC_RESULT;
}
static inline uint32_t dorbo_TranslateKeynum(uint32_t position) {
  DORBO_SVC_CALL1(DORBO_SVC_TranslateKeynum, position);
  return DORBO_SVC_RESULT;
}
/* Bit p set while the key at position p is down. */
static inline uint64_t dorbo_TastenZustand(void) {
  DORBO_SVC_CALL0_64(DORBO_SVC_TastenZustand);
  return DORBO_SVC_RESULT64;
}
/* 47: (x, y) is the top-left corner; every pixel is drawn (no transparency). */
static inline void dorbo_CgPicture_at(int32_t x, int32_t y, const CgPicture* picture) {
  DORBO_SVC_CALL3(DORBO_SVC_CgPicture_at, x, y, picture);
}

/* The standard panel behaviour for an application's own records, as the
 * firmware's standard handlers have it (focus moves with the cursor keys,
 * event 2 and 3, the fill, frame and caption of panels and buttons).
 *
 * The firmware runs handlers inside a service, in supervisor mode on a
 * supervisor stack of only 256 bytes, and an application's handler that
 * calls the firmware's PanelKeyHandler, PanelEventHandler or PanelDrawProc
 * through services 29-31 nests a whole service inside the first: a tree
 * that draws text overflows that stack. These handlers therefore do the
 * standard work in the application itself and run it, with the handlers
 * they call, in system mode on the user stack (dorbo_on_user_stack); only
 * the drawing services they call use the supervisor stack. Roots with
 * handlers of their own can do the same through dorbo_on_user_stack, which
 * calls fn(self, cell) so. */
void dorbo_on_user_stack(const Panel* self, uint16_t* cell, PanelHandler fn);
void dorbo_std_PanelKeyHandler(const Panel* self, uint16_t* cell);
void dorbo_std_PanelEventHandler(const Panel* self, uint16_t* cell);
void dorbo_std_PanelDrawProc(const Panel* self);
void dorbo_std_ButtonDrawProc(const Panel* self);

/* ------------------------------------------------------------------------ */
/* Helpers (sdk/src): the same in C and under the C++ layer                  */
/* ------------------------------------------------------------------------ */

/* Stops the core until the next interrupt (the chip's idle mode, PCON IDL):
 * the 10 ms tick at the latest while the firmware's timer runs. The
 * peripherals go on; call it wherever an application waits. From user mode
 * the interrupt is taken as usual; in a handler (interrupts masked) the core
 * wakes all the same and goes on after the call. */
void dorbo_idle(void);
/* Waits ms milliseconds, idling the core between interrupts; it ends at the
 * first interrupt after they are over, which is at most one tick (10 ms)
 * later while the tick runs. */
void dorbo_wait_ms(uint32_t ms);

/* A key: its position (0-41, the bit in dorbo_TastenZustand) and its code
 * (DORBO_KEY_* for control keys, else the printed character). */
typedef struct DorboKey {
  uint8_t position;
  uint8_t code;
} DorboKey;
/* Takes the next key from the buffer the tick fills: 1 and *key, or 0. */
int dorbo_poll_key(DorboKey* key);
/* Waits (idling) for the next key. */
DorboKey dorbo_wait_key(void);

/* Serial output that waits (idling) for room in the transmit ring, so that
 * no text of any length runs into the firmware's send time-out: a text goes
 * to the firmware only in pieces the ring has room for. Call from user mode
 * (in a handler the ring cannot drain: send a few characters there with
 * dorbo_V24_StrOut at most). */
void dorbo_print(const char* s);
void dorbo_print_n(const char* s, size_t length); /* length bytes, NULs included */
void dorbo_println(const char* s);                /* s, then CR LF */
/* Waits until everything queued has left the UART, e.g. before a restart or
 * a new baud rate, both of which drop what is queued. */
void dorbo_flush_serial(void);

/* Writes the decimal form of value (with '-' when negative) into buf, which
 * holds at least DORBO_INT_CHARS bytes; returns buf. */
#define DORBO_INT_CHARS 12
char* dorbo_format_int(int32_t value, char* buf);

/* Builds a picture record in buffer from text, one character per pixel, row
 * after row: '.' white, '-' light grey, '+' dark grey, '#' black. buffer
 * holds DORBO_PICTURE_BYTES(width, height) bytes; NULL (nothing usable in
 * buffer) when it is smaller, width or height is 0 or above 255, or art does
 * not hold exactly width x height characters. */
#define DORBO_PICTURE_BYTES(width, height) (2u + ((width) * (height) + 3u) / 4u)
const CgPicture* dorbo_picture(void* buffer, size_t size, unsigned width, unsigned height, const char* art);

/* A random source of the SDK's own. Unless seeded, the first call seeds it
 * from what differs between runs of a device: the low bits of the eight ADC
 * results, the millisecond counter, and the counter's value when
 * dorbo_poll_key handed out the first key of the run. Under the emulator all
 * of these follow the deterministic time, so a run with the same inputs gets
 * the same numbers. rand() of the C library is the SDK's as well: the C
 * sequence from srand(seed), 1 unless seeded (srand(dorbo_random()) makes
 * it differ between runs too). */
uint32_t dorbo_random(void);
/* A number in 0 .. bound - 1 (0 for a bound of 0), without the bias of %. */
uint32_t dorbo_random_below(uint32_t bound);
/* The same sequence again for the same seed. */
void dorbo_random_seed(uint32_t seed);

/* How an application can end besides returning: a warm start of the whole
 * firmware through service 8 (the report says "Warmstart, "), with r0 and r1
 * holding why and a detail at the service call, where the emulator's fault
 * trace reads them. The SDK ends so on division by zero (detail: the address
 * of the call of the division routine), abort() (the caller of abort),
 * exit(status) and _exit (the status), and a failed assert (the address of
 * the check, after the message has gone out on the serial line). */
enum DorboEnd {
  DORBO_END_DIVISION_BY_ZERO = 1,
  DORBO_END_ABORT = 2,
  DORBO_END_EXIT = 3,
  DORBO_END_ASSERT = 4,
};
__attribute__((noreturn)) void dorbo_app_end(uint32_t why, uint32_t detail);

/* ------------------------------------------------------------------------ */
/* What an application provides                                              */
/* ------------------------------------------------------------------------ */

/* Called by the SDK start-up after the application's variables are set up
 * (initialised data copied, the rest zeroed, constructors run). list is the
 * app finder's list panel, cell the event cell holding 269; the result is
 * shown as "Returned <value>". */
int32_t dorbo_main(const Panel* list, uint16_t* cell);

/* The name the app finder lists, once per application:
 *   DORBO_APP_NAME("Hello");
 * The SDK start-up puts its address into the header. */
extern const char dorbo_app_name[];
#ifdef __cplusplus
#define DORBO_APP_NAME(text) extern "C" const char dorbo_app_name[] = text
#else
#define DORBO_APP_NAME(text) const char dorbo_app_name[] = text
#endif

#ifdef __cplusplus
}
#endif

#endif /* DORBO_DORBO_H */
