// Initialised RAM data: nothing copies it there at start-up.
#include <stdint.h>
extern "C" {
uint32_t probe_initialised = 5;
extern uint32_t* const probe_keep;
uint32_t* const probe_keep = &probe_initialised;
}
