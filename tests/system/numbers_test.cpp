// The number module's cases once more, on the target CPU of the real image,
// called through the emulator as a debugger would call them: char is
// unsigned there and floating point is done in software, so what differs
// from the host shows here.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Firmware.h"
#include "NumberCases.h"
#include "board/Board.h"

namespace dorbo::numbers {
namespace {

using testing::sym;

constexpr sim::Time kMs = sim::kPsPerMs;
// The main menu opens once the tick count reaches 3000 ms, so 3500 ms leaves half a second for it
// to be drawn before the first call.
constexpr sim::Time kBootToMainMenu = 3500 * kMs;
constexpr sim::Time kCallLimit = 1000 * kMs;
constexpr sim::Time kSerialLimit = 200 * kMs;  // a few characters at 9600 baud

// Application RAM, which nothing uses while no application runs.
constexpr uint32_t kPosition = 0x40001000;  // a text position: the address of a char pointer
// The text starts at 0x40001010 and has 128 bytes up to the keyword, terminating NUL included; a
// longer case would run into the keyword.
constexpr uint32_t kText = kPosition + 0x10;
constexpr uint32_t kKeyword = kText + 0x80;
constexpr uint32_t kGuard = 8;
// Works out to 0x40001118: the added guard size keeps the front guard, 0x40001110 to 0x40001117,
// clear of the keyword's area.
constexpr uint32_t kBuffer = kKeyword + 0x80 + kGuard;
constexpr uint8_t kFill = '#';

// Googletest builds a new fixture for each test, so each starts on a freshly booted board. The
// cases inside one test share that board, and each must set up the RAM it relies on again.
class OnTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    board_->runFor(kBootToMainMenu);
    // Drops what start-up sent, so that the printer test compares only its own characters.
    board_->takeSerialOutput();
  }

  uint64_t call(const char* function, const std::vector<uint32_t>& args) {
    const auto result = board_->call(sym(*board_, function), args, kCallLimit);
    EXPECT_TRUE(result) << function << " did not return";
    return result.value_or(0);
  }
  void putString(uint32_t at, const std::string& s) {
    std::vector<uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    board_->loadBytes(at, bytes);
  }
  std::string stringAt(uint32_t at) {
    std::string s;
    // Stops only at a zero byte and has no length limit, so a terminator must exist at or after
    // the address.
    for (uint8_t c; (c = board_->read8(at)) != 0; ++at) s.push_back(static_cast<char>(c));
    return s;
  }

  // A buffer of `size` bytes with guard bytes on both sides.
  void fillBuffer(int32_t size) {
    // Refilling also wipes the terminator of the case before. A size of 10 fills 26 bytes, from
    // kBuffer - 8 to kBuffer + 17.
    board_->loadBytes(kBuffer - kGuard, std::vector<uint8_t>(size + 2 * kGuard, kFill));
  }
  ::testing::AssertionResult bufferKept(int32_t size) {
    bool terminated = false;
    // The fill is not zero, so a zero found here was written by the function under test. With size
    // 0 nothing is scanned and the check fails.
    for (uint32_t i = 0; i < static_cast<uint32_t>(size); ++i) terminated |= board_->read8(kBuffer + i) == 0;
    if (!terminated) return ::testing::AssertionFailure() << "no NUL inside the buffer";
    for (uint32_t i = 0; i < kGuard; ++i) {
      if (board_->read8(kBuffer - kGuard + i) != kFill || board_->read8(kBuffer + size + i) != kFill)
        return ::testing::AssertionFailure() << "a guard byte was written";
    }
    return ::testing::AssertionSuccess();
  }

  // A reader on `text`: its result, and the position's index afterwards.
  uint32_t read(const char* reader, const std::string& text, size_t* rest) {
    putString(kText, text);
    // The reader gets the address of this pointer and moves the pointer itself, so it is set back
    // to the start of the text for each case. If it ends at 0x40001013, the rest is 3.
    board_->write32(kPosition, kText);
    const auto value = static_cast<uint32_t>(call(reader, {kPosition}));
    *rest = board_->read32(kPosition) - kText;
    return value;
  }

