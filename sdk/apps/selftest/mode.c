/* The processor mode can only be read in ARM state; this file is compiled
 * for ARM and called from the Thumb code through interworking. */
#include "selftest.h"

uint32_t selftest_cpu_mode(void) {
  uint32_t cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr & 0x1Fu;
}
