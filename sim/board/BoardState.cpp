// The board's state: its sections in their order, the board's own section,
// the flash by the pages that hold anything, and the identity of the images
// a state belongs to.
#include <cstring>

#include "board/BoardParts.h"
#include "board/StateFile.h"
#include "core/Files.h"
#include "core/StateFields.h"

namespace dorbo::sim {

namespace {

// Flash is saved by the pages that hold anything: most of it is erased.
constexpr uint32_t kFlashPage = 0x1000;
// What a state may hold: a halt reason is one line of the board's, and no run
// counts anywhere near 2^62 cycles (146 years at 1 GHz).
constexpr size_t kMaxHaltReason = 512;
constexpr uint64_t kMaxCycles = uint64_t{1} << 62;
// A bank's field of the flash section: a count, then each page's number and bytes.
constexpr std::string_view kFlashPagesKind = "pages (u32 count, then u32 page and u8[4096] each)";
static_assert(kFlashPage == 4096, "the flash section's layout names its page size");

const char* cyclesName(Board::Options::Cycles c) {
  return c == Board::Options::Cycles::Flat ? "flat" : "model";
}

bool erased(const uint8_t* page) {
  return page[0] == Flash::kErased && std::memcmp(page, page + 1, kFlashPage - 1) == 0;
}

}  // namespace

// The big parts of fixed size come first, so that a history that keeps its
// states in pieces finds their pieces at the same places each time.
std::vector<std::pair<std::string, Stateful*>> Board::Parts::stateful() {
  std::vector<std::pair<std::string, Stateful*>> s{
      {"RAM", &ram}, {std::string(lcd.name()), &lcd}, {"CLOCK", &clock}, {"CPU", cpu.get()}};
  for (Device* d : devices()) {
    if (d != &lcd) s.emplace_back(std::string(d->name()), d);
  }
  s.emplace_back("PORTS", &ports);
  s.emplace_back("KEYPAD", &keypad);
  return s;
}

// The options that shape time come first, so that a state is not run on a
// board that would go on differently.
template <class V>
void Board::Parts::boardFields(V& v, Options& madeWith) {
  v("crystal", madeWith.crystalHz);
  v("cycles per instruction", madeWith.cyclesPerInstruction);
  v("cycle model", madeWith.cycles,
    atMost(static_cast<uint8_t>(Options::Cycles::Flat), "a cycle model the board does not have"));
  v("base time", baseTime);
  v("base cycles", baseCycles);
  v("core clock", cclk);
  v("halted", cpuHalted);
  v("halt reason", haltReason, atMost(kMaxHaltReason, "a halt reason longer than any the board gives"));
}

void Board::Parts::saveBoard(StateWriter& w) const {
  Options madeWith = options;
  FieldWriter v(w);
  const_cast<Parts*>(this)->boardFields(v, madeWith);
}

void Board::Parts::loadBoard(StateReader& r) {
  Options madeWith = options;
  FieldReader v(r);
  boardFields(v, madeWith);
  if (madeWith.cycles != options.cycles) {
    throw StateError(std::string("the state was made with --cycles ") + cyclesName(madeWith.cycles) +
                     "; this board runs --cycles " + cyclesName(options.cycles));
  }
  if (madeWith.crystalHz != options.crystalHz ||
      madeWith.cyclesPerInstruction != options.cyclesPerInstruction) {
    throw StateError("the state was made on a board with a " + std::to_string(madeWith.crystalHz) +
                     " Hz crystal and " + std::to_string(madeWith.cyclesPerInstruction) +
                     " cycles per instruction; this one has " + std::to_string(options.crystalHz) +
                     " Hz and " + std::to_string(options.cyclesPerInstruction));
  }
  r.require(cclk == scb.cclkHz(), "a core clock other than the one the SCB's registers give");
  // The CPU's time is the clock's: its cycles since the base at cclk.
  const uint64_t now = cpu->cycles();
  r.require(now <= kMaxCycles && baseCycles <= now, "a cycle base the CPU's count has not reached");
  const auto since = static_cast<unsigned __int128>(now - baseCycles);
  const unsigned __int128 time = baseTime + (since * kPsPerSecond + cclk - 1) / cclk;
  r.require(time == clock.now(), "a time base that does not give the clock's time");
}

// Each interrupt line into the VIC is what its block drives.
void Board::Parts::checkInterruptLines() const {
  uint32_t driven = 0;
  for (const auto& [part, on] : {std::pair{Part::Timer0, timer0.ir() != 0},
                                 {Part::Timer1, timer1.ir() != 0},
                                 {Part::Uart0, uart0.interrupting()},
                                 {Part::Uart1, uart1.interrupting()}}) {
    if (on) driven |= 1u << *windowOf(part).channel;
  }
  if (vic.hardwareLines() != driven)
    throw StateError("the state's VIC section holds interrupt lines other than its blocks drive");
}

const Board::Parts::FlashPages& Board::Parts::programmedPages() {
  if (flashPages.at == flashChanges) return flashPages;
  const auto bankList = banks();
  for (size_t b = 0; b < bankList.size(); ++b) {
    auto& pages = flashPages.pages[b];
    pages.clear();
    const uint8_t* data = bankList[b]->data();
    for (uint32_t page = 0; page < map::kBankSize / kFlashPage; ++page) {
      if (!erased(data + page * kFlashPage)) pages.push_back(page);
    }
  }
  flashPages.at = flashChanges;
  return flashPages;
}

void Board::Parts::saveFlash(StateWriter& w) {
  const FlashPages& programmed = programmedPages();
  const auto bankList = banks();
  for (size_t b = 0; b < bankList.size(); ++b) {
    const size_t at = w.size();
    w.u32(static_cast<uint32_t>(programmed.pages[b].size()));
    for (uint32_t page : programmed.pages[b]) {
      w.u32(page);
      w.bytes(std::span(bankList[b]->data() + page * kFlashPage, kFlashPage));
    }
    if (w.recording()) w.noteField("bank " + std::to_string(b), kFlashPagesKind, w.size() - at);
  }
}

// Only the pages that differ are written, and only their code is translated again.
void Board::Parts::loadFlash(StateReader& r) {
  const auto bankList = banks();
  for (size_t b = 0; b < bankList.size(); ++b) {
    std::vector<bool> programmed(map::kBankSize / kFlashPage, false);
    uint32_t last = 0;
    const uint32_t count = r.u32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t page = r.u32();
      if (page >= programmed.size()) throw StateError("the state's flash section has a page beyond the bank");
      // In order, each once, as they are saved.
      r.require(i == 0 || page > last, "its pages out of order or twice");
      last = page;
      const auto bytes = r.bytes(kFlashPage);
      programmed[page] = true;
      uint8_t* at = bankList[b]->data() + page * kFlashPage;
      if (std::memcmp(at, bytes.data(), kFlashPage) == 0) continue;
      std::memcpy(at, bytes.data(), kFlashPage);
      flashChanged(kBankBases[b] + page * kFlashPage, kFlashPage);
    }
    for (uint32_t page = 0; page < programmed.size(); ++page) {
      uint8_t* at = bankList[b]->data() + page * kFlashPage;
      if (programmed[page] || erased(at)) continue;
      std::memset(at, Flash::kErased, kFlashPage);
      flashChanged(kBankBases[b] + page * kFlashPage, kFlashPage);
    }
  }
}

