// Readers for numbers and keywords in a NUL-terminated text. Each moves the
// caller's text position past what it consumed and never past the terminator.
#include <math.h>
#include <stdint.h>

#include "serial/Conv.h"

namespace {

constexpr char Space = ' ';
constexpr uint8_t CaseOffset = 'a' - 'A';
constexpr int NotADigit = -1;
constexpr uint32_t HexBase = 16;
constexpr uint32_t DecimalBase = 10;
constexpr double TenD = 10.0;
constexpr float Ten = 10.0f;

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Multiplying past infinity or dividing past zero changes nothing more, and
// not-a-number (infinity over infinity, from a mantissa with more digits than
// a float can hold) stays what it is, so a huge exponent ends as soon as the
// value has settled instead of looping for up to 2^31 steps.
float scaleByTen(float value, int32_t exponent) {
  uint32_t steps = exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
  for (; steps > 0 && !isnan(value); --steps) {
    const float next = exponent > 0 ? value * Ten : value / Ten;
    if (next == value) break;
    value = next;
  }
  return value;
}

}  // namespace

extern "C" {

uint8_t UpCase(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - CaseOffset) : c; }

void IgnoreSpace(const char** pos) {
  while (**pos == Space) ++*pos;
}

int GetNibble(const char** pos) {
  const char c = **pos;
  if (c == '\0') return NotADigit;
  ++*pos;
  const uint8_t u = UpCase(static_cast<uint8_t>(c));
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return NotADigit;
}

uint32_t Hex_In(const char** pos) {
  IgnoreSpace(pos);
  uint32_t value = 0;
  for (int digit = GetNibble(pos); digit != NotADigit; digit = GetNibble(pos)) {
    value = value * HexBase + static_cast<uint32_t>(digit);
  }
  return value;
}

int32_t Long_In(const char** pos) {
  IgnoreSpace(pos);
  const bool negative = **pos == '-';
  if (negative) ++*pos;
  // Unsigned, so that too many digits wrap instead of overflowing.
  uint32_t value = 0;
  while (isDecimal(**pos)) {
    value = value * DecimalBase + static_cast<uint32_t>(**pos - '0');
    ++*pos;
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

float Float_In(const char** pos) {
  IgnoreSpace(pos);
  const bool negative = **pos == '-';
  if (negative || **pos == '+') ++*pos;

  float value = 0.0f;
  float divisor = 1.0f;
  bool fraction = false;
  bool afterPoint = false;  // a point directly after a point ends the number
  for (;;) {
    const char c = **pos;
    if (isDecimal(c)) {
      value = static_cast<float>(static_cast<double>(value) * TenD + (c - '0'));
      if (fraction) divisor *= Ten;
      afterPoint = false;
    } else if (c == '.' && !afterPoint) {
      fraction = true;
      afterPoint = true;
    } else {
      break;
    }
    ++*pos;
  }
  value /= divisor;

  if (**pos == 'E' || **pos == 'e') {
    ++*pos;
    value = scaleByTen(value, Long_In(pos));
  }
  return negative ? -value : value;
}

int match(const char* keyword, const char** pos) {
  IgnoreSpace(pos);
  const char* text = *pos;
  for (; *keyword != '\0'; ++keyword, ++text) {
    if (UpCase(static_cast<uint8_t>(*text)) != static_cast<uint8_t>(*keyword)) return 0;
  }
  *pos = text;
  IgnoreSpace(pos);
  return 1;
}

}  // extern "C"
