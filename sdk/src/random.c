/*
 * The SDK's random source, and rand()/srand() of the C library on it (the C
 * library's own keep their state in memory they allocate, and an application
 * has no heap). xorshift32 steps; seeds are spread with a 32-bit mixer.
 */
#include <dorbo/dorbo.h>
#include <stdlib.h>

#define ADC_RESULT0 0xE0034010u /* ADDR0; the firmware keeps the ADC converting all eight */
#define ADC_CHANNELS 8u
#define NONZERO 0x9E3779B9u /* xorshift's state must not be 0 */

static uint32_t g_state;
static uint8_t g_seeded, g_by_hand, g_key_seen;
static uint32_t g_rand_state;
static uint8_t g_rand_seeded;

static uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

static void stir(uint32_t value) {
  g_state = mix32(g_state ^ value);
  if (!g_state) g_state = NONZERO;
}

static uint32_t xorshift32(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *state = x;
}

static void seed_from_device(void) {
  for (uint32_t ch = 0; ch < ADC_CHANNELS; ++ch)
    stir(*DORBO__PTR(volatile const uint32_t*, ADC_RESULT0 + 4u * ch) ^ ch << 24);
  stir(dorbo_millis());
  g_seeded = 1;
}

void dorbo__random_key_seen(void) {
  if (g_key_seen) return;
  g_key_seen = 1;
  if (!g_by_hand) stir(dorbo_millis());
}

uint32_t dorbo_random(void) {
  if (!g_seeded) seed_from_device();
  return xorshift32(&g_state);
}

uint32_t dorbo_random_below(uint32_t bound) {
  if (!bound) return 0;
  const uint32_t reject = (0u - bound) % bound; /* 2^32 mod bound: values below it would favour some */
  uint32_t r;
  do r = dorbo_random();
  while (r < reject);
  return r % bound;
}

void dorbo_random_seed(uint32_t seed) {
  g_by_hand = g_seeded = 1;
  g_state = mix32(seed);
  if (!g_state) g_state = NONZERO;
}

void srand(unsigned seed) {
  g_rand_state = mix32(seed);
  if (!g_rand_state) g_rand_state = NONZERO;
  g_rand_seeded = 1;
}

int rand(void) {
  if (!g_rand_seeded) srand(1); /* as C asks: the sequence of srand(1) */
  return (int)(xorshift32(&g_rand_state) & RAND_MAX);
}
