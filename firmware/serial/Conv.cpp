// Number output: decimal and floating-point text into caller buffers, and
// printers that go straight to the serial port.
#include "serial/Conv.h"

#include <math.h>
#include <stdint.h>

#include "serial/Serial.h"

extern "C" {
const float fdezimals[10] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
const float ldezimals[10] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
const float FRound[5] = {1e1f, 1e2f, 1e3f, 1e4f, 1e5f};
const char HexChars[17] = "0123456789ABCDEF";
}

namespace {

constexpr int32_t SpareBytes = 3;     // terminator, unused position 0, and one for a sign
constexpr int32_t MinBuffer = 4;      // below this every text is empty
constexpr int32_t MaxDecimals = 9;    // the scale tables end at 10^9
constexpr int32_t ExpDigitRoom = 6;   // exponent form: width - 6 decimals
constexpr int32_t PlainExponent = 9;  // exponent form starts at 10^9
constexpr double PlainLimit = 999999999.0;
constexpr float Billion = 1e9f;
constexpr float Ten = 10.0f;
constexpr int32_t DeziDigits = 16;
constexpr uint32_t NibbleMask = 0xF;
constexpr int32_t MinRounding = 1, MaxRounding = 5;

// The magnitude as unsigned, so that -2^31 has one too.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

int32_t textLength(const char* s) {
  int32_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Overflow marker: '>' and nines, one nine fewer than the buffer could take,
// so that it is as long as the longest number and a sign can still be put in
// front of it without losing the terminator.
void overflowMarker(char* buffer, int32_t size) {
  buffer[0] = '>';
  int32_t i = 1;
  for (; i < size - 2; ++i) buffer[i] = '9';
  buffer[i] = '\0';
}

void moveToFront(char* buffer, int32_t from) {
  int32_t to = 0;
  while ((buffer[to++] = buffer[from++]) != '\0') {
  }
}

// Right-aligned text for a value that does not stand for a number.
void specialText(const char* text, int32_t width, char* buffer, int32_t size) {
  const int32_t length = textLength(text);
  if (length > size - 2) {
    buffer[0] = '?';
    buffer[1] = '\0';
    return;
  }
  int32_t i = 0;
  for (; i < width - length; ++i) buffer[i] = ' ';
  for (int32_t j = 0; j <= length; ++j) buffer[i + j] = text[j];
}

void printDigit(uint32_t value) { V24_CharOut(HexChars[value & NibbleMask]); }

void printHex(uint32_t value, int nibbles) {
  for (int shift = 4 * (nibbles - 1); shift >= 0; shift -= 4) printDigit(value >> shift);
}

}  // namespace

extern "C" {

int32_t LONGtoStr(int32_t value, int32_t width, char* buffer, int32_t size) {
  if (size < 1) return value;  // not even room for a terminator
  buffer[0] = '\0';
  if (size < MinBuffer) return value;
  const uint32_t field = magnitude(width);
  if (static_cast<uint32_t>(size) < field + 4u) {
    buffer[0] = '?';
    buffer[1] = '\0';
    return value;
  }

  int32_t pos = size - 1;
  buffer[pos] = '\0';
  uint32_t rest = magnitude(value);
  const int32_t maxDigits = size - SpareBytes;
  int32_t digits = 0;
  do {
    if (digits == maxDigits) {
      overflowMarker(buffer, size);
      return value;
    }
    buffer[--pos] = static_cast<char>('0' + rest % 10);
    rest /= 10;
    ++digits;
  } while (rest != 0);

  const bool negative = value < 0;
  const int32_t signWidth = negative ? 1 : 0;
  if (width >= 0) {
    if (negative) buffer[--pos] = '-';
    while (digits + signWidth < width) {
      buffer[--pos] = ' ';
      ++digits;
    }
  } else {
    while (static_cast<uint32_t>(digits + signWidth) < field) {
      buffer[--pos] = '0';
      ++digits;
    }
    if (negative) buffer[--pos] = '-';
  }
  moveToFront(buffer, pos);
  return value;
}

float FFtoStr(float value, int32_t width, int32_t decimals, char* buffer, int32_t size) {
  if (size < 1) return value;
  // Compared in 64 bits so that no size or width can overflow the limits.
  if (int64_t{width} >= int64_t{size} - 1) width = size - 2;
  if (width <= 0) width = 1;
  if (decimals >= width - 1) decimals = width - 2;
  if (decimals < 0) decimals = 0;
  if (decimals > MaxDecimals) decimals = MaxDecimals;

  buffer[0] = '\0';
  const bool negative = value < 0.0f;
  const float mag = fabsf(value);
  if (isnan(value) || isinf(value)) {
    if (size >= MinBuffer) specialText(isnan(value) ? "nan" : negative ? "-inf" : "inf", width, buffer, size);
    return value;
  }

  int32_t integer;
  float fraction;
  int32_t exponent = 0;
  int32_t integerWidth;
  const bool exponentForm = static_cast<double>(mag) > PlainLimit;
  if (!exponentForm) {
    integer = static_cast<int32_t>(mag);
    fraction = mag - static_cast<float>(integer);
    integerWidth = decimals > 0 ? width - decimals - 1 : width;
  } else {
    float m = mag / Billion;
    exponent = PlainExponent;
    while (m >= Ten) {  // ends: the value is finite, at most 3.4e38
      m /= Ten;
      ++exponent;
    }
    decimals = width - ExpDigitRoom;
    if (decimals < 1) decimals = 1;
    if (decimals > MaxDecimals) decimals = MaxDecimals;
    integer = static_cast<int32_t>(m);
    fraction = m - static_cast<float>(integer);
    integerWidth = width - decimals - 1;
  }

  int32_t scaled = static_cast<int32_t>(fraction * fdezimals[decimals] + 0.5f);
  if (static_cast<float>(scaled) >= ldezimals[decimals]) {
    scaled = 0;
    ++integer;
  }

  if (size >= MinBuffer) LONGtoStr(integer, integerWidth, buffer, size);

  if (negative && size >= 2) {
    if (buffer[0] == ' ') {
      int32_t i = 0;
      while (buffer[i + 1] == ' ') ++i;
      buffer[i] = '-';
    } else {
      for (int32_t i = size - 2; i > 0; --i) buffer[i] = buffer[i - 1];
      buffer[0] = '-';
      buffer[size - 1] = '\0';
    }
  }

  if (decimals > 0) {
    int32_t length = textLength(buffer);
    const int32_t k = size - length;
    if (k >= 2) {
      buffer[length] = '.';
      buffer[length + 1] = '\0';
      if (k - 1 >= MinBuffer) LONGtoStr(scaled, -decimals, buffer + length + 1, k - 1);
    }
  }
  if (exponentForm) {
    int32_t length = textLength(buffer);
    const int32_t k = size - length;
    if (k >= 2) {
      buffer[length] = 'E';
      buffer[length + 1] = '\0';
      if (k - 1 >= MinBuffer) LONGtoStr(exponent, 1, buffer + length + 1, k - 1);
    }
  }
  return value;
}

void FF_Out(float value, int32_t width, int32_t decimals) {
  constexpr int32_t OutBuffer = 32;
  char text[OutBuffer];
  FFtoStr(value, width, decimals, text, OutBuffer);
  V24_StrOut(text);
}

// Decimals outside 1..5 are brought into it, negative ones included, so that
// the scale always comes from the table.
float FF_round(float value, int32_t decimals) {
  int32_t k = decimals;
  if (k < MinRounding) k = MinRounding;
  if (k > MaxRounding) k = MaxRounding;
  const float scale = FRound[k - 1];
  float rounded = static_cast<float>(floor(fabs(static_cast<double>(value)) * scale + 0.5));
  if (value < 0.0f) rounded = -rounded;
  return rounded / scale;
}

void Nibble_Out(uint32_t value) { printDigit(value); }
void HexB_Out(uint32_t value) { printHex(value, 2); }
void HexW_Out(uint32_t value) { printHex(value, 4); }
void HexL_Out(uint32_t value) { printHex(value, 8); }

void HexQ_Out(uint64_t value) {
  HexL_Out(static_cast<uint32_t>(value >> 32));
  HexL_Out(static_cast<uint32_t>(value));
}

void Dezi_Out(int32_t value, int32_t width) {
  const char pad = width >= 0 ? ' ' : '0';
  const uint32_t field = magnitude(width);
  if (value < 0) V24_CharOut('-');
  uint32_t rest = magnitude(value);
  char digits[DeziDigits];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  for (uint32_t i = count; i < field; ++i) V24_CharOut(pad);
  while (count > 0) V24_CharOut(digits[--count]);
}

}  // extern "C"
