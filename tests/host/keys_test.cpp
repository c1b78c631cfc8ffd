// Keypad: the matrix scan against a model of the wiring, the scanner's
// debounce and auto-repeat tick by tick, the key buffer and the translation.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "keys/Tasten.h"

namespace {

constexpr uint32_t AllColumns = 0x01FC0000;
constexpr uint32_t SenseMask = 0x006F0000;

// The 42 keys between port 2's column lines and port 1's sense lines, as the
// wiring says: a down key pulls its sense line low while its column is an
// output driving low; every other line reads high.
class Matrix {
 public:
  static unsigned columnPin(unsigned pos) { return 24 - pos / 6; }
  static unsigned sensePin(unsigned pos) {
    static constexpr unsigned pins[6] = {21, 22, 16, 17, 18, 19};
    return pins[pos % 6];
  }

  void attach() {
    fake::Chip& c = fake::chip();
    c.onWrite(lpc::IO2SET, [this](uint32_t, uint32_t v, unsigned) {
      latch_ |= v;
      return true;
    });
    c.onWrite(lpc::IO2CLR, [this](uint32_t, uint32_t v, unsigned) {
      latch_ &= ~v;
      return true;
    });
    c.onRead(lpc::FIO1PIN, [this](uint32_t, unsigned) -> std::optional<uint32_t> { return senseLines(); });
  }

  std::set<unsigned> down;

  uint32_t latch() const { return latch_; }
  static uint32_t dir() { return fake::chip().peek(lpc::IO2DIR); }
  // Columns actively driven low.
  uint32_t drivenLow() const { return dir() & ~latch_ & AllColumns; }

 private:
  uint32_t senseLines() const {
    uint32_t pins = 0xFFFFFFFFu;
    for (unsigned p : down)
      if (drivenLow() & (1u << columnPin(p))) pins &= ~(1u << sensePin(p));
    return pins;
  }
  uint32_t latch_ = 0xFFFFFFFFu;  // anything before the firmware sets it
};

uint64_t bit(unsigned p) { return uint64_t{1} << p; }

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::chip().reset();
    fake::chip().poke(lpc::IO2DIR, 0x80000001u);  // other pins' directions must survive
    matrix.attach();
    PrellCounter = 0;
    RepCounter = 0;
    Tasten_Init();
  }

  void expectIdleColumns() {
    EXPECT_EQ(matrix.drivenLow(), AllColumns);
    EXPECT_EQ(Matrix::dir() & ~AllColumns, 0x80000001u);
  }

  // Runs n ticks; returns the positions taken out after each tick (the
  // consumer drains the buffer every tick, as the main loop does).
  std::vector<std::pair<int, unsigned>> run(int firstTick, int n) {
    std::vector<std::pair<int, unsigned>> out;
    for (int t = firstTick; t < firstTick + n; ++t) {
      Tasten_Bonze();
      while (IsKeyAvailable()) out.push_back({t, GetKey()});
    }
    return out;
  }

  Matrix matrix;
};

TEST_F(Keys, EachPositionGivesItsOwnBit) {
  for (unsigned p = 0; p < keys::Positions; ++p) {
    matrix.down = {p};
    EXPECT_EQ(TastenZustand(), bit(p)) << p;
  }
  matrix.down = {38, 0};  // P2.18/P1.16 and P2.24/P1.21
  EXPECT_EQ(TastenZustand(), bit(38) | bit(0));
  matrix.down.clear();
  EXPECT_EQ(TastenZustand(), 0u);
  for (unsigned p = 0; p < keys::Positions; ++p) matrix.down.insert(p);
  EXPECT_EQ(TastenZustand(), bit(42) - 1);  // bits 42-63 stay clear
  expectIdleColumns();
}

