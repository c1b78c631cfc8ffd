// Board states on the real firmware: from a state saved at any moment, a run
// goes on exactly as the run that saved it (serial output, LCD frames, RAM,
// every register, every block), whether the state is loaded into a fresh
// board or over the board that has run on since; and a state that does not
// belong is refused without touching the board.
#include "core/State.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "StateEdit.h"
#include "app_launch.h"
#include "board/Image.h"
#include "board/Keypad.h"
#include "board/StateFile.h"
#include "chip/Uart.h"
#include "core/Version.h"

namespace {

using dorbo::versionName;
using dorbo::versionNumber;
using dorbo::versionText;
using dorbo::sim::Board;
using dorbo::sim::LcdImage;
using dorbo::sim::StopReason;
using dorbo::sim::Time;
using dorbo::testing::kMs;
using namespace dorbo::testing;

constexpr Time kUs = dorbo::sim::kPsPerUs;
constexpr Time kFrame = 20 * kMs;

// The block path, as dorbo-sim runs: the stack guard the other system tests
// keep on would put every board on the per-instruction path.
std::unique_ptr<Board> boardWith(const std::vector<std::string>& apps, Board::Options options = {}) {
  auto board = std::make_unique<Board>(options);
  std::string loaded;
  EXPECT_TRUE(board->loadFirmware(DORBO_FIRMWARE_ELF, &loaded)) << loaded;
  board->powerOn();
  for (const std::string& app : apps) {
    std::string error;
    EXPECT_TRUE(board->loadApp(appPath(app), &error)) << error;
  }
  return board;
}

void tapKey(Board& b, unsigned position) {
  b.press(position);
  b.runFor(kKeyHold);
  b.release(position);
  b.runFor(kKeyGap);
}

void startFirstApp(Board& b) {
  b.runFor(kBootToMainMenu);
  for (unsigned i = 0; i < kMainMenuButtonsAboveAppFinder; ++i) tapKey(b, kKeyDown);
  tapKey(b, kKeyOk);
  tapKey(b, kKeyOk);
}

// Runs to the first stop at `symbol`, then `steps` instructions into it.
void stopInside(Board& b, const char* symbol, unsigned steps) {
  const uint32_t at = sym(b, symbol);
  b.addBreakpoint(at);
  ASSERT_EQ(b.runFor(2000 * kMs), StopReason::Breakpoint) << symbol;
  b.removeBreakpoint(at);
  for (unsigned i = 0; i < steps; ++i) b.step();
}

// What a run shows from the moment on.
struct Outcome {
  std::string serial;
  std::vector<LcdImage> frames;
  std::vector<uint8_t> state;  // at the end: RAM, every register of every mode, every block
  uint64_t instructions = 0;
};

// The same inputs for every moment: keys let go, one key tapped, and time to
// let what it starts play out, the panel sampled every frame.
Outcome goOn(Board& b) {
  Outcome o;
  b.takeSerialOutput();
  auto runFrames = [&](Time span) {
    for (Time t = 0; t < span; t += kFrame) {
      b.runFor(kFrame);
      o.frames.push_back(b.lcd());
    }
  };
  runFrames(100 * kMs);
  b.releaseAll();
  runFrames(100 * kMs);
  b.press(kKeyDown);
  runFrames(60 * kMs);
  b.release(kKeyDown);
  b.sendSerial("d 0\r");
  runFrames(1200 * kMs);
  o.serial = b.takeSerialOutput();
  o.state = b.saveState();
  o.instructions = b.instructionsExecuted();
  return o;
}

struct Moment {
  const char* name;
  std::vector<std::string> apps;
  std::function<void(Board&)> reach;
  // What makes this the moment it is named for.
  std::function<bool(Board&)> holds;
};

bool pcWithin(Board& b, const char* symbol, uint32_t bytes) {
  const uint32_t pc = b.reg(dorbo::sim::Reg::PC);
  const uint32_t start = sym(b, symbol);
  return pc >= start && pc < start + bytes;
}

// The keypad scanner's counters, in ticks: key-free scans left before a
// press ends, and scans left before the next repeat (10 between repeats).
uint32_t debounceLeft(Board& b) { return b.read32(sym(b, "PrellCounter")); }
uint32_t repeatLeft(Board& b) { return b.read32(sym(b, "RepCounter")); }
constexpr uint32_t kTicksBetweenRepeats = 10;

bool inApplicationCode(Board& b) {
  const uint32_t pc = b.reg(dorbo::sim::Reg::PC);
  return pc >= dorbo::sim::map::kBank2 && pc < dorbo::sim::map::kBank2 + dorbo::sim::map::kBankSize;
}

// Whether the pc is inside the sized function `name`.
bool inFunction(Board& b, const char* name) {
  const dorbo::sim::Symbol* s = b.symbols().at(b.reg(dorbo::sim::Reg::PC), 0);
  return s && s->function && s->name == name;
}

// The app finder's list key handler holds the main loop while the box after
// an application's return is up (the wait is inlined there).
constexpr const char* kBoxHolder = "Appfinder_Liste_OnKey";

const std::vector<Moment>& moments() {
  static const std::vector<Moment> m{
      {"IdleMainMenu", {}, [](Board& b) { b.runFor(kBootToMainMenu); }, [](Board&) { return true; }},
      {"Splash", {}, [](Board& b) { b.runFor(600 * kMs); }, [](Board& b) { return b.now() < 1000 * kMs; }},
      {"HalfwayThroughASentCharacter",
       {},
       [](Board& b) {
         b.runUntil([&] { return b.uart0().transmitting(); }, 4000 * kMs);
         b.runFor(500 * kUs);
       },
       [](Board& b) { return b.uart0().transmitting(); }},
      {"HalfwayThroughAReceivedCharacter",
       {},
       [](Board& b) {
         b.runFor(kBootToMainMenu);
         b.sendSerial("d 40000000\r");
         b.runFor(b.uart0().characterTime() * 3 / 2);
       },
       [](Board& b) { return b.uart0().rxPending() > 0; }},
      {"DuringAKeysDebounce",
       {},
       [](Board& b) {
         b.runFor(kBootToMainMenu);
         b.press(kKeyDown);
         b.runFor(kKeyHold);
         b.release(kKeyDown);
         b.runFor(30 * kMs);  // six key-free scans end the press
       },
       [](Board& b) { return !b.keypad().isDown(kKeyDown) && debounceLeft(b) > 0; }},
      {"DuringAKeysRepeat",
       {},
       [](Board& b) {
         b.runFor(kBootToMainMenu);
         b.press(kKeyDown);
         b.runFor(1000 * kMs);  // the first repeat comes after 910 ms
       },
       [](Board& b) { return b.keypad().isDown(kKeyDown) && repeatLeft(b) < kTicksBetweenRepeats; }},
      {"InsideTheTickHandler",
       {},
       [](Board& b) {
         b.runFor(kBootToMainMenu);
         stopInside(b, "Timer0Service", 6);
       },
       [](Board& b) { return pcWithin(b, "Timer0Service", 0x100); }},
      {"InsideAServiceCall",
       {"apps/hello/hello.elf"},
       [](Board& b) {
         startFirstApp(b);
         stopInside(b, "SWI_Handler", 5);
       },
       [](Board& b) { return pcWithin(b, "SWI_Handler", 0x80); }},
      {"InsideAnApplication",
       {"apps/game/snake.elf"},
       [](Board& b) {
         startFirstApp(b);
         b.runFor(700 * kMs);
         b.runUntil([&] { return inApplicationCode(b); }, 100 * kMs);
       },
       [](Board& b) { return inApplicationCode(b) && (b.reg(dorbo::sim::Reg::CPSR) & 0x1F) == 0x10; }},
      {"DuringTheAppFindersTwoSecondBox",
       {"apps/hello/hello.elf"},
       [](Board& b) {
         startFirstApp(b);
         b.runFor(300 * kMs);
         tapKey(b, kKeyOk);  // hello returns
         b.runFor(800 * kMs);
         b.runUntil([&] { return inFunction(b, kBoxHolder); }, 100 * kMs);
       },
       [](Board& b) { return inFunction(b, kBoxHolder); }},
  };
  return m;
}

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class Exact : public ::testing::TestWithParam<Moment> {};

TEST_P(Exact, ARunFromTheSavedStateGoesOnBitForBit) {
  const Moment& m = GetParam();
  auto saver = boardWith(m.apps);
  m.reach(*saver);
  ASSERT_TRUE(m.holds(*saver)) << "the run did not reach the moment";
  const std::vector<uint8_t> state = saver->saveState();
  const Outcome original = goOn(*saver);

  auto fresh = boardWith(m.apps);
  std::string error;
  ASSERT_TRUE(fresh->loadState(state, &error)) << error;
  const Outcome fromFresh = goOn(*fresh);

  ASSERT_TRUE(saver->loadState(state, &error)) << error;
  const Outcome rewound = goOn(*saver);

  for (const Outcome* o : {&fromFresh, &rewound}) {
    const char* which = o == &fromFresh ? "fresh board" : "board rewound";
    EXPECT_EQ(o->serial, original.serial) << which;
    EXPECT_EQ(o->instructions, original.instructions) << which;
    ASSERT_EQ(o->frames.size(), original.frames.size());
    for (size_t i = 0; i < o->frames.size(); ++i) {
      EXPECT_TRUE(o->frames[i] == original.frames[i]) << which << ": frame " << i;
    }
    EXPECT_TRUE(o->state == original.state) << which << ": RAM, registers or a block differ at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, Exact, ::testing::ValuesIn(moments()),
                         [](const ::testing::TestParamInfo<Moment>& info) { return info.param.name; });

// --- refusals -----------------------------------------------------------------

struct Refusal {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> spoil;
  const char* says;
};

// Rewrites the header's checksum so that only the damage inside is left to find.
void resealed(std::vector<uint8_t>& file) {
  const uint64_t sum =
      dorbo::sim::statefile::hash(std::span(file).subspan(dorbo::sim::statefile::kHeaderBytes));
  for (unsigned i = 0; i < 8; ++i) file[32 + i] = static_cast<uint8_t>(sum >> (8 * i));
}

// The header names the dorbo-sim that wrote the state (after the format
// version), and a state that cannot be read says which one wrote it.
TEST(StateFile, RecordsTheVersionThatWroteIt) {
  auto maker = boardWith({});
  maker->runFor(kBootToMainMenu);
  std::vector<uint8_t> file = maker->saveState();
  ASSERT_GE(file.size(), dorbo::sim::statefile::kHeaderBytes);
  uint32_t writer = 0;
  for (unsigned i = 0; i < 4; ++i) writer |= uint32_t{file[12 + i]} << (8 * i);
  EXPECT_EQ(writer, versionNumber());
  EXPECT_TRUE(std::string(versionText()).starts_with(versionName(writer))) << versionText();

  constexpr uint8_t kOtherVersion = 0x40;
  file[8] ^= kOtherVersion;
  const std::string other = std::to_string(dorbo::sim::statefile::kVersion ^ kOtherVersion);
  std::string error;
  EXPECT_FALSE(boardWith({})->loadState(file, &error));
  EXPECT_NE(error.find("format version " + other + " (written by dorbo-sim " + versionName(writer) + ")"),
            std::string::npos)
      << error;
}

TEST(StateRefused, ABrokenStateLeavesTheBoardAsItWas) {
  auto maker = boardWith({});
  maker->runFor(kBootToMainMenu);
  const std::vector<uint8_t> good = maker->saveState();
  const Refusal cases[] = {
      {"empty", [](auto& f) { f.clear(); }, "not a dorbo-sim state"},
      {"another format version", [](auto& f) { f[8] ^= 0x40; }, "format version"},
      {"truncated", [](auto& f) { f.resize(f.size() - 100); }, "damaged"},
      {"a flipped bit", [](auto& f) { f[f.size() / 2] ^= 0x04; }, "checksum"},
      {"a section out of place, resealed",
       [](auto& f) {
         // The first section's name ("RAM") becomes another block's.
         f[dorbo::sim::statefile::kHeaderBytes + 1] = 'X';
         resealed(f);
       },
       "section XAM where RAM belongs"},
      {"a block's state cut short deep inside, resealed",
       [](auto& f) {
         // The keypad's section, the last block's, says it is longer than
         // the bytes that follow.
         const std::string name = "KEYPAD";
         const auto at = std::search(f.begin(), f.end(), name.begin(), name.end());
         ASSERT_NE(at, f.end());
         at[static_cast<ptrdiff_t>(name.size()) + 3] = 0x7F;
         resealed(f);
       },
       "KEYPAD section ends early"},
  };
  auto loader = boardWith({});
  loader->runFor(kBootToMainMenu + 777 * kMs);
  const std::vector<uint8_t> before = loader->saveState();
  for (const Refusal& c : cases) {
    std::vector<uint8_t> file = good;
    c.spoil(file);
    std::string error;
    EXPECT_FALSE(loader->loadState(file, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(loader->saveState() == before) << c.name << ": the board changed";
  }
}

// Crafted states get past the checksum: each value is checked against what
// its block can hold, and against the values of the others it follows from.
TEST(StateRefused, ValuesNoBoardCanHoldAreRefusedAndLeaveTheBoardAsItWas) {
  using namespace dorbo::testing::state;
  auto maker = boardWith({});
  maker->runFor(kBootToMainMenu);
  maker->sendSerial("d m 0 ff\r");
  maker->runFor(3 * kMs);
  const File good = maker->saveState();
  auto change = [](std::string_view section, size_t offset, unsigned size, auto how) {
    return [=](File& f) { set(f, section, offset, size, how(get(f, section, offset, size))); };
  };
  auto to = [](uint64_t v) { return [v](uint64_t) { return v; }; };
  auto plus = [](uint64_t d) { return [d](uint64_t v) { return v + d; }; };
  auto orWith = [](uint64_t bits) { return [bits](uint64_t v) { return v | bits; }; };
  constexpr size_t kCpuCpsr = 64, kCpuPc = 60, kCpuExecuted = 180, kCpuCycles = 188;
  constexpr size_t kBoardModel = 12, kBoardBaseTime = 13, kBoardBase = 21, kBoardCclk = 29;
  constexpr size_t kScbPllConActive = 8, kScbVpbDiv = 16, kScbPcon = 28, kScbLocked = 33;
  constexpr size_t kTimerIr = 0, kTimerPc = 36, kTimerBaseHz = 40, kTimerEventAt = 66;
  constexpr size_t kVicVectCntl0 = 88, kLcdPending = 5128, kAdcInput0 = 4;
  const Refusal cases[] = {
      {"VPBDIV 3, which the divider does not take", change("SCB", kScbVpbDiv, 4, to(3)), "VPBDIV"},
      {"PLLCON with bits it does not have", change("SCB", kScbPllConActive, 4, orWith(0x80)), "PLLCON"},
      {"a PLL enabled that neither locks nor waits for its lock", change("SCB", kScbLocked, 1, to(0)),
       "PLL lock"},
      {"PCON in power-down, which the board does not model", change("SCB", kScbPcon, 4, to(2)), "PCON"},
      {"a core clock of 2^64 - 1 Hz", change("BOARD", kBoardCclk, 8, to(~0ull)), "core clock other than"},
      {"a core clock the SCB does not give", change("BOARD", kBoardCclk, 8, plus(1)),
       "core clock other than"},
      {"a CPU cycle count below the board's base", change("BOARD", kBoardBase, 8, to(~0ull)),
       "cycle base the CPU's count has not reached"},
      {"a cycle count of 2^64 - 1", change("CPU", kCpuCycles, 8, to(~0ull)), "cycle base"},
      {"fewer cycles than instructions", change("CPU", kCpuExecuted, 8, to(~0ull)),
       "fewer cycles than instructions"},
      {"a cycle model the board does not have", change("BOARD", kBoardModel, 1, to(7)), "cycle model"},
      {"a time base one picosecond off the clock", change("BOARD", kBoardBaseTime, 8, plus(1)),
       "time base that does not give the clock's time"},
      {"a cycle base one off", change("BOARD", kBoardBase, 8, plus(1)), "time base"},
      {"the clock at 2^64 - 1 ps", change("CLOCK", 0, 8, to(~0ull)), "beyond any run's"},
      {"a CPSR with the Jazelle bit", change("CPU", kCpuCpsr, 4, orWith(1u << 24)), "CPSR bits"},
      {"a pc no instruction is at", change("CPU", kCpuPc, 4, orWith(1)), "a pc its state cannot fetch from"},
      {"a receive line 6 KiB longer than the 64 KiB it takes",
       [](File& f) { lengthenUartLine(f, "UART0", dorbo::sim::Uart::kRxLineLimit + 6 * 1024); },
       "more bytes waiting for the line than it takes"},
      {"a timer's match flags beyond MR3", change("TIMER0", kTimerIr, 4, orWith(0x10)), "IR bits"},
      {"a prescale count past PR", change("TIMER0", kTimerPc, 4, to(~0u)), "prescale count past PR"},
      {"a timer counting at a rate other than pclk", change("TIMER0", kTimerBaseHz, 8, plus(1)),
       "count base"},
      {"a match event a microsecond late", change("TIMER0", kTimerEventAt, 8, plus(kUs)), "match event"},
      {"a VIC slot with bits it does not have", change("VIC", kVicVectCntl0, 4, orWith(0x40)), "VICVectCntl"},
      {"an interrupt line no block drives", change("VIC", 0, 4, orWith(1)), "interrupt lines"},
      {"an ADC input beyond 10 bits", change("ADC", kAdcInput0, 2, to(0xFFFF)), "input beyond"},
      {"the LCD waiting for the parameter of a command that takes none",
       [](File& f) {
         set(f, "LCD", kLcdPending, 1, 0x42);
         set(f, "LCD", kLcdPending + 1, 1, 1);
       },
       "pending command"},
      {"a key beyond the 42 of the matrix", change("KEYPAD", 0, 8, orWith(uint64_t{1} << 50)), "keys beyond"},
      {"BCFG with the error flags the model has not", change("EMC", 0, 4, orWith(1u << 24)), "BCFG bits"},
      {"flash pages out of order",
       [](File& f) {
         constexpr size_t kFirstPage = 4, kSecondPage = kFirstPage + 4 + 4096;
         set(f, "FLASH", kSecondPage, 4, get(f, "FLASH", kFirstPage, 4));
       },
       "out of order"},
  };
  auto loader = boardWith({});
  loader->runFor(kBootToMainMenu + 777 * kMs);
  const File before = loader->saveState();
  for (const Refusal& c : cases) {
    File file = good;
    c.spoil(file);
    std::string error;
    EXPECT_FALSE(loader->loadState(file, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(loader->saveState() == before) << c.name << ": the board changed";
  }
  EXPECT_TRUE(loader->loadState(good)) << "the state the edits started from";
}

// Time is made of other figures under the other cycle model: a state goes on
// only under the one it was made with.
TEST(StateRefused, AStateOfTheOtherCycleModel) {
  using Cycles = Board::Options::Cycles;
  for (const auto& [made, loaded, says] :
       {std::tuple{Cycles::Flat, Cycles::Model, "made with --cycles flat"},
        std::tuple{Cycles::Model, Cycles::Flat, "made with --cycles model"}}) {
    auto maker = boardWith({}, {.cycles = made});
    maker->runFor(500 * kMs);
    auto loader = boardWith({}, {.cycles = loaded});
    loader->runFor(300 * kMs);
    const auto before = loader->saveState();
    std::string error;
    EXPECT_FALSE(loader->loadState(maker->saveState(), &error));
    EXPECT_NE(error.find(says), std::string::npos) << error;
    EXPECT_TRUE(loader->saveState() == before) << "the board changed";
    auto same = boardWith({}, {.cycles = made});
    EXPECT_TRUE(same->loadState(maker->saveState(), &error)) << error;
  }
}

TEST(StateRefused, AStateOfOtherImages) {
  auto plain = boardWith({});
  plain->runFor(500 * kMs);
  auto withApp = boardWith({"apps/hello/hello.elf"});
  std::string error;
  EXPECT_FALSE(withApp->loadState(plain->saveState(), &error));
  EXPECT_NE(error.find("other images"), std::string::npos) << error;
}

TEST(StateFile, RoundTripsThroughAFileAndSaysWhatItCannotRead) {
  auto b = boardWith({});
  b->runFor(kBootToMainMenu);
  std::filesystem::create_directories(buildPath("test-output"));
  const std::string path = buildPath("test-output/state_test.state");
  std::string error;
  ASSERT_TRUE(b->saveStateFile(path, &error)) << error;
  const std::vector<uint8_t> saved = b->saveState();
  b->runFor(300 * kMs);
  ASSERT_TRUE(b->loadStateFile(path, &error)) << error;
  EXPECT_TRUE(b->saveState() == saved);
  EXPECT_FALSE(b->loadStateFile(path + ".missing", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
