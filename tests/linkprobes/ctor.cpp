// A static constructor: nothing runs it at start-up.
#include <stdint.h>
struct Counted {
  Counted();
  uint32_t value;
};
Counted::Counted() : value(3) {}
Counted probe_constructed;
extern "C" {
extern Counted* const probe_keep;
Counted* const probe_keep = &probe_constructed;
}
