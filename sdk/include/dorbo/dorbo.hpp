// A thin C++ layer over dorbo.h: typed colours and fonts, rectangles,
// pictures written as text at compile time, and the SDK's helpers (time,
// keys, serial printing that waits for room, numbers, random) under C++
// names. Everything is inline over the wrappers and helpers of dorbo.h.
#pragma once
#include <dorbo/dorbo.h>

static_assert(__cplusplus >= 201402L,
              "dorbo.hpp needs C++14 or later (-std=c++14): its picture builder is a constexpr loop");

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
// Stops the core until the next interrupt (see dorbo_idle); waiting loops call it.
inline void idle() { dorbo_idle(); }
inline void waitMs(uint32_t ms) { dorbo_wait_ms(ms); }

// --- keys -----------------------------------------------------------------
using Key = DorboKey;  // position 0-41 (the bit in dorbo_TastenZustand()), code DORBO_KEY_* or the character

// Takes the next key from the buffer that the firmware's tick fills.
inline bool pollKey(Key& key) { return dorbo_poll_key(&key) != 0; }
inline Key waitKey() { return dorbo_wait_key(); }

// --- serial ---------------------------------------------------------------
// Texts go to the firmware only in pieces the transmit ring has room for
// (see dorbo_print); call from user mode.
inline void print(const char* s) { dorbo_print(s); }
inline void println(const char* s) { dorbo_println(s); }
inline void flushSerial() { dorbo_flush_serial(); }

// Formats a signed value into buf (at least DORBO_INT_CHARS bytes); returns buf.
inline char* formatInt(int32_t value, char* buf) { return dorbo_format_int(value, buf); }

// --- random ---------------------------------------------------------------
inline uint32_t random() { return dorbo_random(); }
inline uint32_t randomBelow(uint32_t bound) { return dorbo_random_below(bound); }
inline void randomSeed(uint32_t seed) { dorbo_random_seed(seed); }

}  // namespace dorbo
