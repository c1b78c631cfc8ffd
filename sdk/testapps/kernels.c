/* An application image that carries the bench's kernels (kernels.S). Started
 * from the app finder it runs each of them briefly and returns the sum of
 * their results; the bench calls them one by one. */
#include <dorbo/dorbo.h>

DORBO_APP_NAME("Kernels");

uint32_t kernel_arith(uint32_t iterations);
uint32_t kernel_store(uint32_t iterations, uint32_t* buffer);
uint32_t kernel_service(uint32_t iterations);

enum { kIterations = 100 };

int32_t dorbo_main(const Panel* list, uint16_t* cell) {
  (void)list;
  (void)cell;
  static uint32_t buffer[2];
  return (int32_t)(kernel_arith(kIterations) + kernel_store(kIterations, buffer) +
                   kernel_service(kIterations));
}
