/*
 * Drives the display controller model byte by byte over its command and data addresses and checks
 * the resulting registers, memory and picture. Commands set the page and column; data bytes then
 * come in pairs, plane 1 before plane 2, and each finished pair moves on one column. The picture
 * is worked out from memory, grey registers, scan directions and the on/off state, so several
 * tests change one of these and look at the same memory again. The trace collects what the model
 * does not implement, which the start-up sequence must leave empty.
 */
#include "board/LcdController.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/Clock.h"
#include "core/Trace.h"

namespace dorbo::sim {
namespace {

using LC = LcdController;

// The firmware's controller start-up bytes, all to the command register.
const std::vector<uint8_t> kInitBytes = {0x56, 0xAB, 0x66, 0x2F, 0x27, 0x81, 0x30, 0x93, 0x88,
                                         0x00, 0x89, 0x00, 0x8A, 0x55, 0x8B, 0x55, 0x8C, 0xAA,
                                         0x8D, 0xAA, 0x8E, 0xFF, 0x8F, 0xFF, 0xC8, 0xA0, 0xAF};

class LcdControllerTest : public ::testing::Test {
 protected:
  // Sends each byte as its own one-byte write, so a command's operand is simply the next byte at
  // the same address.
  void cmd(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) lcd.write(LC::kCommand, b, 1);
  }
  void data(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) lcd.write(LC::kData, b, 1);
  }
  void init() {
    for (uint8_t b : kInitBytes) lcd.write(LC::kCommand, b, 1);
  }
  // One page as the frame transfer sends it: address, then plane bytes per column.
  void sendPage(unsigned page, uint8_t (*plane1)(unsigned x), uint8_t (*plane2)(unsigned x)) {
    // The column goes in two halves, 0x10 plus the high four bits and then the low four, so 0x10,
    // 0x00 is column 0. Later columns need no address, as it advances by itself.
    cmd({LC::kPageAddress, static_cast<uint8_t>(page), 0x10, 0x00});
    for (unsigned x = 0; x < LC::kColumns; ++x) data({plane1(x), plane2(x)});
  }

  Clock clock;
  Trace trace{clock};
  LcdController lcd{trace};
};

TEST_F(LcdControllerTest, StartUpSequenceSetsGreysOrientationAndDisplayOn) {
  init();
  EXPECT_TRUE(lcd.displayOn());
  EXPECT_FALSE(lcd.rowsReversed());
  EXPECT_FALSE(lcd.columnsReversed());
  EXPECT_EQ(lcd.contrast(), 0x30);
  // The pairs 0x88, 0x00 up to 0x8F, 0xFF in the start-up bytes fill registers 0 to 7; 0x55 is 85
  // and 0xAA is 170.
  const uint8_t greys[] = {0, 0, 85, 85, 170, 170, 255, 255};
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(lcd.greyRegister(i), greys[i]) << i;
  EXPECT_EQ(lcd.commandBytes(), kInitBytes.size());
  EXPECT_EQ(lcd.commandLog(), kInitBytes);
  EXPECT_EQ(lcd.dataBytes(), 0u);
  // The streamed text is evaluated only on failure, when the set has an element, so begin() is not
  // dereferenced on an empty set.
  EXPECT_TRUE(trace.unimplementedSeen().empty()) << *trace.unimplementedSeen().begin();
}

TEST_F(LcdControllerTest, TwoPlaneBytesPerColumnGiveTheFourGreys) {
  init();
  // Column x of page 2: rows 16..23; plane 1 in bits 0-1 and 4, plane 2 in bits 1-2 and 4.
  sendPage(
      2, [](unsigned) -> uint8_t { return 0x13; }, [](unsigned) -> uint8_t { return 0x16; });
  const LcdImage img = lcd.image(false);
  // Plane 1 counts 2 and plane 2 counts 1. Bit 0 is set only in 0x13 and gives 2, bit 2 only in
  // 0x16 and gives 1, and bits 1 and 4 are in both and give 3.
  const uint8_t expected[8] = {2, 3, 1, 0, 3, 0, 0, 0};  // dark, black, light, white, black, ...
  for (unsigned bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(img.level(0, 16 + bit), expected[bit]) << "row " << 16 + bit;
    EXPECT_EQ(img.level(127, 16 + bit), expected[bit]);
  }
  // Rows 15 and 24 border page 2 and must stay white, which catches a page offset that is off by
  // one.
  EXPECT_EQ(img.level(0, 15), 0);
  EXPECT_EQ(img.level(0, 24), 0);
  EXPECT_EQ(lcd.dataBytes(), 256u);
  EXPECT_EQ(lcd.ram(0, 2, 5), 0x13);
  EXPECT_EQ(lcd.ram(1, 2, 5), 0x16);
}

TEST_F(LcdControllerTest, OrientationFollowsTheScanDirections) {
  struct Case {
    uint8_t rows, columns;
    unsigned x, y;  // where RAM pixel (3, 5) shows
  } const cases[] = {{LC::kRowsNormal, LC::kColumnsNormal, 3, 5},
                     {LC::kRowsReversed, LC::kColumnsReversed, 124, 154},  // turned by half a turn
                     {LC::kRowsReversed, LC::kColumnsNormal, 3, 154},
                     {LC::kRowsNormal, LC::kColumnsReversed, 124, 5}};
  init();
  // Page 0, column 3; the 0x20 sent to both planes is bit 5, which makes row 5.
  cmd({LC::kPageAddress, 0, 0x10, 0x03});
  data({0x20, 0x20});  // row 5 black
  for (const auto& c : cases) {
    // Only the directions change between cases; the pixel is sent once. Reversed, it shows at 127
    // - 3 = 124 and 159 - 5 = 154.
    cmd({c.rows, c.columns});
    const LcdImage img = lcd.image(true);
    EXPECT_EQ(img.level(c.x, c.y), 3) << int(c.rows) << "/" << int(c.columns);
    // Counting the whole panel proves that the pixel moved and left no copy behind.
    unsigned black = 0;
    for (unsigned y = 0; y < LcdImage::kHeight; ++y)
      for (unsigned x = 0; x < LcdImage::kWidth; ++x) black += img.level(x, y) == 3;
    EXPECT_EQ(black, 1u);
  }
}

