// The trace categories that explain a run as it happens, on the real
// firmware: `fault` gives one line for each warm start (the exception, the
// mode it came from, the address with its symbol from the firmware or the
// application, and the report the next start will print) and what an
// application returned; `firmware` names what the firmware drops (an event
// on a full queue, a key on a full buffer, a serial put that timed out, a
// character lost to a receive overrun) with what was running. Symbols come
// from every ELF loaded, C++ names demangled; without the firmware's symbols
// the firmware's own variables cannot be read and nothing is said of them.
#include "core/Trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Firmware.h"
#include "FirmwareProbe.h"
#include "Handheld.h"
#include "board/Image.h"
#include "observe/Observers.h"

namespace dorbo::bench {
namespace {

using probe::Ms;
using sim::Board;
using sim::Reg;
using sim::StopReason;
using sim::TraceCat;

constexpr sim::Time kSettle = 5000 * Ms;
constexpr unsigned kDigit1 = 1, kDigit3 = 3;  // keypad positions of two digit keys
constexpr unsigned kUartChannel = 6;
constexpr uint32_t kVicIntEnClr = 0xFFFFF014, kT0MCR = 0xE0004014, kT0TC = 0xE0004008;
constexpr uint32_t kRingSlots = 256;
constexpr uint32_t kCallerLr = 0x4000A5A4;  // the return address a library caller would leave

// The trace lines of the categories asked for, from the observers attached now.
class Listener {
 public:
  Listener(Board& board, unsigned categories) : board_(board) {
    board.trace().enable(categories);
    board.trace().setSink([this](std::string_view line) { lines.emplace_back(line); });
    observers_ = std::make_unique<sim::observe::Observers>(board);
  }
  ~Listener() {
    observers_.reset();
    board_.trace().setSink(nullptr);
  }
  std::string all() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  std::vector<std::string> lines;

