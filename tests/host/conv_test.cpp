// Number output: decimal and floating-point text into caller buffers, and the
// printers that go to the serial port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "serial/Conv.h"
#include "serial_uart_model.h"

namespace {

using serialtest::UartModel;

// A buffer with guard bytes on both sides, so a write outside it shows.
struct Guarded {
  static constexpr int kGuard = 8;
  static constexpr char kFill = '#';
  std::vector<char> bytes;
  int size;
  explicit Guarded(int n) : bytes(n + 2 * kGuard, kFill), size(n) {}
  char* buffer() { return bytes.data() + kGuard; }
  std::string text() { return std::string(buffer()); }
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (bytes[i] != kFill || bytes[kGuard + size + i] != kFill) return false;
    }
    return true;
  }
  bool terminatedInside() const { return std::memchr(bytes.data() + kGuard, '\0', size) != nullptr; }
};

struct LongCase {
  int32_t value, width, size;
  const char* text;
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.value << " in " << c.width << " of " << c.size; }

class LongToStr : public testing::TestWithParam<LongCase> {};

TEST_P(LongToStr, WritesTheFieldOrItsFailureMarker) {
  const LongCase& c = GetParam();
  Guarded b(c.size);
  EXPECT_EQ(LONGtoStr(c.value, c.width, b.buffer(), c.size), c.value);
  EXPECT_EQ(b.text(), c.text);
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_TRUE(b.terminatedInside());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongToStr,
    testing::Values(LongCase{42, 5, 12, "   42"}, LongCase{-42, 5, 12, "  -42"}, LongCase{42, -5, 12, "00042"},
                    LongCase{-42, -5, 12, "-0042"}, LongCase{123, 1, 12, "123"}, LongCase{0, 0, 12, "0"},
                    LongCase{5, 8, 12, "       5"}, LongCase{5, 9, 12, "?"}, LongCase{-7, 0, 4, "-7"},
                    LongCase{7, 0, 4, "7"}, LongCase{10, 0, 4, ">9"}, LongCase{123456789, 1, 12, "123456789"},
                    LongCase{1234567890, 1, 12, ">999999999"}, LongCase{-5, -1, 12, "-5"},
                    LongCase{99, 0, 3, ""}, LongCase{1, 0, 1, ""},
                    // The most negative value has a magnitude only in unsigned arithmetic.
                    LongCase{std::numeric_limits<int32_t>::min(), 0, 13, "-2147483648"},
                    LongCase{std::numeric_limits<int32_t>::min(), 0, 12, ">999999999"},
                    LongCase{std::numeric_limits<int32_t>::max(), -12, 16, "002147483647"},
                    // A width whose magnitude has no int32 counterpart is simply too wide.
                    LongCase{1, std::numeric_limits<int32_t>::min(), 12, "?"}),
    [](const testing::TestParamInfo<LongCase>& i) {
      const LongCase& c = i.param;
      return dorbo::testing::caseName(std::to_string(c.value) + "_width" + std::to_string(c.width) + "_size" +
                                      std::to_string(c.size));
    });

struct FloatCase {
  float value;
  int32_t width, decimals, size;
  const char* text;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
  *os << c.value << " in " << c.width << "." << c.decimals << " of " << c.size;
}

class FFtoStrTable : public testing::TestWithParam<FloatCase> {};

