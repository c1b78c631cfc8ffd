/*
 * The ways an application ends besides returning: a warm start through
 * service 8 with the reason in r0 and a detail in r1 at the call, where the
 * emulator's fault trace reads them (dorbo.h, enum DorboEnd). Compiled as ARM
 * code: reading the CPSR needs it.
 */
#include <dorbo/dorbo.h>

#define CPSR_IRQ_MASKED 0x80u
#define CALL_BYTES 4u /* a BL, in either state */

/* The call instruction before a return address (bit 0 set for Thumb). */
static uint32_t call_site(void* return_address) { return ((uint32_t)return_address & ~1u) - CALL_BYTES; }

static uint32_t cpsr(void) {
  uint32_t value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

/* Not inlined: the fault trace knows the service call by this function's name. */
__attribute__((noinline)) void dorbo_app_end(uint32_t why, uint32_t detail) {
  /* The warm start drops what the ring holds; in a handler it cannot drain. */
  if (!(cpsr() & CPSR_IRQ_MASKED)) dorbo_flush_serial();
  register uint32_t r0 __asm__("r0") = why;
  register uint32_t r1 __asm__("r1") = detail;
  __asm__ volatile("svc %[n]" : : "r"(r0), "r"(r1), [n] "i"(DORBO_SVC_Soft_Reset) : "memory");
  __builtin_unreachable();
}

/* The division routines of the compiler's library branch here (without a
 * call of their own) on a zero divisor: the return address is the caller's. */
int __aeabi_idiv0(int result);
long long __aeabi_ldiv0(long long result);

int __aeabi_idiv0(int result) {
  (void)result;
  dorbo_app_end(DORBO_END_DIVISION_BY_ZERO, call_site(__builtin_return_address(0)));
}

long long __aeabi_ldiv0(long long result) {
  (void)result;
  dorbo_app_end(DORBO_END_DIVISION_BY_ZERO, call_site(__builtin_return_address(0)));
}

void abort(void) { dorbo_app_end(DORBO_END_ABORT, call_site(__builtin_return_address(0))); }

/* The C library's assert: the message on the serial line, then the end. */
void __assert_func(const char* file, int line, const char* function, const char* expression) {
  char number[DORBO_INT_CHARS];
  dorbo_print("assertion \"");
  dorbo_print(expression);
  dorbo_print("\" failed: file \"");
  dorbo_print(file);
  dorbo_print("\", line ");
  dorbo_print(dorbo_format_int(line, number));
  if (function) {
    dorbo_print(", function: ");
    dorbo_print(function);
  }
  dorbo_println("");
  dorbo_app_end(DORBO_END_ASSERT, call_site(__builtin_return_address(0)));
}
