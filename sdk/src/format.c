/* Number and picture formatting without the C library. */
#include <dorbo/dorbo.h>

/* Turns integers into decimal text and character art into packed pictures, both written into
   memory the caller supplies. dorbo_format_int collects the digits lowest first and reverses them
   on output; dorbo_picture stores two size bytes, then four pixels a byte, and returns NULL if the
   size, buffer or art does not fit. */
char* dorbo_format_int(int32_t value, char* buf) {
  char digits[DORBO_INT_CHARS];
  int n = 0;
  /* Negating as unsigned keeps INT32_MIN defined: its magnitude is 2147483648. */
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  do {
    digits[n++] = (char)('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude);
  char* out = buf;
  if (value < 0) *out++ = '-';
  while (n) *out++ = digits[--n];
  *out = '\0';
  return buf;
}

enum { PICTURE_MAX_SIDE = 255 };

static int pixel_value(char c) {
  switch (c) {
    case '.':
      return 0;
    case '-':
      return 1;
    case '+':
      return 2;
    case '#':
      return 3;
    default:
      return -1;
  }
}

const CgPicture* dorbo_picture(void* buffer, size_t size, unsigned width, unsigned height, const char* art) {
  if (!width || !height || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE) return NULL;
  const size_t pixels = (size_t)width * height;
  if (size < DORBO_PICTURE_BYTES(width, height)) return NULL;
  uint8_t* bytes = (uint8_t*)buffer;
  bytes[0] = (uint8_t)width;
  bytes[1] = (uint8_t)height;
  for (size_t i = 0; i < (pixels + 3) / 4; ++i) bytes[2 + i] = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const int v = art[i] ? pixel_value(art[i]) : -1;
    if (v < 0) return NULL; /* too short, or a character that is no pixel */
    /* The first pixel takes the lowest two bits: "#-" gives 3 | 1 << 2 = 7. */
    bytes[2 + i / 4] = (uint8_t)(bytes[2 + i / 4] | v << (2 * (i % 4)));
  }
  if (art[pixels]) return NULL; /* too long */
  return (const CgPicture*)buffer;
}