TEST_P(FFtoStrTable, FormatsAsTheFixedOrTheExponentForm) {
  const FloatCase& c = GetParam();
  Guarded b(c.size);
  const float back = FFtoStr(c.value, c.width, c.decimals, b.buffer(), c.size);
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(back));
  } else {
    EXPECT_EQ(back, c.value);
  }
  EXPECT_EQ(b.text(), c.text);
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_TRUE(b.terminatedInside());
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, FFtoStrTable,
    testing::Values(FloatCase{3.14159f, 8, 2, 32, "    3.14"}, FloatCase{-2.5f, 8, 1, 32, "    -2.5"},
                    FloatCase{2.5f, 4, 0, 32, "   3"}, FloatCase{0.999f, 6, 2, 32, "  1.00"},
                    FloatCase{-0.5f, 6, 1, 32, "  -0.5"}, FloatCase{-123.0f, 3, 0, 32, "-123"},
                    FloatCase{2.5e9f, 12, 3, 32, "    2.500000E9"}, FloatCase{1.0e9f, 10, 2, 32, "    1.0000E9"},
                    FloatCase{999999.94f, 8, 0, 32, " 1000000"},
                    // Decimals are limited to width - 2.
                    FloatCase{1.5f, 10, 12, 32, "1.50000000"},
                    // Widths above 15 in the exponent form stop at nine decimals.
                    FloatCase{4.0e9f, 20, 0, 32, "         4.000000000E9"},
                    // The largest finite value needs the scaling loop to end at 38.
                    FloatCase{std::numeric_limits<float>::max(), 8, 0, 32, "    3.40E38"},
                    // Infinities and not-a-number get a readable text in the field.
                    FloatCase{kInf, 6, 2, 32, "   inf"}, FloatCase{-kInf, 6, 2, 32, "  -inf"},
                    FloatCase{std::numeric_limits<float>::quiet_NaN(), 4, 0, 32, " nan"},
                    // Too small a buffer: the fraction digits go, the point stays.
                    FloatCase{1.5f, 4, 1, 6, " 1."}, FloatCase{-3.0f, 1, 0, 3, "-"},
                    // With no decimals left, the fraction rounds the integer part.
                    FloatCase{12.75f, 2, 1, 6, "13"}),
    [](const testing::TestParamInfo<FloatCase>& i) {
      const FloatCase& c = i.param;
      std::ostringstream name;
      name << std::setprecision(9) << c.value << "_width" << c.width << "_decimals" << c.decimals << "_size" << c.size;
      return dorbo::testing::caseName(name.str());
    });

TEST(FFtoStr, NegativeOverflowMarkerKeepsTheTerminatorInside) {
  Guarded b(8);
  FFtoStr(-123456789.0f, 1, 0, b.buffer(), 8);
  EXPECT_EQ(b.text().substr(0, 2), "->");
  EXPECT_TRUE(b.guardsIntact());
  EXPECT_TRUE(b.terminatedInside());
}

TEST(FFround, RoundsHalfAwayFromZeroToOneToFiveDecimals) {
  struct Case {
    float value;
    int32_t decimals;
    float expected;
  };
  for (const Case& c : std::vector<Case>{{2.345f, 2, 2.35f},
                                         {-2.345f, 2, -2.35f},
                                         {1.26f, 0, 1.3f},
                                         {1.234567f, 9, 1.23457f},
                                         {0.0f, 3, 0.0f},
                                         {-0.04f, 1, -0.0f}}) {
    EXPECT_FLOAT_EQ(FF_round(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
}

TEST(Printers, HexAndDecimalGoToTheSerialPortDigitByDigit) {
  struct Case {
    void (*print)();
    const char* text;
  };
  const std::vector<Case> cases = {
      {[] { HexB_Out(0x0A); }, "0A"},
      {[] { HexW_Out(0xBEEF); }, "BEEF"},
      {[] { HexL_Out(0x80000040); }, "80000040"},
      {[] { HexQ_Out(0x0123456789ABCDEFull); }, "0123456789ABCDEF"},
      {[] { Nibble_Out(0x1C); }, "C"},
      {[] { HexB_Out(0x1FF); }, "FF"},
      {[] { Dezi_Out(0, 3); }, "  0"},
      {[] { Dezi_Out(-5, 3); }, "-  5"},
      {[] { Dezi_Out(-5, -3); }, "-005"},
      {[] { Dezi_Out(42, 5); }, "   42"},
      {[] { Dezi_Out(7, 0); }, "7"},
      {[] { Dezi_Out(std::numeric_limits<int32_t>::min(), 0); }, "-2147483648"},
      {[] { Dezi_Out(std::numeric_limits<int32_t>::max(), -12); }, "002147483647"},
      {[] { FF_Out(-2.5f, 8, 1); }, "    -2.5"},
  };
  for (const Case& c : cases) {
    UartModel uart;
    c.print();
    EXPECT_EQ(uart.take(), c.text);
  }
}

}  // namespace
