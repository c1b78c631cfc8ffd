/*
 * What the SDK's README promises of the C library, used as an application
 * uses it: printf and puts to the serial line, snprintf into a buffer,
 * rand/srand and the SDK's own random source. Each line it prints is one
 * claim; the system test reads them back.
 */
#undef NDEBUG /* the assertion below must run */
#include <assert.h>
#include <dorbo/dorbo.h>
#include <stdio.h>
#include <stdlib.h>

DORBO_APP_NAME("C library");

#define DIE_FACES 6u
#define DIE_ROLLS 600u

static const char* yesNo(int ok) { return ok ? "yes" : "no"; }

int32_t dorbo_main(const Panel* list, uint16_t* cell) {
  (void)list;
  (void)cell;
  printf("printf: %d %u %x %s %c|%5d|%-3d|\n", -42, 4000000000u, 0xBEEFu, "ok", 'Z', 7, 1);
  puts("puts: a line");

  char buffer[8];
  const char* volatile text = "truncated text"; /* its length unknown to the compiler's format check */
  const int wanted = snprintf(buffer, sizeof buffer, "%s", text);
  printf("snprintf: %d \"%s\"\n", wanted, buffer);

  srand(7);
  const int a = rand(), b = rand();
  srand(7);
  const int c = rand(), d = rand();
  printf("rand: repeats %s, in range %s, moves %s\n", yesNo(a == c && b == d),
         yesNo(a >= 0 && a <= RAND_MAX && b >= 0 && b <= RAND_MAX), yesNo(a != b));

  dorbo_random_seed(99);
  const uint32_t r1 = dorbo_random();
  dorbo_random_seed(99);
  printf("dorbo_random: repeats %s\n", yesNo(dorbo_random() == r1));

  unsigned seen = 0, outside = 0;
  for (unsigned i = 0; i < DIE_ROLLS; ++i) {
    const uint32_t face = dorbo_random_below(DIE_FACES);
    if (face < DIE_FACES)
      seen |= 1u << face;
    else
      ++outside;
  }
  printf("below: outside %u, every face %s\n", outside, yesNo(seen == (1u << DIE_FACES) - 1));

  assert(wanted == 14);
  return 0;
}
