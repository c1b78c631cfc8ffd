/*
 * Waiting without spinning: the core stops in the chip's idle mode until an
 * interrupt wakes it (the peripherals, the tick among them, go on).
 */
#include <dorbo/dorbo.h>

#define PCON_ADDRESS 0xE01FC0C0u /* power control, in the system control block */
#define PCON_IDL 1u              /* idle: the core clock stops until an interrupt */

void dorbo_idle(void) { *DORBO__PTR(volatile uint32_t*, PCON_ADDRESS) = PCON_IDL; }

void dorbo_wait_ms(uint32_t ms) {
  const uint32_t start = dorbo_millis();
  while (dorbo_elapsed_ms(start) < ms) dorbo_idle();
}
