// Settings of UART0's fractional divider, derived at compile time from what
// the divider can do: every DIVADDVAL/MULVAL with 1 <= MULVAL <= 15 and
// DIVADDVAL < MULVAL, in lowest terms, sorted by value. V24_Init searches it
// from the top for the largest fraction that does not overshoot.
#include <stddef.h>

#include "serial/Serial.h"

namespace {

constexpr unsigned MaxMulVal = 15;
constexpr unsigned FractionScale = 256;
constexpr unsigned MulValShift = 4;

struct Fraction {
  uint8_t divAddVal;
  uint8_t mulVal;
};

struct FracList {
  Fraction entry[serial::FracEntries];
  unsigned count;
};

constexpr unsigned gcd(unsigned a, unsigned b) {
  while (b != 0) {
    unsigned t = a % b;
    a = b;
    b = t;
  }
  return a;
}

constexpr bool lessThan(Fraction a, Fraction b) {
  return unsigned{a.divAddVal} * b.mulVal < unsigned{b.divAddVal} * a.mulVal;
}

// Zero appears once, as 0/1; every other fraction only in lowest terms.
constexpr FracList distinctFractions() {
  FracList list{};
  for (unsigned mul = 1; mul <= MaxMulVal; ++mul) {
    for (unsigned add = 0; add < mul; ++add) {
      const bool lowestTerms = add == 0 ? mul == 1 : gcd(add, mul) == 1;
      if (!lowestTerms) continue;
      // Insertion keeps the list sorted as it grows.
      const Fraction f{static_cast<uint8_t>(add), static_cast<uint8_t>(mul)};
      unsigned i = list.count++;
      while (i > 0 && lessThan(f, list.entry[i - 1])) {
        list.entry[i] = list.entry[i - 1];
        --i;
      }
      list.entry[i] = f;
    }
  }
  return list;
}

constexpr FracList Fractions = distinctFractions();
static_assert(Fractions.count == serial::FracEntries, "the divider offers 72 distinct fractions");

// No fraction lies exactly halfway between two integers (MULVAL has at most
// three factors of two), so rounding half up is rounding to nearest.
constexpr uint8_t fractionByte(size_t i) {
  const Fraction f = Fractions.entry[i];
  return static_cast<uint8_t>((FractionScale * f.divAddVal + f.mulVal / 2) / f.mulVal);
}

constexpr uint8_t dividerByte(size_t i) {
  const Fraction f = Fractions.entry[i];
  return static_cast<uint8_t>(f.mulVal << MulValShift | f.divAddVal);
}

}  // namespace

// A C array cannot be initialised from a constexpr object, so the rows are
// spelled out by index; the values all come from the list above.
#define FRAC_ROW(i) {fractionByte(i), dividerByte(i)},
#define FRAC_ROWS8(i) \
  FRAC_ROW(i)         \
  FRAC_ROW(i + 1)     \
  FRAC_ROW(i + 2) FRAC_ROW(i + 3) FRAC_ROW(i + 4) FRAC_ROW(i + 5) FRAC_ROW(i + 6) FRAC_ROW(i + 7)

static_assert(serial::FracEntries == 9 * 8, "FracTabelle is spelled out as nine groups of eight rows");

extern "C" const uint8_t FracTabelle[serial::FracEntries][2] = {FRAC_ROWS8(0) FRAC_ROWS8(8) FRAC_ROWS8(
    16) FRAC_ROWS8(24) FRAC_ROWS8(32) FRAC_ROWS8(40) FRAC_ROWS8(48) FRAC_ROWS8(56) FRAC_ROWS8(64)};

#undef FRAC_ROWS8
#undef FRAC_ROW
