// Constant data that pushes the image past 0x80010000.
#include <stdint.h>
extern "C" {
extern const uint8_t probe_table[65536];
const uint8_t probe_table[65536] = {1};
extern const uint8_t* const probe_keep;
const uint8_t* const probe_keep = probe_table;
}
