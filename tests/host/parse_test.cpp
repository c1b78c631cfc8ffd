// Readers of numbers and keywords: the value and where each leaves the text
// position.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/Conv.h"

namespace {

template <typename T>
struct ReadCase {
  std::string text;
  T value;
  size_t rest;  // index of the position afterwards
};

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
  checkReader<int>("GetNibble", GetNibble,
                   {{"f", 15, 1}, {"F", 15, 1}, {"0", 0, 1}, {"9", 9, 1}, {"g", -1, 1}, {"", -1, 0}, {" ", -1, 1}});
}

TEST(Readers, HexInKeepsTheLastEightDigitsAndConsumesItsEnd) {
  checkReader<uint32_t>("Hex_In", Hex_In,
                        {{"  1aF", 0x1AF, 5},
                         {"12345678AB", 0x345678AB, 10},
                         {"xyz", 0, 1},
                         {"", 0, 0},
                         {"100 200", 0x100, 4},
                         {"ffffffff", 0xFFFFFFFF, 8}});
}

TEST(Readers, LongInTakesAMinusButNoPlus) {
  checkReader<int32_t>("Long_In", Long_In,
                       {{" -42,", -42, 4},
                        {"17", 17, 2},
                        {"A5", 0, 0},
                        {"+5", 0, 0},
                        {"-x", 0, 1},
                        {"", 0, 0},
                        {"  ", 0, 2},
                        {"-", 0, 1},
                        {"4294967297", 1, 10},  // wraps in 32 bits
                        {"-2147483648", INT32_MIN, 11}});
}

TEST(Readers, FloatInReadsMantissaAndExponent) {
  const std::vector<ReadCase<float>> cases = {
      {"3.25", 3.25f, 4},  {"-1.5e2", -150.0f, 6}, {"2E-1", 0.2f, 4}, {"1E 3", 1000.0f, 4},
      {"7e", 7.0f, 2},     {"+.5", 0.5f, 3},       {"1.2.3", 1.23f, 5}, {"1..5", 1.0f, 2},
      {"abc", 0.0f, 0},    {"  42x", 42.0f, 4},
  };
  for (const auto& c : cases) {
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
  struct Case {
    const char* keyword;
    std::string text;
    int result;
    size_t rest;
  };
  for (const Case& c : std::vector<Case>{{"PORTS", "  ports  x", 1, 9},
                                         {"PORTS", "PORT", 0, 0},
                                         {"PORTS", "PORTSX", 1, 5},
                                         {"D", "DM", 1, 1},
                                         {"D", "  x", 0, 2},
                                         {"D", "", 0, 0},
                                         {"E", "e", 1, 1}}) {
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
