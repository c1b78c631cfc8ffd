/*
 * The probe application's mailbox: a fixed place in the RAM left to
 * applications through which a system test tells the probe what to do and
 * reads back what it saw. Plain C, shared by the probe and the host tests.
 */
#ifndef DORBO_PROBE_MAILBOX_H
#define DORBO_PROBE_MAILBOX_H

#define PROBE_MAILBOX_ADDRESS 0x40008000
#define PROBE_REQUEST 0x50524F42 /* "BORP": the test has filled in a request */

/* What the callers load before the service instruction. */
#define PROBE_PATTERN(reg) (0x5A5A0000 | ((reg)*0x0101)) /* r4-r12 */
#define PROBE_LR_PATTERN 0x1EE71EE6
#define PROBE_FLAGS_ARM 0xA0000000   /* N and C */
#define PROBE_FLAGS_THUMB 0x30000000 /* C and V */
#define PROBE_FLAGS_MASK 0xF0000000
#define PROBE_STATE_MARK 0x5A /* set by a Thumb instruction right after the call */
#define PROBE_CALLED 1

/* Offsets the assembly callers write. */
#define PROBE_RECORD_CALLED 0
#define PROBE_RECORD_R0 4
#define PROBE_RECORD_R1 8
#define PROBE_RECORD_R4 12
#define PROBE_RECORD_SP 48
#define PROBE_RECORD_LR 52
#define PROBE_RECORD_CPSR 56
#define PROBE_RECORD_MARK 60
#define PROBE_RECORD_SP_BEFORE 64

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

enum ProbeScenario {
  PROBE_SERVICES = 1, /* every service 9-47 from ARM and from Thumb code */
  PROBE_RESTART = 2,  /* one call that restarts the firmware: arg is a ProbeRestart */
  PROBE_PANELS = 3,   /* an own panel tree driven through DispatchEvent */
  PROBE_RETURN = 4,   /* return arg */
  PROBE_FAULT = 5,    /* an undefined instruction */
  PROBE_FILL = 6,     /* once proceed is set: the whole screen filled black arg times through the service */
  PROBE_HOLD = 7,     /* run until the test sets proceed, then return arg */
  PROBE_STROUT = 8,   /* V24_StrOut of 255 characters, then of arg characters (timed) */
};

enum ProbeState {
  PROBE_STARTED = 1,
  PROBE_WAITING_FOR_KEY = 2, /* services: hold a key of position 32-41 */
  PROBE_RUNNING = 3,
  PROBE_DRAWN = 4, /* panels: the tree is on the LCD until proceed is set */
  PROBE_DONE = 5,
};

/* Restart probes: Thumb calls of 0-7, 8, 48 and 255, and an ARM call of
 * 0x000101, whose low byte alone would be a valid number. */
enum ProbeRestart {
  PROBE_RESTART_THUMB_0 = 0, /* ... up to PROBE_RESTART_THUMB_0 + 7 */
  PROBE_RESTART_THUMB_8 = 8,
  PROBE_RESTART_THUMB_48 = 9,
  PROBE_RESTART_THUMB_255 = 10,
  PROBE_RESTART_ARM_0X101 = 11,
  PROBE_RESTARTS = 12,
};

enum { PROBE_ARM = 0, PROBE_THUMB = 1, PROBE_CALLER_STATES = 2, PROBE_SERVICE_SLOTS = 48 };
enum { PROBE_RING_ROOM = 255, PROBE_STROUT_MAX = 300 };
/* The characters the strout scenario sends: printable, and telling apart
 * which of them went out. */
#define PROBE_STROUT_CHAR(i) ((char)('!' + (i) % 94))

/* The registers right after one service call. */
typedef struct ProbeRecord {
  uint32_t called;
  uint32_t r0, r1;
  uint32_t r4_r12[9];
  uint32_t sp, lr, cpsr;
  uint32_t mark;
  uint32_t spBefore; /* sp at the service instruction */
} ProbeRecord;

enum ProbeHandler { PROBE_ON_KEY = 0, PROBE_ON_EVENT = 1, PROBE_DRAW = 2, PROBE_HANDLERS = 3 };
enum { PROBE_DISPATCHES = 4 }; /* events 2, 3, 269 and 276 */

typedef struct ProbeMailbox {
  uint32_t request; /* PROBE_REQUEST */
  uint32_t scenario;
  int32_t arg;
  uint32_t state;
  uint32_t proceed;                     /* set by the test */
  uint32_t instruction;                 /* restart, fault: address of the service or faulting instruction */
  uint32_t handlerMode[PROBE_HANDLERS]; /* panels: processor mode inside each handler */
  uint32_t handlerCalls[PROBE_HANDLERS];
  uint32_t dispatchResult[PROBE_DISPATCHES];
  uint32_t focusAfterDown; /* panels: 1 when the down key moved the focus to the button */
  ProbeRecord records[PROBE_CALLER_STATES][PROBE_SERVICE_SLOTS];
  /* Service 20 called inside the probe panel's OnKey: in supervisor mode when
   * the firmware's PanelKeyHandler calls it (services), in system mode when
   * the SDK's standard handler does (panels). */
  ProbeRecord inHandler[PROBE_CALLER_STATES];
  uint32_t strOutMs[2]; /* strout: how long each V24_StrOut took */
} ProbeMailbox;

#ifdef __cplusplus
static_assert(sizeof(ProbeRecord) == 68 && offsetof(ProbeRecord, spBefore) == PROBE_RECORD_SP_BEFORE &&
                  offsetof(ProbeRecord, r4_r12) == PROBE_RECORD_R4 &&
                  offsetof(ProbeRecord, sp) == PROBE_RECORD_SP,
              "the assembly callers write these offsets");
static_assert(PROBE_MAILBOX_ADDRESS + sizeof(ProbeMailbox) <= 0x4000C000u,
              "the mailbox stays in application RAM");
#endif
#endif /* __ASSEMBLER__ */
#endif
