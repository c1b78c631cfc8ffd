/*
 * Where the C library's allocator asks for memory. An application has no
 * heap: the RAM left to it is its own to lay out, and nothing in the SDK
 * needs one. So every request fails cleanly and malloc returns NULL; the
 * formatting functions that write into the caller's buffer (snprintf and the
 * like) link against the allocator but never call it.
 */
#include <errno.h>
#include <stddef.h>

void* _sbrk(ptrdiff_t increment) {
  (void)increment;
  errno = ENOMEM;
  return (void*)-1;
}
