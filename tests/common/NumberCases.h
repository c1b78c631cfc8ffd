// The cases of the number module (output, conversion and the text readers),
// shared by the host tests and by the run of the same cases on the target
// CPU, where char is unsigned and floating point is done in software.
#pragma once
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace dorbo::numbers {

struct LongCase {
  int32_t value, width, size;
  const char* text;
};

inline const std::vector<LongCase> kLongToStr = {
    {42, 5, 12, "   42"},
    {-42, 5, 12, "  -42"},
    {42, -5, 12, "00042"},
    {-42, -5, 12, "-0042"},
    {123, 1, 12, "123"},
    {0, 0, 12, "0"},
    {5, 8, 12, "       5"},
    {5, 9, 12, "?"},
    {-7, 0, 4, "-7"},
    {7, 0, 4, "7"},
    {10, 0, 4, ">9"},
    {123456789, 1, 12, "123456789"},
    {1234567890, 1, 12, ">999999999"},
    {-5, -1, 12, "-5"},
    {99, 0, 3, ""},
    {1, 0, 1, ""},
    // The most negative value has a magnitude only in unsigned arithmetic.
    {std::numeric_limits<int32_t>::min(), 0, 13, "-2147483648"},
    {std::numeric_limits<int32_t>::min(), 0, 12, ">999999999"},
    {std::numeric_limits<int32_t>::max(), -12, 16, "002147483647"},
    // A width whose magnitude has no int32 counterpart is simply too wide.
    {1, std::numeric_limits<int32_t>::min(), 12, "?"},
};

struct FloatCase {
  float value;
  int32_t width, decimals, size;
  const char* text;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

inline const std::vector<FloatCase> kFFtoStr = {
    {3.14159f, 8, 2, 32, "    3.14"},
    {-2.5f, 8, 1, 32, "    -2.5"},
    {2.5f, 4, 0, 32, "   3"},
    {0.999f, 6, 2, 32, "  1.00"},
    {-0.5f, 6, 1, 32, "  -0.5"},
    {-123.0f, 3, 0, 32, "-123"},
    {2.5e9f, 12, 3, 32, "    2.500000E9"},
    {1.0e9f, 10, 2, 32, "    1.0000E9"},
    {999999.94f, 8, 0, 32, " 1000000"},
    // Decimals are limited to width - 2.
    {1.5f, 10, 12, 32, "1.50000000"},
    // Widths above 15 in the exponent form stop at nine decimals.
    {4.0e9f, 20, 0, 32, "         4.000000000E9"},
    // The largest finite value needs the scaling loop to end at 38.
    {std::numeric_limits<float>::max(), 8, 0, 32, "    3.40E38"},
    // Infinities and not-a-number get a readable text in the field.
    {kInf, 6, 2, 32, "   inf"},
    {-kInf, 6, 2, 32, "  -inf"},
    {std::numeric_limits<float>::quiet_NaN(), 4, 0, 32, " nan"},
    // Too small a buffer: the fraction digits go, the point stays.
    {1.5f, 4, 1, 6, " 1."},
    {-3.0f, 1, 0, 3, "-"},
    // With no decimals left, the fraction rounds the integer part.
    {12.75f, 2, 1, 6, "13"},
};

struct RoundCase {
  float value;
  int32_t decimals;
  float expected;
};

inline const std::vector<RoundCase> kFFRound = {
    {2.345f, 2, 2.35f},       {-2.345f, 2, -2.35f}, {1.26f, 0, 1.3f},
    {1.234567f, 9, 1.23457f}, {0.0f, 3, 0.0f},      {-0.04f, 1, -0.0f},
};

// A printer and its arguments as the target passes them in registers: a
// float as its bits, a 64-bit value as low word then high word.
struct PrintCase {
  const char* printer;
  std::vector<uint32_t> args;
  const char* text;
};

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline uint32_t word(int32_t v) { return static_cast<uint32_t>(v); }

inline const std::vector<PrintCase> kPrinters = {
    {"HexB_Out", {0x0A}, "0A"},
    {"HexW_Out", {0xBEEF}, "BEEF"},
    {"HexL_Out", {0x80000040}, "80000040"},
    {"HexQ_Out", {0x89ABCDEF, 0x01234567}, "0123456789ABCDEF"},
    {"Nibble_Out", {0x1C}, "C"},
    {"HexB_Out", {0x1FF}, "FF"},
    {"Dezi_Out", {0, 3}, "  0"},
    {"Dezi_Out", {word(-5), 3}, "-  5"},
    {"Dezi_Out", {word(-5), word(-3)}, "-005"},
    {"Dezi_Out", {42, 5}, "   42"},
    {"Dezi_Out", {7, 0}, "7"},
    {"Dezi_Out", {word(std::numeric_limits<int32_t>::min()), 0}, "-2147483648"},
    {"Dezi_Out", {word(std::numeric_limits<int32_t>::max()), word(-12)}, "002147483647"},
    {"FF_Out", {bits(-2.5f), 8, 1}, "    -2.5"},
};

// A reader on a text: its value and the index the position ends on.
template <typename T>
struct ReadCase {
  std::string text;
  T value;
  size_t rest;
};

inline const std::vector<ReadCase<int>> kGetNibble = {{"f", 15, 1}, {"F", 15, 1}, {"0", 0, 1}, {"9", 9, 1},
                                                      {"g", -1, 1}, {"", -1, 0},  {" ", -1, 1}};

inline const std::vector<ReadCase<uint32_t>> kHexIn = {{"  1aF", 0x1AF, 5},   {"12345678AB", 0x345678AB, 10},
                                                       {"xyz", 0, 1},         {"", 0, 0},
                                                       {"100 200", 0x100, 4}, {"ffffffff", 0xFFFFFFFF, 8}};

inline const std::vector<ReadCase<int32_t>> kLongIn = {
    {" -42,", -42, 4},
    {"17", 17, 2},
    {"A5", 0, 0},
    {"+5", 0, 0},
    {"-x", 0, 1},
    {"", 0, 0},
    {"  ", 0, 2},
    {"-", 0, 1},
    {"4294967297", 1, 10},  // wraps in 32 bits
    {"-2147483648", std::numeric_limits<int32_t>::min(), 11},
};

inline const std::vector<ReadCase<float>> kFloatIn = {
    {"3.25", 3.25f, 4}, {"-1.5e2", -150.0f, 6}, {"2E-1", 0.2f, 4}, {"1E 3", 1000.0f, 4}, {"7e", 7.0f, 2},
    {"+.5", 0.5f, 3},   {"1.2.3", 1.23f, 5},    {"1..5", 1.0f, 2}, {"abc", 0.0f, 0},     {"  42x", 42.0f, 4},
};

struct MatchCase {
  const char* keyword;
  std::string text;
  int result;
  size_t rest;
};

inline const std::vector<MatchCase> kMatch = {{"PORTS", "  ports  x", 1, 9},
                                              {"PORTS", "PORT", 0, 0},
                                              {"PORTS", "PORTSX", 1, 5},
                                              {"D", "DM", 1, 1},
                                              {"D", "  x", 0, 2},
                                              {"D", "", 0, 0},
                                              {"E", "e", 1, 1}};

}  // namespace dorbo::numbers
