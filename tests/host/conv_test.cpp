// Number output: decimal and floating-point text into caller buffers, and the
// printers that go to the serial port.
#include "serial/Conv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "NumberCases.h"
#include "serial_uart_model.h"

// How gtest prints a case (found by its namespace): briefly, not as a byte dump.
namespace dorbo::numbers {
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.value << " in " << c.width << " of " << c.size; }
void PrintTo(const FloatCase& c, std::ostream* os) {
  *os << c.value << " in " << c.width << "." << c.decimals << " of " << c.size;
}
}  // namespace dorbo::numbers

namespace {

using serialtest::UartModel;
using namespace dorbo::numbers;

// A buffer with guard bytes on both sides, so a write outside it shows.
struct Guarded {
  // For n = 8 the vector holds 24 bytes: guards at 0 to 7 and 16 to 23, the buffer at 8 to 15.
  static constexpr int kGuard = 8;
  // Must not be zero: an untouched buffer would otherwise look terminated.
  static constexpr char kFill = '#';
  std::vector<char> bytes;
  int size;
  explicit Guarded(int n) : bytes(n + 2 * kGuard, kFill), size(n) {}
  char* buffer() { return bytes.data() + kGuard; }
  // Reads up to the first zero byte, so the function under test must have written a terminator.
  std::string text() { return std::string(buffer()); }
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      // Checks one byte of each guard per step; for size 8 and i = 0 these are bytes 0 and 16, the
      // latter being the first one past the buffer.
      if (bytes[i] != kFill || bytes[kGuard + size + i] != kFill) return false;
    }
    return true;
  }
  // The search ends after size bytes, so a zero written into the rear guard does not count.
  bool terminatedInside() const { return std::memchr(bytes.data() + kGuard, '\0', size) != nullptr; }
};

class LongToStr : public testing::TestWithParam<LongCase> {};

TEST_P(LongToStr, WritesTheFieldOrItsFailureMarker) {
  const LongCase& c = GetParam();
  Guarded b(c.size);
  // The value comes back unchanged in every row, also where the text is a failure marker; the
  // caller has to look at the text to notice.
  EXPECT_EQ(LONGtoStr(c.value, c.width, b.buffer(), c.size), c.value);
  EXPECT_EQ(b.text(), c.text);
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_TRUE(b.terminatedInside());
}

INSTANTIATE_TEST_SUITE_P(Table, LongToStr, testing::ValuesIn(kLongToStr),
                         [](const testing::TestParamInfo<LongCase>& i) {
                           const LongCase& c = i.param;
                           // Value, width and size all go into the name because gtest refuses
                           // duplicate names within a suite.
                           return dorbo::testing::caseName(std::to_string(c.value) + "_width" +
                                                           std::to_string(c.width) + "_size" +
                                                           std::to_string(c.size));
                         });

class FFtoStrTable : public testing::TestWithParam<FloatCase> {};

TEST_P(FFtoStrTable, FormatsAsTheFixedOrTheExponentForm) {
  const FloatCase& c = GetParam();
  Guarded b(c.size);
  const float back = FFtoStr(c.value, c.width, c.decimals, b.buffer(), c.size);
  // NaN is unequal to itself, so EXPECT_EQ would fail even for the right result.
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(back));
  } else {
    EXPECT_EQ(back, c.value);
  }
  EXPECT_EQ(b.text(), c.text);
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_TRUE(b.terminatedInside());
}

INSTANTIATE_TEST_SUITE_P(Table, FFtoStrTable, testing::ValuesIn(kFFtoStr),
                         [](const testing::TestParamInfo<FloatCase>& i) {
                           const FloatCase& c = i.param;
                           std::ostringstream name;
                           // Nine significant digits tell any two floats apart. With the default
                           // six, 1000000 and 1000001 would both print as 1e+06 and the names
                           // could collide.
                           name << std::setprecision(9) << c.value << "_width" << c.width << "_decimals"
                                << c.decimals << "_size" << c.size;
                           return dorbo::testing::caseName(name.str());
                         });

// The sign and nine digits cannot fit into eight bytes with a terminator. Only the first two
// characters of the marker are fixed here.
TEST(FFtoStr, NegativeOverflowMarkerKeepsTheTerminatorInside) {
  Guarded b(8);
  FFtoStr(-123456789.0f, 1, 0, b.buffer(), 8);
  EXPECT_EQ(b.text().substr(0, 2), "->");
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_TRUE(b.terminatedInside());
}

TEST(FFround, RoundsHalfAwayFromZeroToOneToFiveDecimals) {
  for (const RoundCase& c : kFFRound) {
    // Compared within a few units in the last place, since most decimal fractions have no exact
    // float.
    EXPECT_FLOAT_EQ(FF_round(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
}

// Each printer called with the words the target would pass in registers.
void print(const PrintCase& c) {
  // A std::string, so that the comparisons below look at the characters and not at pointers.
  const std::string name = c.printer;
  const std::vector<uint32_t>& a = c.args;
  if (name == "HexB_Out") return HexB_Out(a[0]);
  if (name == "HexW_Out") return HexW_Out(a[0]);
  if (name == "HexL_Out") return HexL_Out(a[0]);
  // The low word comes first: {0x89ABCDEF, 0x01234567} makes 0x0123456789ABCDEF. The cast has to
  // precede the shift, as shifting a 32-bit value by 32 is undefined.
  if (name == "HexQ_Out") return HexQ_Out(a[0] | static_cast<uint64_t>(a[1]) << 32);
  if (name == "Nibble_Out") return Nibble_Out(a[0]);
  if (name == "Dezi_Out") return Dezi_Out(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]));
  // The first word carries the float's bit pattern: 0x3F800000 is 1.0, whereas a numeric cast
  // would give 1065353216.0.
  if (name == "FF_Out")
    return FF_Out(std::bit_cast<float>(a[0]), static_cast<int32_t>(a[1]), static_cast<int32_t>(a[2]));
  // A misspelt name in the table fails here instead of printing nothing.
  ADD_FAILURE() << "no printer " << name;
}

TEST(Printers, HexAndDecimalGoToTheSerialPortDigitByDigit) {
  for (const PrintCase& c : kPrinters) {
    // A new model per case, so that no output is left over from the printer before.
    UartModel uart;
    print(c);
    EXPECT_EQ(uart.take(), c.text) << c.printer;
  }
}

}  // namespace
