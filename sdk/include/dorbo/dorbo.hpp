// A thin C++ layer over dorbo.h: typed colours and fonts, rectangles,
// pictures written as text at compile time, time and key helpers, and
// serial printing that waits for room. Everything is inline and calls the
// wrappers of dorbo.h, so it runs in any processor mode the wrappers run in.
#pragma once
#include <dorbo/dorbo.h>

#include <stddef.h>
#include <stdint.h>

namespace dorbo {

enum class Colour : uint16_t {
  White = DORBO_WHITE,
  LightGrey = DORBO_LIGHT_GREY,
  DarkGrey = DORBO_DARK_GREY,
  Black = DORBO_BLACK,
  Invert = DORBO_INVERT,
};

enum class Font : uint16_t {
  Simple5x7 = DORBO_FONT_SIMPLE_5X7,
  Simple6x13 = DORBO_FONT_SIMPLE_6X13,
  Helvetica12 = DORBO_FONT_HELVETICA_12,
  HelveticaBold12 = DORBO_FONT_HELVETICA_BOLD_12,
  Helvetica14 = DORBO_FONT_HELVETICA_14,
  HelveticaBold14 = DORBO_FONT_HELVETICA_BOLD_14,
  LucidaBold20 = DORBO_FONT_LUCIDA_BOLD_20,
};

constexpr uint32_t mode(Colour colour, Font font = Font::Helvetica12) {
  return DORBO_MODE(static_cast<uint32_t>(colour), static_cast<uint32_t>(font));
}

constexpr CgRect rect(int left, int top, int right, int bottom) {
  return CgRect{static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                static_cast<int16_t>(bottom)};
}
constexpr CgPoint point(int x, int y) { return CgPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

// --- drawing --------------------------------------------------------------
inline void fill(const CgRect& r, Colour colour) { dorbo_CgFillRect(&r, mode(colour)); }
inline void frame(const CgRect& r, Colour colour) { dorbo_Umrande(&r, static_cast<uint32_t>(colour)); }
inline void clearScreen() { dorbo_FillLanes(DORBO_WHITE); }
inline int text(int x, int y, const char* s, Colour colour, Font font) {
  return dorbo_CgStr_at(x, y, s, mode(colour, font));
}
inline int textWidth(const char* s, Font font) {
  return dorbo_StringWidth(s, dorbo_Get_Font(static_cast<uint32_t>(font)));
}
inline int lineHeight(Font font) { return dorbo_Get_dY(dorbo_Get_Font(static_cast<uint32_t>(font))); }
// Draws s centred between the columns left and right.
inline int textCentred(int left, int right, int y, const char* s, Colour colour, Font font) {
  return text(left + (right - left + 1 - textWidth(s, font)) / 2, y, s, colour, font);
}
// Sends the changed pages to the LCD; nothing becomes visible before.
inline void show() { dorbo_ScrBlt(); }

// A picture record built at compile time from text, one character per pixel,
// row after row: '.' white, '-' light grey, '+' dark grey, '#' black.
template <size_t W, size_t H>
struct Picture {
  static_assert(W <= 255 && H <= 255, "a picture is at most 255 x 255 pixels");
  uint8_t bytes[2 + (W * H + 3) / 4];
  const CgPicture* get() const { return reinterpret_cast<const CgPicture*>(bytes); }
  void drawAt(int x, int y) const { dorbo_CgPicture_at(x, y, get()); }
};

constexpr uint8_t pixelValue(char c) { return c == '#' ? 3 : c == '+' ? 2 : c == '-' ? 1 : 0; }

template <size_t W, size_t H, size_t N>
constexpr Picture<W, H> picture(const char (&art)[N]) {
  static_assert(N - 1 == W * H, "the text must hold exactly W x H pixels");
  Picture<W, H> p{};
  p.bytes[0] = static_cast<uint8_t>(W);
  p.bytes[1] = static_cast<uint8_t>(H);
  for (size_t i = 0; i < W * H; ++i) {
    p.bytes[2 + i / 4] = static_cast<uint8_t>(p.bytes[2 + i / 4] | pixelValue(art[i]) << (2 * (i % 4)));
  }
  return p;
}

// --- time -----------------------------------------------------------------
inline uint32_t millis() { return dorbo_millis(); }
inline uint32_t elapsedMs(uint32_t since) { return dorbo_elapsed_ms(since); }
inline void waitMs(uint32_t ms) {
  const uint32_t start = millis();
  while (elapsedMs(start) < ms) {
  }
}

// --- keys -----------------------------------------------------------------
struct Key {
  uint8_t position;  // 0-41, the bit in dorbo_TastenZustand()
  uint8_t code;      // DORBO_KEY_* for control keys, else the printed character
};

// Takes the next key from the buffer that the firmware's tick fills.
inline bool pollKey(Key& key) {
  if (!dorbo_IsKeyAvailable()) return false;
  const uint32_t position = dorbo_GetKey();
  key = Key{static_cast<uint8_t>(position), static_cast<uint8_t>(dorbo_TranslateKeynum(position))};
  return true;
}
// The tick scans the keypad every 10 ms; asking more often than every few
// milliseconds finds nothing new and only keeps interrupts masked.
constexpr uint32_t kKeyPollMs = 5;
inline Key waitKey() {
  Key key{};
  while (!pollKey(key)) waitMs(kKeyPollMs);
  return key;
}

// --- serial ---------------------------------------------------------------
// The transmit ring drains only between service calls, and the firmware,
// after queueing each character, waits until there is room for one more; a
// text that fills the ring inside one call therefore waits out a time-out.
// So a text is given to the firmware only once the ring has room for all of
// it and one character more; a longer text goes out in pieces. Call from user
// mode (in a panel handler the ring cannot drain: send only a few
// characters there, with dorbo_V24_StrOut).
// Txfree counts one slot the ring never fills; one more keeps the put's wait short.
inline bool hasRoomFor(size_t n) { return dorbo_V24_Txfree() > static_cast<int32_t>(n + 1); }
inline void print(const char* s) {
  constexpr size_t piece = 64;
  char buffer[piece + 1];
  while (*s) {
    size_t n = 0;
    while (n < piece && s[n]) {
      buffer[n] = s[n];
      ++n;
    }
    buffer[n] = 0;
    while (!hasRoomFor(n)) {
    }
    dorbo_V24_StrOut(buffer);
    s += n;
  }
}
inline void println(const char* s) {
  print(s);
  while (!hasRoomFor(2)) {
  }
  dorbo_V24_CRLF();
}
// Waits until everything queued has left the UART, e.g. before a restart
// or before setting a new baud rate, both of which drop what is queued.
inline void flushSerial() {
  constexpr uint32_t kFifoDrainMs = 20;  // 16 characters at 9600 baud
  while (dorbo_V24_Txfree() < DORBO_V24_RING_SIZE) {
  }
  waitMs(kFifoDrainMs);
}

// Formats a signed value into buf (at least 12 bytes); returns buf.
inline char* formatInt(int32_t value, char* buf) {
  char digits[11];
  int n = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  char* out = buf;
  if (value < 0) *out++ = '-';
  while (n) *out++ = digits[--n];
  *out = 0;
  return buf;
}

}  // namespace dorbo
