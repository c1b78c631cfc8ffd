// Byte streams to the LCD controller, the screen fill, orientation and backlight.
#include <gtest/gtest.h>

#include <vector>

#include "chip/lpc2220.h"
#include "gdi/gdi.h"
#include "gdi_testing.h"

namespace {

using namespace gditest;

struct Byte {
  bool data;  // LCD_DATA, else LCD_CMD
  uint8_t value;
  bool operator==(const Byte&) const = default;
};

// Every access the firmware made to the controller's bank, in order; a read
// or any access that is not a byte write to one of the two registers fails.
std::vector<Byte> controllerStream() {
  std::vector<Byte> out;
  for (const auto& a : fake::chip().log()) {
    if ((a.addr & 0xFF000000u) != lpc::CS_Area1) continue;
    EXPECT_TRUE(a.write) << "controller read at " << std::hex << a.addr;
    EXPECT_EQ(a.size, 1u);
    EXPECT_TRUE(a.addr == lpc::LCD_CMD || a.addr == lpc::LCD_DATA) << std::hex << a.addr;
    out.push_back({a.addr == lpc::LCD_DATA, uint8_t(a.value)});
  }
  return out;
}

std::vector<Byte> cmd(std::initializer_list<uint8_t> bytes) {
  std::vector<Byte> out;
  for (auto b : bytes) out.push_back({false, b});
  return out;
}

// What sending page p of the current planes looks like.
std::vector<Byte> pageStream(unsigned p) {
  auto out = cmd({0xB0, uint8_t(p), 0x10, 0x00});
  for (unsigned x = 0; x < 128; ++x) {
    out.push_back({true, PixLane1[p * 128 + x]});
    out.push_back({true, PixLane2[p * 128 + x]});
  }
  return out;
}

void append(std::vector<Byte>& a, const std::vector<Byte>& b) { a.insert(a.end(), b.begin(), b.end()); }

class Lcd : public ::testing::Test {
 protected:
  void SetUp() override { clearAll(); }
  // Planes where every byte of both differs from its neighbours and from the other plane.
  static void distinctPlanes() {
    for (unsigned i = 0; i < gdi::LaneBytes; ++i) {
      PixLane1[i] = uint8_t(i * 7 + 3);
      PixLane2[i] = uint8_t(~(i * 13 + 1));
    }
  }
};

TEST_F(Lcd, InitSendsTheSetUpBytesThenTheWhiteScreen) {
  show(noise(1));  // RAM holds anything before the first start
  uint32_t dirtyAtDisplayOn = 0;
  fake::chip().onWrite(lpc::LCD_CMD, [&](uint32_t, uint32_t v, unsigned) {
    if (v == 0xAF) dirtyAtDisplayOn = DirtyPages;
    return false;
  });

  init_GDI();

  auto expected = cmd({0x56, 0xAB, 0x66, 0x2F, 0x27, 0x81, 0x30, 0x93,  // set-up
                       0x88, 0x00, 0x89, 0x00, 0x8A, 0x55, 0x8B, 0x55,  // grey levels
                       0x8C, 0xAA, 0x8D, 0xAA, 0x8E, 0xFF, 0x8F, 0xFF,  //
                       0xC8, 0xA0, 0xAF});
  ASSERT_EQ(expected.size(), 27u);
  for (unsigned p = 0; p < 20; ++p) {
    append(expected, cmd({0xB0, uint8_t(p), 0x10, 0x00}));
    for (int i = 0; i < 256; ++i) expected.push_back({true, 0x00});
  }
  EXPECT_EQ(controllerStream(), expected);
  EXPECT_EQ(dirtyAtDisplayOn, 0xFFFFFu);
  EXPECT_EQ(DirtyPages, 0u);
  EXPECT_EQ(capture(), Screen{});

  fake::chip().clearLog();
  EXPECT_EQ(ScrBlt(), 0);
  EXPECT_TRUE(fake::chip().log().empty());
}

TEST_F(Lcd, ScrBltSendsOnlyTheMarkedPagesInOrder) {
  const std::vector<uint32_t> masks = {0x00001, 0x00002, 0x80000, 0x80001, 0x0A5A5, 0xFFFFF};
  for (uint32_t mask : masks) {
    SCOPED_TRACE(mask);
    clearAll();
    distinctPlanes();
    DirtyPages = mask;
    std::vector<Byte> expected;
    int pages = 0;
    for (unsigned p = 0; p < 20; ++p) {
      if ((mask & (1u << p)) == 0) continue;
      append(expected, pageStream(p));
      ++pages;
    }

    EXPECT_EQ(ScrBlt(), 128 * pages);
    EXPECT_EQ(controllerStream(), expected);
    EXPECT_EQ(DirtyPages, 0u);

    fake::chip().clearLog();
    EXPECT_EQ(ScrBlt(), 0);
    EXPECT_TRUE(fake::chip().log().empty());
  }
}

TEST_F(Lcd, OnePixelInRowEightSendsPageOne) {
  init_GDI();
  fake::chip().clearLog();
  CgPixel_at(3, 8, gdi::Black);
  EXPECT_EQ(DirtyPages, 0x2u);
  auto expected = cmd({0xB0, 0x01, 0x10, 0x00});
  for (int x = 0; x < 128; ++x) {
    const uint8_t v = x == 3 ? 0x01 : 0x00;
    expected.push_back({true, v});
    expected.push_back({true, v});
  }
  EXPECT_EQ(ScrBlt(), 128);
  EXPECT_EQ(controllerStream(), expected);
}

// The mask is read afresh for every page and each page's bit cleared alone, so
// a page marked while an earlier one is on its way is sent in the same call,
// and one marked behind the transfer stays marked.
TEST_F(Lcd, ScrBltRereadsTheMaskForEveryPage) {
  DirtyPages = 0x00020;  // page 5
  int dataBytes = 0;
  fake::chip().onWrite(lpc::LCD_DATA, [&](uint32_t, uint32_t, unsigned) {
    if (++dataBytes == 1) DirtyPages = DirtyPages | 0x40001;  // pages 0 and 18 while page 5 goes out
    return false;
  });
  EXPECT_EQ(ScrBlt(), 256);
  EXPECT_EQ(DirtyPages, 0x00001u);
  std::vector<Byte> sentPages;
  for (const auto& b : controllerStream())
    if (!b.data && b.value == 0xB0) sentPages.push_back(b);
  EXPECT_EQ(sentPages.size(), 2u);
}

TEST_F(Lcd, FillLanesPicksItsOwnFillBytes) {
  struct Case {
    uint32_t colour;
    uint8_t lane1, lane2;
  };
  const Case cases[] = {
      {0, 0x00, 0x00},   {16, 0xFF, 0x00},    {32, 0x00, 0xFF},  {48, 0xFF, 0xFF},         {64, 0x00, 0x00},
      {17, 0x00, 0x00},  {15, 0x00, 0x00},    {24, 0x00, 0x00},  {49, 0x00, 0x00},         {300, 0x00, 0x00},
      {272, 0xFF, 0x00}, {0x130, 0xFF, 0xFF}, {255, 0x00, 0x00}, {0xFFFFFF20, 0x00, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    clearAll();
    show(noise(c.colour));
    FillLanes(c.colour);
    for (unsigned i = 0; i < gdi::LaneBytes; ++i) {
      ASSERT_EQ(PixLane1[i], c.lane1) << i;
      ASSERT_EQ(PixLane2[i], c.lane2) << i;
    }
    EXPECT_EQ(DirtyPages, 0xFFFFFu);
    EXPECT_TRUE(controllerStream().empty());
  }
}

TEST_F(Lcd, FillLanesSixteenIsTheGreyOfColourCodeThirtyTwo) {
  FillLanes(16);
  const Screen filled = capture();
  clearAll();
  const CgRect all = {0, 0, 127, 159};
  CgFillRect(&all, gdi::DarkGrey);
  EXPECT_EQ(capture(), filled);
  EXPECT_EQ(grey(0, 0), 2);  // dark grey
}

TEST_F(Lcd, FlipDisplaySendsTheScanPairAndMarksEverything) {
  struct Case {
    uint32_t flag;
    uint8_t a, b;
  };
  const Case cases[] = {{1, 0xC8, 0xA0}, {0x80000000u, 0xC8, 0xA0}, {7, 0xC8, 0xA0}, {0, 0xC0, 0xA1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    clearAll();
    distinctPlanes();
    const Screen before = capture();
    FlipDisplay(c.flag);
    EXPECT_EQ(controllerStream(), cmd({c.a, c.b}));
    EXPECT_EQ(DirtyPages, 0xFFFFFu);
    EXPECT_EQ(capture(), before);
    fake::chip().clearLog();
    EXPECT_EQ(ScrBlt(), 2560);
  }
}

TEST_F(Lcd, BacklightIsOneStoreToThePinRegisters) {
  LichtEin();
  EXPECT_EQ(fake::chip().log(), (std::vector<fake::Access>{{true, lpc::FIO0CLR, 0x10, 4}}));
  fake::chip().clearLog();
  LichtAus();
  EXPECT_EQ(fake::chip().log(), (std::vector<fake::Access>{{true, lpc::FIO0SET, 0x10, 4}}));
}

}  // namespace