  template <typename T>
  void expectReader(const char* reader, const std::vector<ReadCase<T>>& cases) {
    for (const ReadCase<T>& c : cases) {
      size_t rest = 0;
      const uint32_t value = read(reader, c.text, &rest);
      // A float result arrives as its bit pattern in an integer, so it is reinterpreted, not
      // converted: 0x3F800000 is 1.0.
      if constexpr (std::is_same_v<T, float>) {
        EXPECT_FLOAT_EQ(std::bit_cast<float>(value), c.value) << reader << "('" << c.text << "')";
      } else {
        EXPECT_EQ(static_cast<T>(value), c.value) << reader << "('" << c.text << "')";
      }
      EXPECT_EQ(rest, c.rest) << reader << "('" << c.text << "')";
    }
  }

  std::unique_ptr<sim::Board> board_ = testing::bootBoard();
};

TEST_F(OnTarget, LongToStrWritesTheFieldOrItsFailureMarker) {
  for (const LongCase& c : kLongToStr) {
    SCOPED_TRACE(c.text);
    fillBuffer(c.size);
    EXPECT_EQ(call("LONGtoStr", {word(c.value), word(c.width), kBuffer, word(c.size)}) & 0xFFFFFFFF,
              word(c.value));
    EXPECT_EQ(stringAt(kBuffer), c.text);
    EXPECT_TRUE(bufferKept(c.size));
  }
}

TEST_F(OnTarget, FFtoStrFormatsAsTheFixedOrTheExponentForm) {
  for (const FloatCase& c : kFFtoStr) {
    SCOPED_TRACE(c.text);
    fillBuffer(c.size);
    const auto back = static_cast<uint32_t>(
        call("FFtoStr", {bits(c.value), word(c.width), word(c.decimals), kBuffer, word(c.size)}));
    // Comparing bits instead of floats is exact and would tell -0 from 0.
    EXPECT_EQ(back, bits(c.value)) << "the value comes back unchanged";
    EXPECT_EQ(stringAt(kBuffer), c.text);
    EXPECT_TRUE(bufferKept(c.size));
  }
}

TEST_F(OnTarget, FFroundRoundsHalfAwayFromZero) {
  for (const RoundCase& c : kFFRound) {
    const float got =
        std::bit_cast<float>(static_cast<uint32_t>(call("FF_round", {bits(c.value), word(c.decimals)})));
    EXPECT_FLOAT_EQ(got, c.expected) << c.value << " to " << c.decimals;
  }
}

TEST_F(OnTarget, PrintersGoToTheSerialPort) {
  for (const PrintCase& c : kPrinters) {
    // Counted before the call, because characters may already go out while the function runs.
    const size_t until = board_->serialOutput().size() + std::strlen(c.text);
    call(c.printer, c.args);
    // Characters may still be on their way when the printer returns. If too few come, the time
    // limit ends the wait and the comparison fails.
    board_->runUntil([&] { return board_->serialOutput().size() >= until; }, kSerialLimit);
    EXPECT_EQ(board_->takeSerialOutput(), c.text) << c.printer;
  }
}

TEST_F(OnTarget, ReadersGiveTheValueAndWhereThePositionEnds) {
  expectReader("GetNibble", kGetNibble);
  expectReader("Hex_In", kHexIn);
  expectReader("Long_In", kLongIn);
  expectReader("Float_In", kFloatIn);
}

TEST_F(OnTarget, MatchIsAnUpperCasePrefixTestThatSkipsSpaces) {
  for (const MatchCase& c : kMatch) {
    putString(kText, c.text);
    putString(kKeyword, c.keyword);
    board_->write32(kPosition, kText);
    EXPECT_EQ(call("match", {kKeyword, kPosition}) & 0xFFFFFFFF, word(c.result))
        << c.keyword << " on '" << c.text << "'";
    EXPECT_EQ(board_->read32(kPosition) - kText, c.rest) << c.keyword << " on '" << c.text << "'";
  }
}

TEST_F(OnTarget, UpCaseTouchesOnlyTheLowerCaseLetters) {
  // Covers each byte value, including those from 128 up, where the signedness of char matters.
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t expected = c >= 'a' && c <= 'z' ? c - 32 : c;
    EXPECT_EQ(call("UpCase", {c}) & 0xFF, expected) << c;
  }
}

}  // namespace
}  // namespace dorbo::numbers