// Code translated from any of the chip's repeats, and from the boot alias, is stale.
void Board::Parts::flashChanged(uint32_t address, uint32_t size) {
  const uint32_t bank = address & ~(map::kBankWindow - 1);
  const uint32_t offset = address & (map::kBankSize - 1);
  for (uint32_t mirror = 0; mirror < map::kBankWindow; mirror += map::kBankSize) {
    cpu->invalidate(bank + mirror + offset, size);
  }
  cpu->invalidate(map::kBootAlias, Bus::kPage);
  ++flashChanges;
}

void Board::Parts::saveAll(StateWriter& w, bool withFlash) {
  syncClock();
  for (const auto& [name, part] : stateful()) {
    w.begin(name);
    part->save(w);
    w.end();
  }
  w.begin("BOARD");
  saveBoard(w);
  w.end();
  if (!withFlash) return;
  w.begin("FLASH");
  saveFlash(w);
  w.end();
}

void Board::Parts::loadAll(StateReader& r, bool withFlash) {
  for (const auto& [name, part] : stateful()) {
    r.begin(name);
    part->load(r);
    r.end();
  }
  checkInterruptLines();
  r.begin("BOARD");
  loadBoard(r);
  r.end();
  if (withFlash) {
    r.begin("FLASH");
    loadFlash(r);
    r.end();
  }
  if (!r.atEnd()) throw StateError("the state goes on after its last section");
}

