// A second object in a fixed slot moves the ones after it.
#include <stdint.h>
extern "C" {
__attribute__((section(".fixed.Errors"))) volatile uint32_t probe_squatter;
extern volatile uint32_t* const probe_keep;
volatile uint32_t* const probe_keep = &probe_squatter;
}
