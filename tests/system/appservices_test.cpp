// Service calls made by an application started from the app finder: every
// service from ARM and from Thumb code with its result and the caller's
// registers, flags, mode and state kept, also from a panel handler that the
// firmware runs in supervisor mode inside a service; and the application's
// own panel tree driven by DispatchEvent through the SDK's standard
// handlers, which run it in system mode on the user stack.
#include <gtest/gtest.h>

#include <cstdio>

#include "app_launch.h"

namespace dorbo::testing {
namespace {

// The mode is the low five bits of the CPSR. System mode has user mode's sp and lr but is
// privileged; supervisor mode has its own.
constexpr uint32_t kModeMask = 0x1F, kUserMode = 0x10, kSupervisorMode = 0x13, kSystemMode = 0x1F;
// Bit 7 masks IRQ and bit 6 masks FIQ; a set bit means masked.
constexpr uint32_t kIrqFiqMask = 0xC0, kIrqMasked = 0x80;
constexpr uint32_t kSupervisorStackTop = 0x4000EB2C, kSupervisorStackSize = 256;
constexpr uint16_t kStarEvent = 256 + '*';
// 20 pages of 128 bytes make 2560 bytes, the result expected from ScrBlt for a whole screen.
constexpr int kPageBytes = 128, kScreenBytes = 20 * kPageBytes;
// Records are indexed by service number, so the loop runs from 9 to 47 and slots 0 to 8 are not
// looked at.
constexpr unsigned kFirstService = 9, kServiceSlots = 48;
// 15 MHz / (16 x 73 x (1 + 85/256)): the divisor and the fractional divider's
// one third that V24_Init picks for 9600 baud.
constexpr uint32_t kRateSetFor9600 = 9641;

// Checks what must survive a service call whatever the caller's mode. r0 to r3 are left out
// because they may carry results or be overwritten, and lr is left to the tests, since whether it
// survives depends on the mode. The check of r.called comes first: a record that was never filled
// in fails there.
void expectRegistersKept(const ProbeRecord& r, uint32_t flags, uint32_t mode) {
  EXPECT_EQ(r.called, PROBE_CALLED);
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(r.r4_r12[i], uint32_t(PROBE_PATTERN(4 + i))) << "r" << 4 + i;
  EXPECT_EQ(r.sp, r.spBefore);
  EXPECT_EQ(r.cpsr & PROBE_FLAGS_MASK, flags);
  EXPECT_EQ(r.cpsr & kModeMask, mode);
  EXPECT_EQ(r.mark, uint32_t(PROBE_STATE_MARK)) << "the caller's instruction set state came back";
}

class ServiceCalls : public ::testing::Test {
 protected:
  // The probe is the one application loaded, so it is the focused entry once the finder is open
  // and startProbe can press OK straight away.
  ServiceCalls() : handheld_({probePath(2)}) { handheld_.openAppFinder(); }
  sim::Board& board() { return handheld_.board(); }
  Handheld handheld_;
};

TEST_F(ServiceCalls, EveryServiceFromArmAndThumbKeepsTheCallersRegisters) {
  // The request comes before the start because it writes the whole mailbox: it clears the state
  // that runUntilProbe compares, and made later it would wipe records already taken.
  handheld_.request(PROBE_SERVICES);
  board().takeSerialOutput();
  ASSERT_TRUE(handheld_.startProbe());
  ASSERT_TRUE(handheld_.runUntilProbe(PROBE_WAITING_FOR_KEY, 500 * kMs));
  // A is pressed once the probe waits for it and stays down until the probe is done, because both
  // callers' records for services 43 and 46 expect it held.
  board().press(kKeyA);  // for the high word of service 46
  ASSERT_TRUE(handheld_.runUntilProbe(PROBE_DONE, 10'000 * kMs));
  board().release(kKeyA);
  // This is a copy of the mailbox, so it is read after PROBE_DONE, when the records of both
  // callers are complete.
  const ProbeMailbox m = handheld_.mailbox();

  for (int state : {PROBE_ARM, PROBE_THUMB}) {
    const ProbeRecord* rec = m.records[state];
    for (unsigned n = kFirstService; n < kServiceSlots; ++n) {
      SCOPED_TRACE((state == PROBE_ARM ? "ARM caller, service " : "Thumb caller, service ") +
                   std::to_string(n));
      expectRegistersKept(rec[n], state == PROBE_ARM ? PROBE_FLAGS_ARM : PROBE_FLAGS_THUMB, kUserMode);
      EXPECT_EQ(rec[n].lr, uint32_t(PROBE_LR_PATTERN));
      EXPECT_EQ(rec[n].cpsr & kIrqFiqMask, 0u) << "interrupts enabled again as in the caller";
    }
    SCOPED_TRACE(state == PROBE_ARM ? "ARM caller" : "Thumb caller");
    EXPECT_EQ(rec[13].r0, uint32_t(kScreenBytes)) << "ScrBlt after FillLanes and FlipDisplay";
    EXPECT_EQ(rec[14].r0, 1u) << "CgPixel_at on the screen";
    EXPECT_GT(rec[24].r0, 0u);
    EXPECT_EQ(rec[18].r0, rec[24].r0) << "CgCh_at advances by Get_dX";
    EXPECT_GT(rec[20].r0, 0u);
    // The text starts at x = 10, so its end is 10 plus the width that service 20 measured.
    EXPECT_EQ(rec[19].r0, 10 + rec[20].r0) << "CgStr_at ends at x + StringWidth";
    EXPECT_EQ(rec[21].r0, 12u);
    EXPECT_EQ(rec[22].r0, 10u);
    EXPECT_EQ(rec[23].r0, 2u);
    EXPECT_EQ(rec[25].r0, sym(board(), "Helvetica_Bold_12"));
    // An event that nobody takes comes back unchanged, here 256 + 42 = 298; a consumed one gives
    // 0.
    EXPECT_EQ(rec[26].r0, kStarEvent) << "DispatchEvent of an event nobody takes";
    EXPECT_EQ(rec[34].r0, sym(board(), "Appfinder_Mainmenu"))
        << "GetSetMenu(0) while the app finder is current";
    EXPECT_EQ(rec[35].r0, kRateSetFor9600) << "V24_Init(9600)";
    EXPECT_EQ(rec[36].r0, 256u) << "V24_Txfree of an empty ring";
    EXPECT_EQ(rec[37].r0, uint32_t('Q'));
    EXPECT_EQ(rec[40].r0, 0u);
    EXPECT_EQ(rec[41].r0, 0u);
    EXPECT_EQ(rec[43].r0, 1u) << "IsKeyPressed while A is held";
    EXPECT_EQ(rec[45].r0, 13u) << "TranslateKeynum(20)";
    // The 64-bit key mask comes back in r0 and r1. Position 36 is bit 36 - 32 = 4 of the high
    // word, so r1 is 16; a zero low word shows that no key at positions 0 to 31 is down, the OK
    // key of the start included.
    EXPECT_EQ(rec[46].r0, 0u) << "TastenZustand, low word";
    EXPECT_EQ(rec[46].r1, 1u << (kKeyA - 32)) << "TastenZustand, high word";
  }
  EXPECT_NE(board().serialOutput().find("Qabc\r\nQabc\r\n"), std::string::npos)
      << "services 37, 38 and 39 from both callers";

  // Service 29 handed OK to the probe panel; its OnKey called service 20
  // inside the firmware's PanelKeyHandler.
  for (int state : {PROBE_ARM, PROBE_THUMB}) {
    SCOPED_TRACE(state == PROBE_ARM ? "ARM caller in OnKey" : "Thumb caller in OnKey");
    const ProbeRecord& r = m.inHandler[state];
    // lr is not checked here: a service call made in supervisor mode puts its return address into
    // that same mode's lr, so the caller's value cannot survive.
    expectRegistersKept(r, state == PROBE_ARM ? PROBE_FLAGS_ARM : PROBE_FLAGS_THUMB, kSupervisorMode);
    EXPECT_EQ(r.cpsr & kIrqMasked, kIrqMasked) << "IRQ stays masked inside the outer service";
    EXPECT_EQ(r.r0, m.records[state][20].r0) << "StringWidth of the text measured from user mode";
  }
}

TEST_F(ServiceCalls, OwnPanelTreeRunsThroughDispatchEventOnTheUserStack) {
  handheld_.request(PROBE_PANELS);
  // The stack is painted before the probe starts, so that the count taken further down covers the
  // whole run of the panel tree.
  paintStack(board(), kSupervisorStackTop - kSupervisorStackSize, kSupervisorStackTop);
  ASSERT_TRUE(handheld_.startProbe());
  ASSERT_TRUE(handheld_.runUntilProbe(PROBE_DRAWN, 1000 * kMs));
  const ProbeMailbox m = handheld_.mailbox();

  for (int h : {PROBE_ON_KEY, PROBE_ON_EVENT, PROBE_DRAW}) {
    // The mailbox starts out zeroed, so a handler that never ran shows up here as a count of 0.
    EXPECT_GT(m.handlerCalls[h], 0u) << "handler " << h;
    EXPECT_EQ(m.handlerMode[h], kSystemMode) << "handler " << h;
  }
  // DispatchEvent gives back an event that was not consumed and 0 for one that was, so event 2
  // yields 2 and event 3 yields 0.
  EXPECT_EQ(m.dispatchResult[0], 2u) << "event 2 is not consumed";
  EXPECT_EQ(m.dispatchResult[1], 0u) << "event 3 redraws";
  EXPECT_EQ(m.dispatchResult[2], 0u) << "OK consumed by the focused panel";
  EXPECT_EQ(m.dispatchResult[3], 0u) << "cursor down moved the focus";
  EXPECT_EQ(m.focusAfterDown, 1u);
  for (int state : {PROBE_ARM, PROBE_THUMB}) {
    SCOPED_TRACE(state == PROBE_ARM ? "ARM caller in OnKey" : "Thumb caller in OnKey");
    const ProbeRecord& r = m.inHandler[state];
    // In system mode the service call's return address goes to the supervisor's lr, a different
    // register from the caller's, which is why lr can be checked here.
    expectRegistersKept(r, state == PROBE_ARM ? PROBE_FLAGS_ARM : PROBE_FLAGS_THUMB, kSystemMode);
    EXPECT_EQ(r.lr, uint32_t(PROBE_LR_PATTERN)) << "in system mode the service leaves lr alone";
    EXPECT_EQ(r.cpsr & kIrqMasked, kIrqMasked) << "IRQ stays masked inside the outer service";
    EXPECT_GT(r.r0, 0u) << "StringWidth";
  }
  EXPECT_EQ(m.inHandler[PROBE_ARM].r0, m.inHandler[PROBE_THUMB].r0) << "the same text from both callers";
  // The picture is compared while the probe is held at PROBE_DRAWN, before proceed lets it hand
  // the screen back.
  EXPECT_TRUE(lcdMatches(board(), "probe_own_panel_tree"));

  const uint32_t used =
      stackBytesUsed(board(), kSupervisorStackTop - kSupervisorStackSize, kSupervisorStackTop);
  std::printf("supervisor stack: %u of %u bytes used while the own panel tree ran\n", used,
              kSupervisorStackSize);
  RecordProperty("supervisor_stack_bytes", int(used));
  // A count of 256 fails as well: once the lowest byte has been written, a full stack cannot be
  // told from one that ran past its end.
  EXPECT_LT(used, kSupervisorStackSize) << "the services reach the end of the supervisor stack";

  board().write32(PROBE_MAILBOX_ADDRESS + offsetof(ProbeMailbox, proceed), 1);
  EXPECT_TRUE(handheld_.runUntilProbe(PROBE_DONE, 1000 * kMs));
  // CurrentMenu holds the address of a panel, so it is compared with the symbol's address. Left on
  // the probe's own tree, it would still point into the application after its return.
  EXPECT_EQ(board().read32(sym(board(), "CurrentMenu")), sym(board(), "Appfinder_Mainmenu"))
      << "the probe made the app finder current again";
}

}  // namespace
}  // namespace dorbo::testing
