// Images into flash: read, placed by the flash packer's rules, their bytes
// written and their symbols kept; the firmware's stack symbols give each
// mode's stack range.
#include <cstdio>
#include <cstring>

#include "board/BoardParts.h"

namespace dorbo::sim {

namespace {

// The firmware's stack symbols: each mode's stack runs from the next
// symbol (its bottom) up to its own.
struct StackSymbols {
  Mode mode;
  const char* top;
  const char* bottom;
};
constexpr std::array<StackSymbols, 6> kStacks{{
    {Mode::Undefined, "Undef_Stack", "Abort_Stack"},
    {Mode::Abort, "Abort_Stack", "FIQ_Stack"},
    {Mode::Fiq, "FIQ_Stack", "IRQ_Stack"},
    {Mode::Irq, "IRQ_Stack", "Supvi_Stack"},
    {Mode::Supervisor, "Supvi_Stack", "User_Stack"},
    {Mode::User, "User_Stack", "EndOfRam"},
}};

}  // namespace

static_assert(map::kBankSize == flash::kBankSize && map::kBank0 == flash::kFlashBanks[0].base &&
              map::kBank2 == flash::kFlashBanks[1].base);

// An image file read and placed; nullopt with *error when it cannot go in.
std::optional<Board::Parts::Loaded> Board::Parts::placeImage(const std::string& path, flash::ImageKind kind,
                                                             std::string* error) {
  std::string why;
  auto image = readImage(path, flash::rawAddress(kind), &why);
  if (!image) {
    fail(error, why);
    return std::nullopt;
  }
  SymbolTable imageSymbols = std::move(image->symbols);
  const bool fromElf = image->fromElf;
  auto placed = flash::place(path, kind, std::move(*image), &why);
  std::optional<flash::PlacedImage> packedApp;
  if (placed && kind == flash::ImageKind::Firmware && !fromElf &&
      !flash::unpackBank0(*placed, packedApp, &why))
    placed.reset();
  if (!placed || !flashLayout.add(*placed, &why) || (packedApp && !flashLayout.add(*packedApp, &why))) {
    fail(error, why);
    return std::nullopt;
  }
  return Loaded{std::move(*placed), std::move(imageSymbols), fromElf, std::move(packedApp)};
}

// An application's or bank 2's bytes into the flash, and what they bring for
// the observers: the header the app finder will find, the ELF file, its symbols.
void Board::Parts::addToFlash(const std::string& path, Loaded& loaded) {
  for (const Segment& s : loaded.placed.segments) owner->loadBytes(s.address, s.bytes);
  if (loaded.placed.startsWithAppHeader()) appHeaders.push_back(loaded.placed.start());
  if (loaded.fromElf) elfFiles.push_back(path);
  if (!loaded.symbols.empty()) {
    appSymbols.push_back(std::move(loaded.symbols));
    gatherSymbols();
  }
}

bool Board::loadFirmware(const std::string& path, std::string* error) {
  flash::Layout before = std::move(parts_->flashLayout);
  parts_->flashLayout.clear();
  auto loaded = parts_->placeImage(path, flash::ImageKind::Firmware, error);
  if (!loaded) {
    parts_->flashLayout = std::move(before);
    return false;
  }
  parts_->bank0.erase();
  ++parts_->flashChanges;
  parts_->identityStale = true;
  for (const Segment& s : loaded->placed.segments) loadBytes(s.address, s.bytes);
  if (loaded->packedApp) {  // a packed bank 0 holds an application past the firmware
    Parts::Loaded app{std::move(*loaded->packedApp), {}, false, std::nullopt};
    parts_->addToFlash(path, app);
  }
  parts_->symbols = std::move(loaded->symbols);
  if (loaded->fromElf) parts_->elfFiles.insert(parts_->elfFiles.begin(), path);
  parts_->gatherSymbols();
  parts_->setStackRanges();
  return true;
}

// The stack guard watches the ranges only when the firmware names every one.
void Board::Parts::setStackRanges() {
  std::vector<StackRange> ranges;
  for (const StackSymbols& st : kStacks) {
    const auto top = symbols.value(st.top), bottom = symbols.value(st.bottom);
    if (top && bottom) ranges.push_back(StackRange{static_cast<uint32_t>(st.mode), *bottom, *top});
  }
  stackGuard.setRanges(ranges.size() == kStacks.size() ? ranges : std::vector<StackRange>{});
}

bool Board::loadApp(const std::string& path, std::string* error) {
  auto loaded = parts_->placeImage(path, flash::ImageKind::App, error);
  if (!loaded) return false;
  parts_->addToFlash(path, *loaded);
  return true;
}

bool Board::loadFlash2(const std::string& path, std::string* error) {
  auto loaded = parts_->placeImage(path, flash::ImageKind::Bank2, error);
  if (!loaded) return false;
  parts_->addToFlash(path, *loaded);
  return true;
}

const std::vector<std::string>& Board::elfFiles() const { return parts_->elfFiles; }

bool Board::loadBytes(uint32_t address, std::span<const uint8_t> bytes, std::string* error) {
  const Bus::Region* r = parts_->bus.find(address);
  if (!r || !r->memory || bytes.size() > r->size - (address - r->base)) {
    char why[96];
    std::snprintf(why, sizeof why, "%zu bytes at 0x%08X do not lie inside one memory region", bytes.size(),
                  address);
    return fail(error, why);
  }
  parts_->changed();
  std::memcpy(r->memory + (address - r->base), bytes.data(), bytes.size());
  const uint32_t bank = address & ~(map::kBankWindow - 1);
  if (bank == map::kBank0 || bank == map::kBank2) {
    parts_->flashChanged(address, static_cast<uint32_t>(bytes.size()));
    parts_->identityStale = true;
    return true;
  }
  parts_->cpu->invalidate(address, static_cast<uint32_t>(bytes.size()));
  parts_->cpu->invalidate(map::kBootAlias, Bus::kPage);
  return true;
}

void Board::Parts::gatherSymbols() {
  described.clear();
  described.addAll(symbols);
  for (const SymbolTable& app : appSymbols) described.addAll(app);
}

}  // namespace dorbo::sim
