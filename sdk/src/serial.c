/*
 * Serial output that waits for room in the transmit ring. The ring drains
 * only between service calls, and the firmware, after queueing each
 * character, waits until there is room for one more: a text that filled the
 * ring inside one call would wait out the send time-out with interrupts
 * masked and lose characters. So a text goes to the firmware in pieces, each
 * only once the ring has room for all of it and one character more.
 */
#include <dorbo/dorbo.h>

enum {
  PIECE = 64,         /* characters per service call */
  FIFO_DRAIN_MS = 20, /* the UART's 16-byte FIFO at 9600 baud */
};

/* Txfree counts one slot the ring never fills; one more keeps the put's wait short. */
static int has_room_for(size_t n) { return dorbo_V24_Txfree() > (int32_t)(n + 1); }

static void wait_for_room(size_t n) {
  while (!has_room_for(n)) dorbo_idle(); /* each character sent is an interrupt */
}

void dorbo_print_n(const char* s, size_t length) {
  char piece[PIECE + 1];
  while (length) {
    if (*s == '\0') { /* StrOut ends at a NUL: send it alone */
      wait_for_room(1);
      dorbo_V24_CharOut(0);
      ++s;
      --length;
      continue;
    }
    size_t n = 0;
    while (n < PIECE && n < length && s[n]) {
      piece[n] = s[n];
      ++n;
    }
    piece[n] = '\0';
    wait_for_room(n);
    dorbo_V24_StrOut(piece);
    s += n;
    length -= n;
  }
}

void dorbo_print(const char* s) {
  size_t length = 0;
  while (s[length]) ++length;
  dorbo_print_n(s, length);
}

void dorbo_println(const char* s) {
  dorbo_print(s);
  wait_for_room(2);
  dorbo_V24_CRLF();
}

void dorbo_flush_serial(void) {
  while (dorbo_V24_Txfree() < DORBO_V24_RING_SIZE) dorbo_idle();
  dorbo_wait_ms(FIFO_DRAIN_MS);
}
