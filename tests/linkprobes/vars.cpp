// Variables that run into the user stack.
#include <stdint.h>
extern "C" {
uint8_t probe_variables[10000];
extern uint8_t* const probe_keep;
uint8_t* const probe_keep = probe_variables;
}
