// Shared helpers of the panel and screen unit tests: a clean firmware state
// on the fake chip, frame-buffer snapshots, reference drawings, the pages
// that reached the LCD and the events that were posted.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "gdi/gdi.h"
#include "keys/Tasten.h"
#include "menu/menu.h"
#include "screens/AppEntry.h"
#include "screens/Appfinder.h"
#include "screens/DorboWorkMenu.h"
#include "startup/Events.h"

namespace menutest {

enum Grey { White = 0, LightGrey = 1, DarkGrey = 2, Black = 3 };

// Both bit planes of the frame buffer.
struct Frame {
  std::array<uint8_t, gdi::LaneBytes> lane1{}, lane2{};

  static Frame capture() {
    Frame f;
    std::memcpy(f.lane1.data(), PixLane1, gdi::LaneBytes);
    std::memcpy(f.lane2.data(), PixLane2, gdi::LaneBytes);
    return f;
  }
  void restore() const {
    std::memcpy(PixLane1, lane1.data(), gdi::LaneBytes);
    std::memcpy(PixLane2, lane2.data(), gdi::LaneBytes);
  }
  Grey at(int x, int y) const {
    const unsigned i = static_cast<unsigned>(y / gdi::PageRows * gdi::Width + x);
    const int bit = 1 << (y % gdi::PageRows);
    return static_cast<Grey>(((lane1[i] & bit) ? 2 : 0) | ((lane2[i] & bit) ? 1 : 0));
  }
  // Pixels of the rect (inclusive, clipped to the screen) that differ.
  int differences(const Frame& other, CgRect r) const {
    int n = 0;
    for (int y = std::max<int>(r.top, 0); y <= std::min<int>(r.bottom, gdi::Height - 1); ++y)
      for (int x = std::max<int>(r.left, 0); x <= std::min<int>(r.right, gdi::Width - 1); ++x)
        n += at(x, y) != other.at(x, y);
    return n;
  }
  int count(Grey g, CgRect r) const {
    int n = 0;
    for (int y = std::max<int>(r.top, 0); y <= std::min<int>(r.bottom, gdi::Height - 1); ++y)
      for (int x = std::max<int>(r.left, 0); x <= std::min<int>(r.right, gdi::Width - 1); ++x)
        n += at(x, y) == g;
    return n;
  }
  bool uniform(Grey g, CgRect r) const {
    return count(g, r) == (r.right - r.left + 1) * (r.bottom - r.top + 1);
  }
};

// What the given drawing produces on a white screen; the frame buffer and
// DirtyPages are left as they were.
inline Frame drawnAlone(const std::function<void()>& draw) {
  const Frame saved = Frame::capture();
  const uint32_t dirty = DirtyPages;
  std::memset(PixLane1, 0, gdi::LaneBytes);
  std::memset(PixLane2, 0, gdi::LaneBytes);
  draw();
  const Frame f = Frame::capture();
  saved.restore();
  DirtyPages = dirty;
  return f;
}

// Lower-case letters that are exactly `width` pixels wide in the font of
// `mode`, so that layouts can be checked at their exact limits.
inline std::string lettersOfWidth(uint32_t mode, int width) {
  const CgFont* f = Get_Font(mode);
  std::vector<std::string> best(static_cast<size_t>(width) + 1);
  std::vector<bool> reachable(static_cast<size_t>(width) + 1, false);
  reachable[0] = true;
  for (int w = 0; w <= width; ++w) {
    if (!reachable[static_cast<size_t>(w)]) continue;
    for (char c = 'a'; c <= 'z'; ++c) {
      const int n = w + Get_dX(f, static_cast<uint8_t>(c));
      if (n > width || reachable[static_cast<size_t>(n)]) continue;
      reachable[static_cast<size_t>(n)] = true;
      best[static_cast<size_t>(n)] = best[static_cast<size_t>(w)] + c;
    }
  }
  EXPECT_TRUE(reachable[static_cast<size_t>(width)]) << "no letters of width " << width;
  return best[static_cast<size_t>(width)];
}

// The LCD traffic since the log was last cleared.
struct LcdTraffic {
  std::vector<int> pages;  // page numbers in the order they were sent
  size_t bytes = 0;        // command and data bytes together
};

inline LcdTraffic lcdTraffic() {
  LcdTraffic t;
  bool pageFollows = false;
  for (const fake::Access& a : fake::chip().log()) {
    if (!a.write) continue;
    if (a.addr == lpc::LCD_CMD) {
      ++t.bytes;
      if (pageFollows) t.pages.push_back(static_cast<int>(a.value));
      pageFollows = a.value == 0xB0;
    } else if (a.addr == lpc::LCD_DATA) {
      ++t.bytes;
      pageFollows = false;
    }
  }
  return t;
}

inline std::set<int> pagesOf(const LcdTraffic& t) { return {t.pages.begin(), t.pages.end()}; }

// Pages holding the rows top to bottom.
inline std::set<int> pageRange(int top, int bottom) {
  std::set<int> s;
  for (int p = top / gdi::PageRows; p <= bottom / gdi::PageRows; ++p) s.insert(p);
  return s;
}

inline std::vector<uint16_t> drainEvents() {
  std::vector<uint16_t> out;
  while (Event_avail() != 0) out.push_back(Get_Event());
  return out;
}

inline void setAdc(unsigned input, uint32_t reading) {
  // The DONE bit and the channel field around the result must not leak in.
  fake::chip().poke(lpc::ADDR0 + 4 * input, 0x80000000u | (input << 24) | (reading << lpc::ADC_RESULT_SHIFT));
}

inline void setMillis(uint32_t ms) { fake::chip().poke(lpc::T0TC, ms); }

// A firmware state as after a cold start: RAM clear, nothing current.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::chip().reset();
    std::memset(PixLane1, 0, gdi::LaneBytes);
    std::memset(PixLane2, 0, gdi::LaneBytes);
    DirtyPages = 0;
    CurrentMenu = nullptr;
    Dorbo_Mainmenu_focussed = nullptr;
    ADCsee_Mainmenu_focussed = nullptr;
    Appfinder_Mainmenu_focussed = nullptr;
    AppAnzahl = 0;
    ListenOffset = 0;
    FocussedApp = 0;
    std::memset(Appliste, 0, sizeof Appliste);
    app::hostRunner = nullptr;
    Event_Init();
    Tasten_Init();
    for (unsigned i = 0; i < 8; ++i) setAdc(i, 0);
  }

  // Opens a screen as the main loop would and forgets what was sent so far.
  void open(uint16_t screenEvent) {
    EXPECT_EQ(DispatchEvent(screenEvent), 0u);
    settle();
  }
  // Sends what opening drew, then starts a fresh log and queue.
  void settle() {
    ScrBlt();
    drainEvents();
    fake::chip().clearLog();
  }
};

}  // namespace menutest
