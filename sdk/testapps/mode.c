/* The processor mode can only be read in ARM state: compiled for ARM. */
#include <stdint.h>

uint32_t probe_cpu_mode(void) {
  uint32_t cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr & 0x1Fu;
}