// What follows from the state, and what the last run left that a loaded
// state does not have.
void Board::Parts::afterLoad() {
  // Code may run from RAM.
  cpu->invalidate(map::kRam, map::kRamSize);
  refreshAlias();
  vicRequests = vic.irq() || vic.fiq();
  clearInjection();
  injectedChannel.reset();
  callActive = callReturned = false;
  haltOnce = false;
  if (idle) idle->reset();
}

void Board::saveSections(StateWriter& w, bool withFlash) { parts_->saveAll(w, withFlash); }

void Board::loadSections(std::span<const uint8_t> sections, bool withFlash) {
  Parts& p = *parts_;
  p.changed();
  StateWriter before;
  p.saveAll(before, withFlash);
  try {
    StateReader r(sections);
    p.loadAll(r, withFlash);
  } catch (const StateError&) {
    StateReader back(before.data());
    p.loadAll(back, withFlash);
    p.afterLoad();
    throw;
  }
  p.afterLoad();
}

std::vector<uint8_t> Board::saveState() {
  StateWriter w;
  parts_->saveAll(w, true);
  return statefile::wrap(w.data(), imageIdentity());
}

bool Board::loadState(std::span<const uint8_t> file, std::string* error) {
  const auto sections = statefile::unwrap(file, imageIdentity(), error);
  if (!sections) return false;
  try {
    loadSections(*sections, true);
  } catch (const StateError& e) {
    return fail(error, e.what());
  }
  return true;
}

bool Board::saveStateFile(const std::string& path, std::string* error) {
  const std::vector<uint8_t> bytes = saveState();
  std::string why;
  if (!writeFileWhole(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      &why))
    return fail(error, path + ": cannot write the state there: " + why);
  return true;
}

bool Board::loadStateFile(const std::string& path, std::string* error) {
  std::string why;
  const auto bytes = readBoundedFile(
      path, "a state file",
      [](std::span<const uint8_t>) {
        return FileLimit{statefile::kMaxFileBytes, "a state file"};
      },
      &why);
  if (!bytes) return fail(error, why);
  if (!loadState(*bytes, &why)) return fail(error, path + ": " + why);
  return true;
}

uint64_t Board::imageIdentity() {
  Parts& p = *parts_;
  if (!p.identityStale) return p.identity;
  const Parts::FlashPages& programmed = p.programmedPages();
  const auto bankList = p.banks();
  uint64_t h = statefile::hash({});
  for (size_t b = 0; b < bankList.size(); ++b) {
    for (uint32_t page : programmed.pages[b]) {
      const uint32_t where = static_cast<uint32_t>(b) * map::kBankSize + page * kFlashPage;
      h = statefile::hash(std::span(reinterpret_cast<const uint8_t*>(&where), sizeof where), h);
      h = statefile::hash(std::span(bankList[b]->data() + page * kFlashPage, kFlashPage), h);
    }
  }
  p.identity = h;
  p.identityStale = false;
  return h;
}

uint64_t Board::flashChanges() const { return parts_->flashChanges; }

// A debugger's write into flash changes its contents but not the identity of
// the images, which is fixed first.
void Board::debuggerWrite(uint32_t address, unsigned size) {
  Parts& p = *parts_;
  const Bus::Region* r = p.bus.find(address);
  if (!r || !r->memory) return;
  const uint8_t* at = r->memory + (address - r->base);
  const auto bankList = p.banks();
  for (size_t b = 0; b < bankList.size(); ++b) {
    const uint8_t* data = bankList[b]->data();
    if (at < data || at >= data + bankList[b]->size()) continue;
    imageIdentity();
    p.flashChanged(Parts::kBankBases[b] + static_cast<uint32_t>(at - data), size);
  }
}

}  // namespace dorbo::sim