 private:
  Board& board_;
  std::unique_ptr<sim::observe::Observers> observers_;
};

std::string elfOf(const std::string& relative) { return testing::buildPath(relative); }

uint32_t appSymbol(const std::string& elf, const std::string& name) {
  std::string error;
  const auto image = sim::readImage(elf, 0, &error);
  EXPECT_TRUE(image) << error;
  const auto value = image ? image->symbols.value(name) : std::nullopt;
  EXPECT_TRUE(value) << elf << " has no " << name;
  return value.value_or(0) & ~1u;
}

std::unique_ptr<Board> boot(const std::vector<std::string>& apps) {
  std::string error;
  auto board = bootToMainMenu(DORBO_FIRMWARE_ELF, apps, {}, &error);
  EXPECT_TRUE(board) << error;
  return board;
}

// From the main menu into the application finder, then the first entry.
void startFirstApp(Board& board) {
  for (int i = 0; i < 4; ++i) tap(board, keypos::kDown);
  tap(board, keypos::kOk);
  ASSERT_EQ(board.runUntil([&] { return onScreen(board, "Appfinder_Mainmenu"); }, kSettle),
            StopReason::Condition);
  tap(board, keypos::kOk);
}

// The report line the firmware sent ("Restart bei ... wegen ..."), without its line end.
std::string sentReport(Board& board) {
  std::string out;
  board.runUntil(
      [&] {
        out += board.takeSerialOutput();
        const size_t at = out.find("Restart bei ");
        return at != std::string::npos && out.find("\r\n", at) != std::string::npos;
      },
      kSettle);
  const size_t at = out.find("Restart bei ");
  return at == std::string::npos ? "(no report)" : out.substr(at, out.find("\r\n", at) - at);
}

void expectHas(const std::string& line, const std::vector<std::string>& parts) {
  for (const std::string& p : parts)
    EXPECT_NE(line.find(p), std::string::npos) << "no \"" << p << "\" in " << line;
}

// --- fault ---------------------------------------------------------------

struct AppFault {
  const char* app;
  const char* exception;
  // Where it says the fault was, from the faulting instruction's address.
  std::string (*where)(const Board& board, uint32_t fault);
  const char* name;
};

const AppFault kAppFaults[] = {
    {"faulty-undefined", "undefined instruction", [](const Board& b, uint32_t f) { return b.place(f); },
     "Faulty undef"},
    {"faulty-reserved", "data abort", [](const Board& b, uint32_t f) { return b.place(f); }, "Faulty read"},
    {"faulty-unmapped", "prefetch abort", [](const Board&, uint32_t) { return std::string("0x30000000"); },
     "Faulty jump"},
    // Service 8 a few instructions after the label, still in dorbo_main.
    {"faulty-spin", "software interrupt (service 8)",
     [](const Board&, uint32_t) { return std::string("dorbo_main+0x"); }, "Faulty spin"},
    // At the entry of an assembly function without a size: named by its
    // symbol (a function before the plain label faulty_fault there).
    {"faulty-bare", "undefined instruction",
     [](const Board&, uint32_t f) {
       char hex[16];
       std::snprintf(hex, sizeof hex, " (0x%08X)", f);
       return "faulty_bare" + std::string(hex);
     },
     "Faulty bare"},
};

TEST(FaultTrace, EachMisbehavingAppGivesOneLineWithTheReportItsWarmStartPrints) {
  for (const AppFault& f : kAppFaults) {
    SCOPED_TRACE(f.app);
    const std::string elf = elfOf(std::string("sdk/apps/faulty/") + f.app + ".elf");
    auto board = boot({elf});
    ASSERT_TRUE(board);
    Listener trace(*board, static_cast<unsigned>(TraceCat::Fault));
    startFirstApp(*board);
    const std::string report = sentReport(*board);
    ASSERT_EQ(trace.lines.size(), 1u) << trace.all();
    expectHas(trace.lines[0], {std::string(f.exception) + " in user mode at " +
                                   f.where(*board, appSymbol(elf, "faulty_fault")),
                               std::string("application \"") + f.name + "\"",
                               "warm start; the report will say \"" + report + "\""});
  }
}

// Applications that end through the SDK (service 8 from dorbo_app_end, the
// reason in r0): the line says why, and where for the reasons that have a
// place; a division by zero names the call of the division routine.
struct SdkEnd {
  const char* app;
  const char* says;  // before the place
  const char* in;    // the function named, "" for none
};

const SdkEnd kSdkEnds[] = {
    {"faulty-div0", "division by zero at ", "faulty_divide+0x"},
    {"faulty-ldiv0", "division by zero at ", "faulty_divide+0x"},
    {"faulty-assert", "failed assertion at ", "dorbo_main+0x"},
    {"faulty-abort", "abort() called at ", "dorbo_main+0x"},
    {"faulty-exit", "exit(3)", ""},
};

// The address in "name+0x12 (0x82000034)".
uint32_t placedAddress(const std::string& line, const std::string& after) {
  const size_t at = line.find(after);
  const size_t open = at == std::string::npos ? at : line.find("(0x", at);
  return open == std::string::npos ? 0
                                   : static_cast<uint32_t>(std::stoul(line.substr(open + 3, 8), nullptr, 16));
}

bool isThumbBl(const Board& board, uint32_t at) {
  constexpr uint16_t kBlMask = 0xF800, kBlPrefix = 0xF000, kBlSuffix = 0xF800;
  auto& b = const_cast<Board&>(board);
  return (b.read16(at) & kBlMask) == kBlPrefix && (b.read16(at + 2) & kBlMask) == kBlSuffix;
}

TEST(FaultTrace, AnApplicationEndedByTheSdkSaysWhyAndWhere) {
  for (const SdkEnd& e : kSdkEnds) {
    SCOPED_TRACE(e.app);
    const std::string elf = elfOf(std::string("sdk/apps/faulty/") + e.app + ".elf");
    auto board = boot({elf});
    ASSERT_TRUE(board);
    Listener trace(*board, static_cast<unsigned>(TraceCat::Fault));
    startFirstApp(*board);
    const std::string report = sentReport(*board);
    EXPECT_NE(report.find("wegen Warmstart, "), std::string::npos) << report;
    ASSERT_EQ(trace.lines.size(), 1u) << trace.all();
    const std::string& line = trace.lines[0];
    expectHas(line, {std::string(e.says) + e.in, "application \"Faulty end\"",
                     "warm start; the report will say \"" + report + "\""});
    if (*e.in) {
      // The place is a call (a BL) in that function.
      const uint32_t at = placedAddress(line, e.says);
      const std::string function = std::string(e.in).substr(0, std::string(e.in).find('+'));
      EXPECT_TRUE(isThumbBl(*board, at)) << line;
      EXPECT_EQ(board->describe(at).rfind(function + "+", 0), 0u) << line;
    }
  }
}

TEST(FaultTrace, AUserModeWriteThroughANullPointerIsNamedAndTheAppGoesOn) {
  const std::string elf = elfOf("sdk/apps/faulty/faulty-null-write.elf");
  auto board = boot({elf});
  ASSERT_TRUE(board);
  Listener trace(*board, static_cast<unsigned>(TraceCat::Fault));
  startFirstApp(*board);
  board->runFor(500 * Ms);
  ASSERT_EQ(trace.lines.size(), 2u) << trace.all();
  expectHas(trace.lines[0],
            {"likely null pointer: user-mode write to 0x00000008 (ignored) by dorbo_main+0x"});
  expectHas(trace.lines[1], {"application \"Faulty end\" returned 5"});
  // The firmware's own (privileged) accesses there are not the application's.
  trace.lines.clear();
  board->write32(0x8, 0);  // the debugger's write goes to flash and says nothing
  EXPECT_TRUE(trace.lines.empty()) << trace.all();
}

// Faults of the firmware's own, from its main loop: in the tick's key scan
// (the key buffer's index trampled, as an application could), a wrong
// service number, and a library call for a warm start.
struct FirmwareFault {
  const char* name;
  void (*enter)(Board& board);
  std::vector<std::string> says;
};

const FirmwareFault kFirmwareFaults[] = {
    {"the tick's key scan stores where nothing answers",
     [](Board& b) {
       const uint32_t buffer = testing::sym(b, "TastenPuffer");
       b.write32(testing::sym(b, "TastenWrZeig"), probe::Reserved - buffer);
       b.press(keypos::kOk);
     },
     {"data abort in IRQ mode at (anonymous namespace)::enter(unsigned long long)+0x"}},
    {"service 3 from Thumb code",
     [](Board& b) {
       probe::placeThumb(b, probe::CodeArea, {probe::thumbSvc(3)});
       probe::enterUser(b, probe::CodeArea, true);
     },
     {"software interrupt (service 3) in user mode at 0x40008000"}},
    {"abort_me(1)",
     [](Board& b) {
       probe::enterUser(b, probe::code(testing::sym(b, "abort_me")), false);
       b.setReg(Reg::R0, 1);
       b.setReg(Reg::LR, kCallerLr);
     },
     {"warm start asked for in user mode, returning to 0x4000A5A4"}},
};

// One board for all: each case from the main loop that the warm start
// before it reached.
TEST(FaultTrace, FaultsOfTheFirmwareNameItsSymbolsAndTheReport) {
  auto board = boot({});
  ASSERT_TRUE(board);
  Listener trace(*board, static_cast<unsigned>(TraceCat::Fault));
  for (const FirmwareFault& f : kFirmwareFaults) {
    SCOPED_TRACE(f.name);
    trace.lines.clear();
    board->write32(probe::Errors, 0);
    f.enter(*board);
    const std::string report = sentReport(*board);
    board->releaseAll();
    ASSERT_EQ(trace.lines.size(), 1u) << trace.all();
    std::vector<std::string> says = f.says;
    says.push_back("warm start; the report will say \"" + report + "\"");
    expectHas(trace.lines[0], says);
    ASSERT_EQ(board->runUntil([&] { return onScreen(*board, "Dorbo_Mainmenu"); }, kSettle),
              StopReason::Condition);
    ASSERT_TRUE(toUserMode(*board));
  }
}

TEST(FaultTrace, AnApplicationsReturnValue) {
  auto board = boot({elfOf("sdk/apps/hello/hello.elf")});
  ASSERT_TRUE(board);
  Listener trace(*board, static_cast<unsigned>(TraceCat::Fault));
  startFirstApp(*board);
  board->runFor(500 * Ms);
  tap(*board, kDigit1);
  tap(*board, kDigit3);
  tap(*board, keypos::kBack);  // Hello returns the keys pressed before it
  board->runFor(500 * Ms);
  ASSERT_EQ(trace.lines.size(), 1u) << trace.all();
  expectHas(trace.lines[0], {"application \"Hello\" returned 2 (0x00000002)"});
}

// The stack guard's report names an application's function, demangled.
TEST(FaultTrace, TheStackGuardNamesTheApplicationsFunction) {
  const std::string elf = elfOf("sdk/apps/game/snake.elf");
  std::string error;
  auto board = bootToMainMenu(DORBO_FIRMWARE_ELF, {elf}, Board::Options{.checkStacks = true}, &error);
  ASSERT_TRUE(board) << error;
  const uint32_t function = appSymbol(elf, "_ZN5snake5Field7advanceEii");
  board->setReg(Reg::SP, testing::sym(*board, "EndOfRam") + 4);
  board->call(function | 1, std::vector<uint32_t>{probe::DataArea, 1, 0}, 10 * Ms);
  ASSERT_TRUE(board->stackFault());
  EXPECT_NE(board->haltReason().find("after snake::Field::advance(int, int)"), std::string::npos)
      << board->haltReason();
}

// --- firmware ------------------------------------------------------------

struct Drop {
  const char* name;
  std::vector<std::string> apps;
  void (*provoke)(Board& board);
  std::vector<std::string> says;  // in the first line
  std::vector<std::string> unsaid;
};

const Drop kDrops[] = {
    // The tick posts six events a second; while an application runs the
    // main loop takes none of them.
    {"events while an application runs",
     {"sdk/apps/hello/hello.elf"},
     [](Board& b) {
       startFirstApp(b);
       b.runFor(7000 * Ms);
     },
     {"dropped: the event queue is full (31 waiting); called from ",
      "IRQ mode, application \"Hello\" running"},
     {}},
    // Eight keys once the tick scans the keypad, before the main menu opens:
    // nothing reads the buffer yet.
    {"keys before the menu reads them",
     {},
     [](Board& b) {
       b.resetPin();
       ASSERT_EQ(b.runUntil([&] { return b.read32(kT0TC) != 0; }, kSettle), StopReason::Condition);
       for (unsigned position : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) tap(b, position);
     },
     {"key ", "(position 8) dropped: the key buffer is full (7 waiting); called from Tasten_Bonze+0x",
      "IRQ mode"},
     {"application"}},
    // The transmit interrupt masked at the VIC with the ring full, after an
    // application's fault: the warm start ended it.
    {"a put with the line stopped",
     {"sdk/apps/faulty/faulty-undefined.elf"},
     [](Board& b) {
       startFirstApp(b);
       sentReport(b);
       ASSERT_EQ(b.runUntil([&] { return onScreen(b, "Dorbo_Mainmenu"); }, kSettle), StopReason::Condition);
       ASSERT_TRUE(toUserMode(b));
       b.write32(kT0MCR, 0);
       b.write32(kVicIntEnClr, 1u << kUartChannel);
       b.write32(testing::sym(b, "v24sout"), 0);
       b.write32(testing::sym(b, "v24sin"), kRingSlots - 1);
       // The put waits out its time-out: 2,000,000 polls, 2.47 s at the device's pace.
       const auto result = b.call(testing::sym(b, "V24_CharOut"), std::vector<uint32_t>{'x'}, 4000 * Ms);
       EXPECT_EQ(static_cast<uint32_t>(result.value_or(1)), 0u) << "V24_CharOut gave the character up";
     },
     {"serial put of 0x78 timed out: the transmit ring is full (255 waiting); called from V24_CharOut+0x",
      "user mode"},
     {"application"}},
    // Characters typed while an application runs: nothing reads the FIFO.
    {"characters while an application runs",
     {"sdk/apps/hello/hello.elf"},
     [](Board& b) {
       startFirstApp(b);
       b.runFor(500 * Ms);
       b.sendSerial("0123456789abcdefghij");
       b.runFor(500 * Ms);
     },
     {"receive overrun: a character was lost, the receive FIFO was full (nothing read it); at ",
      "user mode, application \"Hello\" running"},
     {}},
};

TEST(FirmwareTrace, EachDropIsNamedWithWhatWasRunning) {
  for (const Drop& d : kDrops) {
    SCOPED_TRACE(d.name);
    std::vector<std::string> apps;
    for (const std::string& a : d.apps) apps.push_back(elfOf(a));
    auto board = boot(apps);
    ASSERT_TRUE(board);
    Listener trace(*board, static_cast<unsigned>(TraceCat::Firmware));
    d.provoke(*board);
    ASSERT_FALSE(trace.lines.empty()) << "nothing said";
    expectHas(trace.lines[0], d.says);
    for (const std::string& u : d.unsaid)
      EXPECT_EQ(trace.lines[0].find(u), std::string::npos) << trace.lines[0];
  }
}

// An application whose name has no NUL within the 64 bytes the list looks
// at (it runs into erased flash) is named as the list shows it.
TEST(FirmwareTrace, ANameWithoutItsEndIsNamedAsTheListShowsIt) {
  auto board = boot({elfOf("sdk/apps/hello/hello.elf")});
  ASSERT_TRUE(board);
  ASSERT_EQ(board->appHeaders().size(), 1u);
  const uint32_t header = board->appHeaders()[0];
  const uint32_t name = header + 0x8000;  // past hello's image: erased flash follows
  constexpr uint32_t kNameOffset = 24;
  board->loadBytes(header + kNameOffset, std::vector<uint8_t>{uint8_t(name), uint8_t(name >> 8),
                                                              uint8_t(name >> 16), uint8_t(name >> 24)});
  board->loadBytes(name, std::vector<uint8_t>{'L', 'a', 'n', 'g'});
  Listener trace(*board, static_cast<unsigned>(TraceCat::Firmware));
  startFirstApp(*board);
  board->runFor(7000 * Ms);
  ASSERT_FALSE(trace.lines.empty()) << "nothing said";
  expectHas(trace.lines[0], {"application \"(unlesbar)\" running"});
  EXPECT_EQ(trace.all().find('\xFF'), std::string::npos) << trace.all();
}

// The same firmware as a raw image: its variables have no symbols, so the
// firmware category says nothing; the fault category still names the
// application's exception as it is taken, but cannot know the report.
TEST(FirmwareTrace, WithoutTheFirmwaresSymbolsNothingIsSaidOfItsVariables) {
  const std::string elf = elfOf("sdk/apps/faulty/faulty-undefined.elf");
  Board board;
  std::string error;
  ASSERT_TRUE(board.loadFirmware(elfOf("firmware/dorbo-base.bin"), &error)) << error;
  ASSERT_TRUE(board.loadApp(elf, &error)) << error;
  board.powerOn();
  Listener trace(board, static_cast<unsigned>(TraceCat::Fault) | static_cast<unsigned>(TraceCat::Firmware));
  board.runFor(500 * Ms);
  for (unsigned position : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) tap(board, position);  // eight keys, seven slots
  board.runFor(3000 * Ms);
  board.sendSerial("0123456789abcdefghij");  // nothing in the main menu reads this fast
  for (int i = 0; i < 4; ++i) tap(board, keypos::kDown);
  tap(board, keypos::kOk);
  board.runFor(1500 * Ms);
  tap(board, keypos::kOk);
  board.runUntil([&] { return board.serialOutput().find("Restart bei ") != std::string::npos; }, kSettle);
  ASSERT_EQ(trace.lines.size(), 1u) << trace.all();
  expectHas(trace.lines[0],
            {"undefined instruction in user mode at " + board.place(appSymbol(elf, "faulty_fault")),
             "application \"Faulty undef\""});
  EXPECT_EQ(trace.lines[0].find("report"), std::string::npos) << trace.lines[0];
}

}  // namespace
}  // namespace dorbo::bench
