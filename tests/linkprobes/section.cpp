// A section that the linker script does not place (here a no-init area).
#include <stdint.h>
extern "C" {
__attribute__((section(".noinit"))) uint32_t probe_unplaced;
extern uint32_t* const probe_keep;
uint32_t* const probe_keep = &probe_unplaced;
}
