// The app finder of the real image on the emulator, with small application
// images of the test's own placed in flash.
#include <cinttypes>
#include <optional>
#include <vector>

#include "menu_driver.h"

namespace menusys {
namespace {

using dorbo::testing::lcdMatches;
using dorbo::testing::sym;

constexpr uint32_t Bank0Probe = 0x80010000, Bank2Probe = 0x82000000;
constexpr uint32_t NameOffset = 0x20, CodeOffset = 0x40;

// Thumb code of the entries.
const std::vector<uint16_t> ReturnMinus5 = {0x2004, 0x43C0, 0x4770};  // movs r0, #4; mvns r0, r0; bx lr
const std::vector<uint16_t> ReturnLiteral = {0x4800, 0x4770};         // ldr r0, [pc, #0]; bx lr; literal
const std::vector<uint16_t> LoadUnmapped = {0x4801, 0x6800, 0x4770,
                                            0x46C0};          // ldr r0, [pc, #4]; ldr r0, [r0]
const std::vector<uint16_t> CallService8 = {0xDF08, 0x4770};  // svc 8
// ARM code, as halfwords: mvn r0, #4; bx lr.
const std::vector<uint16_t> ArmReturnMinus5 = {0x0004, 0xE3E0, 0xFF1E, 0xE12F};

void putLe(std::vector<uint8_t>& v, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Header, name and entry (Thumb unless `arm`); `literal` follows the code on
// a word boundary.
void putApp(Board& b, uint32_t at, const char* name, const std::vector<uint16_t>& code, uint32_t literal = 0,
            bool arm = false) {
  std::vector<uint8_t> image(0x80, 0);
  std::memcpy(image.data(), "DORBOAPP", 8);
  putLe(image, 12, at);
  putLe(image, 16, at + CodeOffset + (arm ? 0 : 1));  // bit 0: Thumb
  putLe(image, 24, at + NameOffset);
  std::memcpy(image.data() + NameOffset, name, std::strlen(name) + 1);
  for (size_t i = 0; i < code.size(); ++i) {
    image[CodeOffset + 2 * i] = uint8_t(code[i]);
    image[CodeOffset + 2 * i + 1] = uint8_t(code[i] >> 8);
  }
  putLe(image, (CodeOffset + 2 * code.size() + 3) & ~size_t(3), literal);
  b.loadBytes(at, image);
}

void openFinder(Board& b) {
  for (int i = 0; i < 4; ++i) tap(b, PosDown);
  tap(b, PosOk);
  runMs(b, 300);
  EXPECT_TRUE(isCurrent(b, "Appfinder_Mainmenu"));
}

std::unique_ptr<Board> bootWith(const std::function<void(Board&)>& flash) {
  auto b = dorbo::testing::bootBoard();
  b->setAnalog(BatteryInput, ChargedBattery);
  flash(*b);
  const auto shown = [&] { return isCurrent(*b, "Dorbo_Mainmenu"); };
  EXPECT_EQ(b->runUntil(shown, 5000 * kPsPerMs), dorbo::sim::StopReason::Condition);
  runMs(*b, 250);
  return b;
}

TEST(AppFinder, ListsBothProbeAddressesInProbeOrder) {
  auto b = bootWith([](Board& b) {
    putApp(b, Bank2Probe, "Zweite", ReturnMinus5);
    putApp(b, Bank0Probe, "Erste", ReturnMinus5);
  });
  openFinder(*b);
  EXPECT_EQ(word(*b, "AppAnzahl"), 2u);
  EXPECT_EQ(b->read32(sym(*b, "Appliste")), Bank0Probe);
  EXPECT_EQ(b->read32(sym(*b, "Appliste") + 4), Bank2Probe);
  EXPECT_EQ(word(*b, "FocussedApp"), 0u);
  EXPECT_TRUE(lcdMatches(*b, "appfinder_two"));
}

// Each of the three words the scan checks, wrong by one bit in the second
// header: only the first is listed.
TEST(AppFinder, IgnoresAHeaderWithAWrongMagicWordOrSelfAddress) {
  struct Case {
    const char* what;
    size_t offset;
    uint32_t word;
  };
  const Case cases[] = {
      {"first word of the magic", 0, 0x42524F45u},   // "EORB"
      {"second word of the magic", 4, 0x5050414Eu},  // "NAPP"
      {"self address", 12, Bank2Probe + 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bootWith([&](Board& b) {
      putApp(b, Bank0Probe, "Erste", ReturnMinus5);
      putApp(b, Bank2Probe, "Falsch", ReturnMinus5);
      std::vector<uint8_t> wrong(4);
      putLe(wrong, 0, c.word);
      b.loadBytes(Bank2Probe + uint32_t(c.offset), wrong);
    });
    openFinder(*b);
    EXPECT_EQ(word(*b, "AppAnzahl"), 1u);
    EXPECT_EQ(b->read32(sym(*b, "Appliste")), Bank0Probe);
  }
}

TEST(AppFinder, SaysSoWhenNothingIsFound) {
  auto b = bootToMenu();
  openFinder(*b);
  EXPECT_EQ(word(*b, "AppAnzahl"), 0u);
  EXPECT_EQ(word(*b, "FocussedApp"), 0xFFFFFFFFu);
  EXPECT_TRUE(lcdMatches(*b, "appfinder_empty"));  // "keine Apps gefunden"
}

TEST(AppFinder, UpFromTheFirstEntryReachesEscAndOkThereLeaves) {
  auto b = bootWith([](Board& b) { putApp(b, Bank0Probe, "Erste", ReturnMinus5); });
  openFinder(*b);
  tap(*b, PosUp);
  EXPECT_EQ(focusOf(*b, "Appfinder_Mainmenu_focussed"), sym(*b, "Appfinder_exit"));
  EXPECT_EQ(word(*b, "FocussedApp"), 0u);
  EXPECT_EQ(word(*b, "ListenOffset"), 0u);
  tap(*b, PosOk);
  runMs(*b, 100);
  EXPECT_TRUE(isCurrent(*b, "Dorbo_Mainmenu"));
}

TEST(AppFinder, BackInTheListLeaves) {
  auto b = bootWith([](Board& b) { putApp(b, Bank0Probe, "Erste", ReturnMinus5); });
  openFinder(*b);
  tap(*b, PosBack);
  runMs(*b, 100);
  EXPECT_TRUE(isCurrent(*b, "Dorbo_Mainmenu"));
}

// A header whose name cannot be read safely: opening the finder, as often as
// one likes, lists it with a placeholder instead of ending in a data abort.
TEST(AppFinder, ANameThatCannotBeReadListsAsAPlaceholderWithoutAFault) {
  struct Case {
    const char* what;
    uint32_t name;
    std::string bytes;
  };
  const Case cases[] = {
      {"reserved space", 0x90000000u, ""},
      {"no NUL before the end of bank 2", 0x82FFFFFCu, "Ende"},
  };
  std::optional<dorbo::sim::LcdImage> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bootWith([&](Board& b) {
      putApp(b, Bank2Probe, "Erste", ReturnMinus5);
      std::vector<uint8_t> pointer(4);
      putLe(pointer, 0, c.name);
      b.loadBytes(Bank2Probe + 24, pointer);
      if (!c.bytes.empty()) b.loadBytes(c.name, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    });
    b->takeSerialOutput();
    for (int i = 0; i < 2; ++i) {
      openFinder(*b);
      EXPECT_EQ(word(*b, "AppAnzahl"), 1u);
      if (!first) {
        EXPECT_TRUE(lcdMatches(*b, "appfinder_unreadable_name"));
        first = b->lcd();
      }
      EXPECT_EQ(differences(*first, b->lcd(), 0, 0, -1, -1, 16).outside, 0u) << "the clock aside";
      tap(*b, PosBack);
      runMs(*b, 300);
    }
    EXPECT_EQ(b->takeSerialOutput().find("Restart"), std::string::npos);
  }
}

// A name without its NUL before the erased flash that follows it costs a
// draw of the list no more than a normal name: opening the list and moving
// its focus down and up take the same instructions within a quarter (the
// longer name's bytes are checked each draw), where a name check that ran to
// the end of the bank took seconds a draw.
TEST(AppFinder, ANameRunningIntoErasedFlashListsAsFastAsANormalOne) {
  constexpr uint32_t RunOnName = Bank2Probe + 0x80;  // past the image: erased flash follows
  const auto work = [&](bool runsOn) {
    auto b = bootWith([&](Board& b) {
      putApp(b, Bank0Probe, "Erste", ReturnMinus5);
      putApp(b, Bank2Probe, "Zweite", ReturnMinus5);
      if (!runsOn) return;
      std::vector<uint8_t> pointer(4);
      putLe(pointer, 0, RunOnName);
      b.loadBytes(Bank2Probe + 24, pointer);
      b.loadBytes(RunOnName, std::vector<uint8_t>{'L', 'a', 'n', 'g'});
    });
    const uint64_t before = b->instructionsExecuted() - b->idleSkippedInstructions();
    openFinder(*b);
    tap(*b, PosDown);
    runMs(*b, 100);
    EXPECT_EQ(word(*b, "FocussedApp"), 1u) << "the cursor key moved the focus at once";
    tap(*b, PosUp);
    runMs(*b, 100);
    EXPECT_EQ(word(*b, "FocussedApp"), 0u);
    return b->instructionsExecuted() - b->idleSkippedInstructions() - before;
  };
  const uint64_t normal = work(false), runOn = work(true);
  EXPECT_LT(runOn, normal + normal / 4) << "normal " << normal << ", run-on name " << runOn;
}

struct ResultCase {
  const char* name;
  std::vector<uint16_t> code;
  uint32_t literal;
  const char* reference;
  bool arm = false;  // entered in ARM state (entry bit 0 clear)
};

TEST(AppFinder, ShowsWhatTheAppReturnedForTwoSeconds) {
  const ResultCase cases[] = {
      {"minus five", ReturnMinus5, 0, "appfinder_returned_minus5"},
      {"ten digits", ReturnLiteral, 1234567890u, "appfinder_returned_overflow"},
      {"minus five from ARM code", ArmReturnMinus5, 0, "appfinder_returned_minus5", true},
  };
  for (const ResultCase& c : cases) {
    auto b = bootWith([&](Board& b) { putApp(b, Bank0Probe, "Rechner", c.code, c.literal, c.arm); });
    openFinder(*b);
    const auto list = b->lcd();
    tap(*b, PosOk);
    EXPECT_TRUE(lcdMatches(*b, c.reference)) << c.name;
    runMs(*b, 1500);  // still up well into the two seconds
    EXPECT_TRUE(lcdMatches(*b, c.reference)) << c.name;
    runMs(*b, 600);
    EXPECT_EQ(differences(list, b->lcd(), 0, 0, -1, -1, 16).outside, 0u) << c.name;
    EXPECT_TRUE(isCurrent(*b, "Appfinder_Mainmenu")) << c.name;
  }
}

// The entry is called on the user stack below the frames of the main loop,
// the dispatcher and the list's key handler; at least half of it is left.
TEST(AppFinder, AnAppStartsWithHalfTheUserStackFree) {
  auto b = bootWith([](Board& b) { putApp(b, Bank0Probe, "Tief", ReturnMinus5); });
  openFinder(*b);
  const uint32_t entry = Bank0Probe + CodeOffset;
  b->addBreakpoint(entry);
  b->press(PosOk);
  ASSERT_EQ(b->runUntil([] { return false; }, 200 * kPsPerMs), dorbo::sim::StopReason::Breakpoint);
  EXPECT_EQ(b->reg(dorbo::sim::Reg::PC), entry);
  const uint32_t sp = b->reg(dorbo::sim::Reg::SP), bottom = sym(*b, "EndOfRam"), top = sym(*b, "User_Stack");
  std::printf("user stack in use when an application starts: %u bytes; %u left to it\n", top - sp,
              sp - bottom);
  EXPECT_EQ(b->reg(dorbo::sim::Reg::CPSR) & ModeBits, UserMode);
  EXPECT_GE(sp - bottom, (top - bottom) / 2);
  b->removeBreakpoint(entry);
  b->release(PosOk);
  runMs(*b, 100);
  EXPECT_TRUE(isCurrent(*b, "Appfinder_Mainmenu"));
}

struct RestartCase {
  const char* name;
  std::vector<uint16_t> code;
  uint32_t literal;
  const char* cause;
};

TEST(AppFinder, AnAppThatFaultsOrRestartsEndsInAWarmStartWithItsCause) {
  const RestartCase cases[] = {
      {"data abort", LoadUnmapped, 0x30000000u, " wegen data Abort, \r\n"},
      {"service 8", CallService8, 0, " wegen Warmstart, \r\n"},
  };
  for (const RestartCase& c : cases) {
    auto b = bootWith([&](Board& b) { putApp(b, Bank0Probe, "Absturz", c.code, c.literal); });
    openFinder(*b);
    b->takeSerialOutput();
    tap(*b, PosOk);
    runMs(*b, 500);
    const std::string out = b->takeSerialOutput();
    EXPECT_NE(out.find("Dorbo Base 0.02 (GCC)"), std::string::npos) << c.name;
    const size_t at = out.find("Restart bei ");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.substr(at + 20, std::strlen(c.cause)), c.cause) << c.name;
    if (c.code == LoadUnmapped) {
      char address[9];
      std::snprintf(address, sizeof address, "%08" PRIX32, Bank0Probe + CodeOffset + 2 + 8);
      EXPECT_EQ(out.substr(at + 12, 8), address);  // the aborting load + 8
    }
    runMs(*b, 3500);
    EXPECT_TRUE(isCurrent(*b, "Dorbo_Mainmenu")) << c.name;
  }
}

}  // namespace
}  // namespace menusys
