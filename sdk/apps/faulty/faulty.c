/*
 * Faulty: an application that misbehaves on purpose, one way per image
 * (FAULTY_KIND), for the tests that prove every such misbehaviour ends in a
 * clean warm start with the right cause. The faulting instruction carries
 * the global label faulty_fault, so that a test can find its address.
 */
#undef NDEBUG /* the assertion below is the point */
#include <assert.h>
#include <dorbo/dorbo.h>
#include <stdlib.h>

#define FAULTY_UNDEFINED 1 /* an undefined instruction */
#define FAULTY_RESERVED 2  /* a load from reserved address space */
#define FAULTY_UNMAPPED 3  /* a jump to where nothing is mapped */
#define FAULTY_SPIN 4      /* busy for a while, then service 8 */
/* ARMv5 instructions, which the ARM7TDMI-S does not have: */
#define FAULTY_CLZ 5          /* CLZ r0, r1 */
#define FAULTY_BLX_REGISTER 6 /* BLX r1 */
#define FAULTY_LDRD 7         /* LDRD r2, r3, [sp] */
#define FAULTY_THUMB_BLX 8    /* a Thumb BL prefix with a BLX suffix; the suffix faults */
#define FAULTY_BARE 9         /* an undefined instruction at the entry of a function without a size */
/* Ends through the SDK, which the fault trace names: */
#define FAULTY_DIV0 10       /* a 32-bit division by zero, in faulty_divide */
#define FAULTY_LDIV0 11      /* a 64-bit one, in faulty_divide */
#define FAULTY_ASSERT 12     /* a failed assert in dorbo_main */
#define FAULTY_ABORT 13      /* abort() from dorbo_main */
#define FAULTY_EXIT 14       /* exit(3) */
#define FAULTY_NULL_WRITE 15 /* a store through a null pointer's member at 8; returns 5 */

#ifndef FAULTY_KIND
#error "FAULTY_KIND selects the misbehaviour"
#endif

/* No memory or peripheral answers at either address: an access aborts. */
#define FAULTY_RESERVED_ADDRESS 0x50000000u
#define FAULTY_UNMAPPED_ADDRESS 0x30000000u
#define FAULTY_SPIN_MS 1500u

#if FAULTY_KIND == FAULTY_UNDEFINED
DORBO_APP_NAME("Faulty undef");
#elif FAULTY_KIND == FAULTY_RESERVED
DORBO_APP_NAME("Faulty read");
#elif FAULTY_KIND == FAULTY_UNMAPPED
DORBO_APP_NAME("Faulty jump");
#elif FAULTY_KIND == FAULTY_SPIN
DORBO_APP_NAME("Faulty spin");
#elif FAULTY_KIND == FAULTY_BARE
DORBO_APP_NAME("Faulty bare");
#elif FAULTY_KIND >= FAULTY_DIV0
DORBO_APP_NAME("Faulty end");
#else
DORBO_APP_NAME("Faulty ARMv5");
#endif

/* Encoded by hand: the assembler, rightly, takes none of them for this core. */
#if FAULTY_KIND == FAULTY_CLZ
#define FAULTY_ARM_INSTRUCTION "0xE16F0F11"
#elif FAULTY_KIND == FAULTY_BLX_REGISTER
#define FAULTY_ARM_INSTRUCTION "0xE12FFF31"
#elif FAULTY_KIND == FAULTY_LDRD
#define FAULTY_ARM_INSTRUCTION "0xE1CD20D0"
#endif

#if FAULTY_KIND == FAULTY_BARE
/* Written in assembly without a .size directive: the symbol table gives
 * faulty_bare an address and no extent. */
void faulty_bare(void);
__asm__(
    ".text\n.thumb\n.global faulty_bare\n.type faulty_bare, %function\n.thumb_func\nfaulty_bare:\n"
    ".global faulty_fault\nfaulty_fault: .short 0xDE00\n bx lr\n");
#endif
/* Zero, and a null pointer, that the compiler cannot see through. */
volatile int32_t faulty_zero = 0;
struct FaultyRecord {
  uint32_t a, b, c;
};
struct FaultyRecord* volatile faulty_null = 0;

__attribute__((noinline)) int64_t faulty_divide(int64_t a, int32_t b) {
#if FAULTY_KIND == FAULTY_LDIV0
  return a / (int64_t)b;
#else
  return (int32_t)a / b;
#endif
}

int32_t dorbo_main(const Panel* list, uint16_t* cell) {
  (void)list;
  (void)cell;
#if FAULTY_KIND == FAULTY_DIV0 || FAULTY_KIND == FAULTY_LDIV0
  return (int32_t)faulty_divide(7, faulty_zero);
#elif FAULTY_KIND == FAULTY_ASSERT
  assert(faulty_zero == 1);
#elif FAULTY_KIND == FAULTY_ABORT
  if (!faulty_zero) abort();
#elif FAULTY_KIND == FAULTY_EXIT
  if (!faulty_zero) exit(3);
#elif FAULTY_KIND == FAULTY_NULL_WRITE
  faulty_null->c = 0x1234;
  return 5;
#elif FAULTY_KIND == FAULTY_UNDEFINED
  __asm__ volatile(".global faulty_fault\nfaulty_fault: .short 0xDE00");
#elif FAULTY_KIND == FAULTY_RESERVED
  register uint32_t address __asm__("r0") = FAULTY_RESERVED_ADDRESS;
  __asm__ volatile(".global faulty_fault\nfaulty_fault: ldr r0, [r0]" : "+r"(address) : : "memory");
#elif FAULTY_KIND == FAULTY_UNMAPPED
  register uint32_t target __asm__("r0") = FAULTY_UNMAPPED_ADDRESS; /* ARM state: bit 0 clear */
  __asm__ volatile(".global faulty_fault\nfaulty_fault: bx r0" : : "r"(target));
#elif defined(FAULTY_ARM_INSTRUCTION)
  /* From a word-aligned Thumb "bx pc" on to the next word in ARM state. */
  __asm__ volatile(
      ".align 2\n bx pc\n nop\n .arm\n"
      ".global faulty_fault\nfaulty_fault: .inst " FAULTY_ARM_INSTRUCTION
      "\n"
      " b .\n .thumb" ::
          : "memory");
#elif FAULTY_KIND == FAULTY_THUMB_BLX
  __asm__ volatile(".inst.n 0xF000\n.global faulty_fault\nfaulty_fault: .inst.n 0xE800" ::: "memory");
#elif FAULTY_KIND == FAULTY_BARE
  faulty_bare();
#else
  /* Spins on the clock as a careless game loop would, then gives up. */
  const uint32_t start = dorbo_millis();
  while (dorbo_elapsed_ms(start) < FAULTY_SPIN_MS) {
  }
  __asm__ volatile(".global faulty_fault\nfaulty_fault:");
  dorbo_Soft_Reset();
#endif
  return -1; /* not reached */
}
