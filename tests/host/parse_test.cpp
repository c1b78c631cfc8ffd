// Readers of numbers and keywords: the value and where each leaves the text
// position.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "NumberCases.h"
#include "serial/Conv.h"

namespace {

using namespace dorbo::numbers;

template <typename T, typename Reader>
void checkReader(const char* name, Reader read, const std::vector<ReadCase<T>>& cases) {
  for (const auto& c : cases) {
    const char* pos = c.text.c_str();
    const T value = read(&pos);
    EXPECT_EQ(value, c.value) << name << "('" << c.text << "')";
    EXPECT_EQ(static_cast<size_t>(pos - c.text.c_str()), c.rest) << name << "('" << c.text << "')";
  }
}

TEST(Readers, GetNibbleConsumesEveryCharacterButTheTerminator) {
  checkReader<int>("GetNibble", GetNibble, kGetNibble);
}

TEST(Readers, HexInKeepsTheLastEightDigitsAndConsumesItsEnd) {
  checkReader<uint32_t>("Hex_In", Hex_In, kHexIn);
}

TEST(Readers, LongInTakesAMinusButNoPlus) { checkReader<int32_t>("Long_In", Long_In, kLongIn); }

TEST(Readers, FloatInReadsMantissaAndExponent) {
  for (const auto& c : kFloatIn) {
    const char* pos = c.text.c_str();
    EXPECT_FLOAT_EQ(Float_In(&pos), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(pos - c.text.c_str()), c.rest) << c.text;
  }
  // "2E-1" is one division by ten in single precision, exactly.
  const char* pos = "2E-1";
  EXPECT_EQ(Float_In(&pos), 2.0f / 10.0f);
}

TEST(Readers, FloatInSignAndHugeExponentsEnd) {
  const char* pos = "-0";
  const float negativeZero = Float_In(&pos);
  EXPECT_EQ(negativeZero, 0.0f);
  EXPECT_TRUE(std::signbit(negativeZero));
  // Exponents of two thousand million steps settle at infinity or zero at once.
  pos = "1e2000000000";
  EXPECT_TRUE(std::isinf(Float_In(&pos)));
  pos = "1e-2000000000";
  EXPECT_EQ(Float_In(&pos), 0.0f);
  // Digits enough to make both the value and the divisor infinite give
  // not-a-number, which no step changes: the exponent's steps end at once too.
  const std::string nan = "." + std::string(45, '9') + "e2000000000";
  pos = nan.c_str();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::isnan(Float_In(&pos)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(*pos, '\0');
}

TEST(Readers, MatchIsAnUpperCasePrefixTestThatSkipsSpaces) {
  for (const MatchCase& c : kMatch) {
    const char* pos = c.text.c_str();
    EXPECT_EQ(match(c.keyword, &pos), c.result) << c.keyword << " on '" << c.text << "'";
    EXPECT_EQ(static_cast<size_t>(pos - c.text.c_str()), c.rest) << c.keyword << " on '" << c.text << "'";
  }
}

TEST(Readers, UpCaseTouchesOnlyTheLowerCaseLetters) {
  for (int c = 0; c < 256; ++c) {
    const int expected = c >= 'a' && c <= 'z' ? c - 32 : c;
    EXPECT_EQ(UpCase(static_cast<uint8_t>(c)), expected) << c;
  }
}

TEST(Readers, IgnoreSpaceSkipsOnlyTheSpaceCharacter) {
  const std::string text = "  \tx";
  const char* pos = text.c_str();
  IgnoreSpace(&pos);
  EXPECT_EQ(pos - text.c_str(), 2);
}

}  // namespace