TEST_F(LcdControllerTest, AddressingWrapsAtTheEndsOfColumnsAndPages) {
  init();
  // 0x17 and 0x0F give 7 * 16 + 15 = 127. The first pair fills the very last column, so the second
  // has to wrap both column and page.
  cmd({LC::kPageAddress, 19, 0x17, 0x0F});  // column 127 of the last page
  data({0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(lcd.ram(0, 19, 127), 0x01);
  EXPECT_EQ(lcd.ram(1, 19, 127), 0x02);
  EXPECT_EQ(lcd.ram(0, 0, 0), 0x03) << "on to column 0 of page 0";
  EXPECT_EQ(lcd.ram(1, 0, 0), 0x04);
  EXPECT_EQ(lcd.page(), 0u);
  EXPECT_EQ(lcd.column(), 1u);

  cmd({LC::kPageAddress, 4, 0x1F, 0x0F});  // column address 255 counts as 127
  EXPECT_EQ(lcd.column(), 127u);
  data({0x11, 0x12, 0x13, 0x14});
  EXPECT_EQ(lcd.ram(0, 4, 127), 0x11);
  EXPECT_EQ(lcd.ram(0, 5, 0), 0x13);

  cmd({LC::kPageAddress, 25, 0x10, 0x00});  // no such page: the data goes nowhere
  data({0xFF, 0xFF});
  // 0xFF was not sent earlier in this test, so finding it in column 0 would mean the data for page
  // 25 landed on a real page.
  for (unsigned p = 0; p < LC::kPages; ++p) EXPECT_NE(lcd.ram(0, p, 0), 0xFF) << p;
}

TEST_F(LcdControllerTest, AnAddressCommandStartsANewPair) {
  init();
  cmd({LC::kPageAddress, 1, 0x10, 0x00});
  data({0xAA});
  // Leaves the pair half done. If the plane choice carried over, 0x55 would go to plane 2 and 0x66
  // to the next column.
  cmd({0x10, 0x00});
  data({0x55, 0x66});
  EXPECT_EQ(lcd.ram(0, 1, 0), 0x55);
  EXPECT_EQ(lcd.ram(1, 1, 0), 0x66);
}

TEST_F(LcdControllerTest, NothingShowsBeforeTheGreysAreSetOrWithTheDisplayOff) {
  cmd({LC::kDisplayOn, LC::kPageAddress, 0, 0x10, 0x00});
  data({0xFF, 0xFF});
  EXPECT_EQ(lcd.image(false).level(0, 0), 0) << "all grey registers 0: white";
  // Sends no data, so the black pixel that appears comes from the bytes stored before the greys
  // were set.
  init();
  EXPECT_EQ(lcd.image(false).level(0, 0), 3);
  cmd({LC::kDisplayOff});
  EXPECT_EQ(lcd.image(false), LcdImage{});
  EXPECT_EQ(lcd.ram(0, 0, 0), 0xFF) << "the controller keeps its memory";
}

TEST_F(LcdControllerTest, UnknownCommandsReadsAndOtherAddressesAreReported) {
  cmd({0xE2});
  lcd.read(LC::kCommand, 1);
  // The low byte goes to the command register and turns the display on; the high byte goes to
  // offset 1, which is reported.
  lcd.write(LC::kCommand, 0xAFAF, 2);  // reaches offsets 0 and 1 on the 8-bit bus
  const auto& seen = trace.unimplementedSeen();
  EXPECT_TRUE(seen.contains("unimplemented write of LCD command+0x0E2"));
  EXPECT_TRUE(seen.contains("unimplemented read of LCD+0x000"));
  EXPECT_TRUE(seen.contains("unimplemented write of LCD+0x001"));
  EXPECT_TRUE(lcd.displayOn());
}

TEST_F(LcdControllerTest, CountersAndLogs) {
  init();
  for (unsigned p = 0; p < LC::kPages; ++p)
    sendPage(
        p, [](unsigned x) { return uint8_t(x); }, [](unsigned) { return uint8_t(0); });
  // 27 start-up bytes plus four address bytes for each of 20 pages make 107.
  EXPECT_EQ(lcd.commandBytes(), kInitBytes.size() + 4 * LC::kPages);
  EXPECT_EQ(lcd.dataBytes(), 2 * 128u * LC::kPages);
  ASSERT_EQ(lcd.dataLog().size(), lcd.dataBytes());
  // Two bytes per column put plane 1 of column 7 at index 14, and that byte is the column number.
  EXPECT_EQ(lcd.dataLog()[2 * 7], 7);
  lcd.clearLog();
  EXPECT_TRUE(lcd.commandLog().empty());
  EXPECT_EQ(lcd.commandBytes(), kInitBytes.size() + 4 * LC::kPages) << "counters survive clearing the logs";
  lcd.reset();
  EXPECT_EQ(lcd.commandBytes(), 0u);
  EXPECT_FALSE(lcd.displayOn());
}

}  // namespace
}  // namespace dorbo::sim
