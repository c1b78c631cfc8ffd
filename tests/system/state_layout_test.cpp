// The sections of a board state as the blocks' field lists give them. Each
// section's layout (its fields' names and kinds, in order) is recorded below
// with the state format's version: a block whose fields change while the
// version stays fails here. And every check a field carries refuses the
// first value past it, leaving the board as it was.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Firmware.h"
#include "StateEdit.h"
#include "app_launch.h"
#include "board/StateFile.h"
#include "core/StateFields.h"

namespace {

using dorbo::sim::Check;
using dorbo::sim::FieldLayout;
using dorbo::sim::FieldWriter;
using dorbo::sim::SectionLayout;
using dorbo::sim::StateLayout;
using dorbo::sim::StateWriter;
using namespace dorbo::testing;
namespace statefile = dorbo::sim::statefile;

// The layouts of format version kRecordedVersion. A change of any of them
// goes with a new statefile::kVersion, and the table then made again from
// what the failure prints.
constexpr uint32_t kRecordedVersion = 3;
struct Recorded {
  const char* section;
  std::vector<std::string> fields;  // each "name kind"
};
const Recorded kLayouts[] = {
    {"RAM", {"bytes u8[65536]"}},
    {"LCD",
     {"memory u8[2][2560]", "grey levels u8[8]", "pending command u8", "awaiting parameter flag",
      "contrast u8", "page u32", "column u32", "second byte flag", "display on flag", "rows reversed flag",
      "columns reversed flag", "command bytes u64", "data bytes u64"}},
    {"CLOCK", {"now u64", "next event u64"}},
    {"CPU",
     {"core u32[17]", "user u32[7]", "SPSR u32", "FIQ u32[7]", "SPSR u32", "IRQ u32[2]", "SPSR u32",
      "supervisor u32[2]", "SPSR u32", "abort u32[2]", "SPSR u32", "undefined u32[2]", "SPSR u32",
      "executed u64", "cycles u64"}},
    {"SCB",
     {"PLLCON written u32", "PLLCFG written u32", "PLLCON u32", "PLLCFG u32", "VPBDIV u32", "SCS u32",
      "MEMMAP u32", "PCON u32", "feed opened flag", "locked flag", "lock event"}},
    {"VIC",
     {"lines u32", "VICSoftInt u32", "VICIntSelect u32", "VICIntEnable u32", "VICProtection u32",
      "VICDefVectAddr u32", "VICVectAddr u32[16]", "VICVectCntl u32[16]", "in service u8[17]",
      "in service depth u32"}},
    {"TIMER0",
     {"IR u32", "TCR u32", "PR u32", "MCR u32", "MR u32[4]", "base TC u32", "base PC u32", "base rate u64",
      "base cycle u64", "zero pending flag", "match event"}},
    {"TIMER1",
     {"IR u32", "TCR u32", "PR u32", "MCR u32", "MR u32[4]", "base TC u32", "base PC u32", "base rate u64",
      "base cycle u64", "zero pending flag", "match event"}},
    {"UART0",
     {"DLL u8",
      "DLM u8",
      "IER u8",
      "LCR u8",
      "FCR u8",
      "SCR u8",
      "FDR u8",
      "TER u8",
      "TX FIFO bytes",
      "shifting optional u8",
      "THRE pending flag",
      "two since THRE flag",
      "RX FIFO bytes",
      "RX line bytes",
      "timeout pending flag",
      "overrun flag",
      "shift done event",
      "THRE event",
      "RX arrival event",
      "RX timeout event"}},
    {"UART1",
     {"DLL u8",
      "DLM u8",
      "IER u8",
      "LCR u8",
      "FCR u8",
      "SCR u8",
      "FDR u8",
      "TER u8",
      "TX FIFO bytes",
      "shifting optional u8",
      "THRE pending flag",
      "two since THRE flag",
      "RX FIFO bytes",
      "RX line bytes",
      "timeout pending flag",
      "overrun flag",
      "shift done event",
      "THRE event",
      "RX arrival event",
      "RX timeout event"}},
    {"GPIO", {}},
    {"FIO", {"FIOMASK u32[2]"}},
    {"ADC",
     {"ADCR u32", "inputs u16[8]", "ADDR u32[8]", "ADGDR u32", "running flag", "run rate u64",
      "run start u64", "run cycles per conversion u64", "sequence u32[8]", "sequence length u32",
      "folded u64"}},
    {"PINSEL", {"PINSEL u32[3]"}},
    {"EMC", {"BCFG u32[4]"}},
    {"WDT", {}},
    {"PWM", {}},
    {"I2C0", {}},
    {"SPI0", {}},
    {"RTC", {}},
    {"SPI1", {}},
    {"I2C1", {}},
    {"PORTS", {"IODIR u32[4]", "latches u32[4]"}},
    {"KEYPAD", {"down u64"}},
    {"BOARD",
     {"crystal u64", "cycles per instruction u32", "cycle model u8", "base time u64", "base cycles u64",
      "core clock u64", "halted flag", "halt reason bytes"}},
    {"FLASH",
     {"bank 0 pages (u32 count, then u32 page and u8[4096] each)",
      "bank 1 pages (u32 count, then u32 page and u8[4096] each)"}},
};

std::vector<std::string> layoutOf(const SectionLayout& s) {
  std::vector<std::string> fields;
  for (const FieldLayout& f : s.fields) fields.push_back(f.name + " " + f.kind);
  return fields;
}

// The layouts as this table's entries.
std::string tableOf(const StateLayout& layout) {
  std::ostringstream out;
  for (const SectionLayout& s : layout) {
    out << "    {\"" << s.name << "\", {";
    const char* comma = "";
    for (const std::string& f : layoutOf(s)) {
      out << comma << '"' << f << '"';
      comma = ", ";
    }
    out << "}},\n";
  }
  return out.str();
}

// A board at its main menu with bytes on the serial line, its state's bytes
// and their layout, from one save.
struct Saved {
  std::unique_ptr<dorbo::sim::Board> board = bootBoard({}, StackGuard::Off);
  StateLayout layout;
  state::File file;
  Saved() {
    board->runFor(kBootToMainMenu);
    board->sendSerial("d m 0 ff\r");
    board->runFor(3 * kMs);
    StateWriter w;
    w.recordLayout(&layout);
    board->saveSections(w, true);
    file = statefile::wrap(w.data(), board->imageIdentity());
  }
};

TEST(StateLayout, EachSectionKeepsTheLayoutItsFormatVersionHas) {
  const Saved saved;
  const std::string now = tableOf(saved.layout);
  ASSERT_EQ(statefile::kVersion, kRecordedVersion)
      << "the state format is version " << statefile::kVersion << "; record its layouts here:\n"
      << now;
  std::vector<std::string> recordedSections, sections;
  for (const Recorded& r : kLayouts) recordedSections.push_back(r.section);
  for (const SectionLayout& s : saved.layout) sections.push_back(s.name);
  ASSERT_EQ(sections, recordedSections) << "the sections changed without the format version; now:\n" << now;
  for (size_t i = 0; i < saved.layout.size(); ++i) {
    EXPECT_EQ(layoutOf(saved.layout[i]), kLayouts[i].fields)
        << "the " << kLayouts[i].section << " section's layout changed while the format version stayed "
        << kRecordedVersion << ": make statefile::kVersion " << kRecordedVersion + 1
        << " and record the layouts:\n"
        << now;
  }
}

// A byte that a block writes beside its field list would be missed by the
// layout: recording refuses it.
TEST(StateLayout, BytesOutsideTheFieldsAreRefusedWhileRecording) {
  StateLayout layout;
  StateWriter w;
  w.recordLayout(&layout);
  w.begin("FIELDS");
  FieldWriter v(w);
  v("count", uint32_t{7});
  w.end();
  w.begin("AROUND");
  v("count", uint32_t{7});
  w.u8(1);
  EXPECT_THROW(w.end(), std::logic_error);
  ASSERT_EQ(layout.size(), 2u);
  EXPECT_EQ(layoutOf(layout[0]), std::vector<std::string>{"count u32"});
}

// The first value of `unit` bytes that the check refuses, if there is one.
std::optional<uint64_t> pastCheck(const Check& c, unsigned unit) {
  const unsigned bits = 8 * unit;
  const uint64_t all = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  if (c.rule == Check::Rule::AtMost) {
    if (c.limit >= all) return std::nullopt;
    return c.limit + 1;
  }
  const uint64_t outside = all & ~c.limit;
  if (outside == 0) return std::nullopt;
  return outside & (~outside + 1);  // its lowest bit
}

TEST(StateLayout, EachFieldsCheckRefusesTheFirstValuePastIt) {
  Saved saved;
  auto& board = *saved.board;
  ASSERT_TRUE(board.loadState(saved.file));
  const state::File before = board.saveState();
  unsigned checked = 0;
  for (const SectionLayout& s : saved.layout) {
    for (const FieldLayout& f : s.fields) {
      if (f.check.rule == Check::Rule::Any) continue;
      const std::string name = s.name + " " + f.name;
      const auto past = pastCheck(f.check, f.unit);
      if (!past) {
        ADD_FAILURE() << name << ": its check allows every value it can hold";
        continue;
      }
      state::File file = saved.file;
      if (f.kind == "bytes") {
        // A byte string one longer than it may be.
        const uint64_t length = state::get(file, s.name, f.at, f.unit);
        state::set(file, s.name, f.at, f.unit, *past);
        state::insert(file, s.name, f.at + f.unit + length, state::File(*past - length, 'x'));
      } else {
        state::set(file, s.name, f.at, f.unit, *past);
      }
      std::string error;
      EXPECT_FALSE(board.loadState(file, &error)) << name;
      EXPECT_EQ(error, "the state's " + s.name + " section holds " + std::string(f.check.what)) << name;
      EXPECT_TRUE(board.saveState() == before) << name << ": the board changed";
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