// The scan is one fixed sequence of port accesses: one column driven at a
// time from P2.18 to P2.24, two readings each, then all columns low again.
TEST_F(Keys, ScanDrivesOneColumnAtATimeThenReturnsToIdle) {
  std::vector<fake::Access> expected;
  uint32_t dir = fake::chip().peek(lpc::IO2DIR);
  auto w = [&](uint32_t a, uint32_t v) { expected.push_back({true, a, v, 4}); };
  auto r = [&](uint32_t a, uint32_t v) { expected.push_back({false, a, v, 4}); };
  auto setDir = [&](uint32_t newDir) {
    r(lpc::IO2DIR, dir);
    dir = newDir;
    w(lpc::IO2DIR, dir);
  };
  w(lpc::IO2SET, 0x01F80000);
  w(lpc::IO2CLR, 0x00040000);
  setDir((dir & ~AllColumns) + 0x00040000);
  for (unsigned pin = 18; pin <= 24; ++pin) {
    const uint32_t col = 1u << pin;
    if (pin > 18) {
      w(lpc::IO2CLR, col);
      setDir(dir | col);
    }
    r(lpc::FIO1PIN, 0xFFFFFFFFu);
    r(lpc::FIO1PIN, 0xFFFFFFFFu);
    w(lpc::IO2SET, col);
    setDir(dir & ~col);
  }
  w(lpc::IO2CLR, AllColumns);
  setDir(dir | AllColumns);

  fake::chip().clearLog();
  TastenZustand();
  EXPECT_EQ(fake::chip().log(), expected);
}

// Two readings per column: the first gives P1.16-P1.19, the second
// P1.21-P1.22. A sense line that only reads low in the other reading of the
// pair must not count.
TEST_F(Keys, EachReadingSuppliesItsOwnSenseLines) {
  int reading = 0;
  fake::chip().onRead(lpc::FIO1PIN, [&](uint32_t, unsigned) -> std::optional<uint32_t> {
    const bool first = reading++ % 2 == 0;
    // P1.16 low only in second readings, P1.21 low only in first readings:
    // neither is a key. P1.17 low in first, P1.22 low in second: keys.
    uint32_t v = 0xFFFFFFFFu;
    if (first)
      v &= ~((1u << 21) | (1u << 17));
    else
      v &= ~((1u << 16) | (1u << 22));
    return v;
  });
  uint64_t expected = 0;
  for (unsigned p = 0; p < keys::Positions; ++p)
    if (p % 6 == 3 || p % 6 == 1) expected |= bit(p);
  EXPECT_EQ(TastenZustand(), expected);
}

TEST_F(Keys, HeldKeyRepeatsAfter910msThenEvery110ms) {
  matrix.down = {20};
  const auto got = run(0, 150);
  const std::vector<std::pair<int, unsigned>> expected = {{0, 20},   {91, 20},  {102, 20}, {113, 20},
                                                          {124, 20}, {135, 20}, {146, 20}};
  EXPECT_EQ(got, expected);
  expectIdleColumns();
}

TEST_F(Keys, ReleaseShorterThanSixTicksContinuesThePress) {
  struct Case {
    int releasedTicks;
    bool newEntry;
  };
  const Case cases[] = {{1, false}, {3, false}, {5, false}, {6, true}, {10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.releasedTicks);
    PrellCounter = 0;
    RepCounter = 0;
    Tasten_Init();
    matrix.down = {7};
    auto got = run(0, 20);
    matrix.down.clear();
    auto gap = run(20, c.releasedTicks);
    EXPECT_TRUE(gap.empty());
    matrix.down = {7};
    const auto again = run(20 + c.releasedTicks, 1);
    EXPECT_EQ(again.size(), c.newEntry ? 1u : 0u);
    if (!c.newEntry) {
      // the repeat countdown went on through the short release: 20 ticks
      // held, then c ticks not counted, so the first repeat comes at 91 + c.
      const auto rest = run(21 + c.releasedTicks, 100);
      ASSERT_FALSE(rest.empty());
      EXPECT_EQ(rest.front().first, 91 + c.releasedTicks);
    }
  }
}

TEST_F(Keys, SeveralKeysDownReportTheLowestPosition) {
  matrix.down = {38, 0};
  EXPECT_EQ(run(0, 1), (std::vector<std::pair<int, unsigned>>{{0, 0}}));
  // The repeat reports whichever is lowest by then.
  matrix.down = {38, 41};
  const auto got = run(1, 91);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<int, unsigned>{91, 38}));
}

