/* Keys from the buffer that the firmware's tick fills. */
#include <dorbo/dorbo.h>

void dorbo__random_key_seen(void); /* random.c: the tick at the first key seeds */

int dorbo_poll_key(DorboKey* key) {
  if (!dorbo_IsKeyAvailable()) return 0;
  const uint32_t position = dorbo_GetKey();
  key->position = (uint8_t)position;
  key->code = (uint8_t)dorbo_TranslateKeynum(position);
  dorbo__random_key_seen();
  return 1;
}

/* The tick scans the keypad at each of its interrupts, which wake the idle
 * core: one look after each interrupt misses nothing. */
DorboKey dorbo_wait_key(void) {
  DorboKey key = {0, 0};
  while (!dorbo_poll_key(&key)) dorbo_idle();
  return key;
}
