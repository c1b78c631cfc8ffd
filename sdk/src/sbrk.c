/*
 * Where the C library's allocator asks for memory. An application has no
 * heap of its own: the RAM left to it is its own to lay out. The one user of
 * the allocator is the C library's stdio, which makes the FILE records of
 * stdin, stdout and stderr at the first printf or puts; a small arena holds
 * them (every request past it fails cleanly, and stdio then writes
 * unbuffered). The arena is linked only into an application that links the
 * allocator.
 */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

/* The three standard FILE records and the allocator's own headers, with room
 * to spare; a stream buffer (BUFSIZ) is more than it holds, on purpose. */
#define DORBO_STDIO_ARENA_BYTES 512u

static uint8_t g_arena[DORBO_STDIO_ARENA_BYTES] __attribute__((aligned(8)));
static size_t g_used;

void* _sbrk(ptrdiff_t increment) {
  if (increment < 0 || (size_t)increment > sizeof g_arena - g_used) {
    errno = ENOMEM;
    return (void*)-1;
  }
  void* at = g_arena + g_used;
  g_used += (size_t)increment;
  return at;
}