TEST_F(Keys, FullBufferDropsNewPositionsButKeepsTheCounters) {
  // Seven distinct presses, each released long enough to end it, no reader.
  for (unsigned p = 0; p < 9; ++p) {
    matrix.down = {p + 30};
    Tasten_Bonze();
    EXPECT_EQ(PrellCounter, 6u);
    EXPECT_EQ(RepCounter, 90u);
    matrix.down.clear();
    for (int i = 0; i < 6; ++i) Tasten_Bonze();
    EXPECT_EQ(PrellCounter, 0u);
  }
  std::vector<unsigned> got;
  while (IsKeyAvailable()) got.push_back(GetKey());
  EXPECT_EQ(got, (std::vector<unsigned>{30, 31, 32, 33, 34, 35, 36}));
  // With room again, the next press is entered.
  matrix.down = {5};
  Tasten_Bonze();
  EXPECT_EQ(GetKey(), 5u);
}

TEST_F(Keys, KeyBufferRing) {
  EXPECT_EQ(IsKeyAvailable(), 0);
  EXPECT_EQ(GetKey(), 0u);  // empty: 0, and the indices stay
  EXPECT_EQ(TastenRdZeig, 0u);

  TasteEintragen(0);  // no key: nothing
  EXPECT_EQ(IsKeyAvailable(), 0);
  // The lowest set position, from either word of the mask; the ring wraps.
  const uint64_t masks[] = {bit(40), bit(33) | bit(32), bit(31) | bit(41), bit(0), bit(63) | bit(12)};
  const unsigned positions[] = {40, 32, 31, 0, 12};
  for (int round = 0; round < 3; ++round)
    for (unsigned i = 0; i < 5; ++i) {
      TasteEintragen(masks[i]);
      EXPECT_EQ(IsKeyAvailable(), 1);
      EXPECT_EQ(GetKey(), positions[i]);
      EXPECT_LT(TastenWrZeig, 8u);
    }
  for (int i = 0; i < 10; ++i) TasteEintragen(bit(unsigned(i)));
  unsigned n = 0;
  while (IsKeyAvailable()) EXPECT_EQ(GetKey(), n++);
  EXPECT_EQ(n, 7u);  // at most seven held
}

TEST_F(Keys, InitEmptiesTheBufferButLeavesAPressInProgress) {
  matrix.down = {3};
  Tasten_Bonze();
  Tasten_Bonze();
  ASSERT_EQ(IsKeyAvailable(), 1);
  const uint32_t prell = PrellCounter, rep = RepCounter;
  Tasten_Init();
  EXPECT_EQ(IsKeyAvailable(), 0);
  EXPECT_EQ(TastenWrZeig, 0u);
  EXPECT_EQ(TastenRdZeig, 0u);
  EXPECT_EQ(PrellCounter, prell);
  EXPECT_EQ(RepCounter, rep);
  expectIdleColumns();
  Tasten_Bonze();  // the same press goes on: no new entry
  EXPECT_EQ(IsKeyAvailable(), 0);
}

TEST_F(Keys, IsKeyPressedReadsAllColumnsAtOnce) {
  EXPECT_EQ(IsKeyPressed(), 0);
  for (unsigned p : {0u, 20u, 41u}) {
    matrix.down = {p};
    EXPECT_EQ(IsKeyPressed(), 1) << p;
  }
  matrix.down.clear();
  EXPECT_EQ(IsKeyPressed(), 0);
  expectIdleColumns();
}

TEST_F(Keys, TranslateKeynumUsesTheCodeTable) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 114}, {2, 50},  {7, 30},  {14, 20}, {20, 13}, {21, 27},     {26, 17},        {27, 18},
      {32, 19}, {38, 66}, {41, 53}, {42, 0},  {255, 0}, {0x10000, 0}, {0xFFFFFFFFu, 0}};
  for (auto [pos, code] : cases) EXPECT_EQ(TranslateKeynum(pos), code) << pos;
  std::set<uint8_t> codes(Tastencodes, Tastencodes + keys::Positions);
  EXPECT_EQ(codes.size(), keys::Positions);
  EXPECT_EQ(codes.count(0), 0u);
}

}  // namespace
