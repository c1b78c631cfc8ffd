#include "board/Board.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/EmptyBank.h"
#include "board/Flash.h"
#include "board/Image.h"
#include "board/Keypad.h"
#include "board/LcdController.h"
#include "board/Placement.h"
#include "board/Ram.h"
#include "chip/Adc.h"
#include "chip/Gpio.h"
#include "chip/MemoryController.h"
#include "chip/PinConnect.h"
#include "chip/SystemControl.h"
#include "chip/Timer.h"
#include "chip/Uart.h"
#include "chip/Vic.h"
#include "core/Bus.h"
#include "core/Trace.h"
#include "core/Unmodelled.h"
#include "cpu/Cpu.h"
#include "cpu/IdleSkip.h"
#include "cpu/StackGuard.h"

namespace dorbo::sim {

namespace {

// Where the blocks of the LPC2220 sit. VPB blocks have 16 KiB windows.
constexpr uint32_t kVpbWindow = 0x4000;
constexpr uint32_t kWdt = 0xE0000000;
constexpr uint32_t kTimer0 = 0xE0004000;
constexpr uint32_t kTimer1 = 0xE0008000;
constexpr uint32_t kUart0 = 0xE000C000;
constexpr uint32_t kUart1 = 0xE0010000;
constexpr uint32_t kPwm = 0xE0014000;
constexpr uint32_t kI2c0 = 0xE001C000;
constexpr uint32_t kSpi0 = 0xE0020000;
constexpr uint32_t kRtc = 0xE0024000;
constexpr uint32_t kGpio = 0xE0028000;
constexpr uint32_t kPinConnect = 0xE002C000;
constexpr uint32_t kSpi1 = 0xE0030000;
constexpr uint32_t kAdc = 0xE0034000;
constexpr uint32_t kI2c1 = 0xE005C000;
constexpr uint32_t kSystemControl = 0xE01FC000;
constexpr uint32_t kEmc = 0xFFE00000;
constexpr uint32_t kEmcWindow = 0x4000;
constexpr uint32_t kVic = 0xFFFFF000;
constexpr uint32_t kVicWindow = 0x1000;
constexpr uint32_t kFastGpio = 0x3FFFC000;
constexpr uint32_t kFastGpioWindow = 0x4000;
constexpr uint32_t kBootAlias = 0x00000000;
constexpr uint32_t kBootBlockSize = 0x2000;

// VIC channels of the blocks that interrupt.
constexpr unsigned kChannelTimer0 = 4;
constexpr unsigned kChannelTimer1 = 5;
constexpr unsigned kChannelUart0 = 6;
constexpr unsigned kChannelUart1 = 7;

// A called function returns here: a reserved address, so the return is a
// prefetch abort that the board recognises.
constexpr uint32_t kCallReturn = 0xF0000000;
constexpr uint32_t kArmInstructionBytes = 4;
constexpr uint32_t kThumbInstructionBytes = 2;

constexpr uint32_t kBacklightPin = 1u << 4;  // P0.4, low = light on
constexpr uint32_t kUartErrorBits = 0x9E;    // LSR OE, PE, FE, BI, RXFE: cleared by a read

constexpr std::array<std::pair<uint32_t, const char*>, 7> kUnmodelled{{
    {kWdt, "WDT"}, {kPwm, "PWM"}, {kI2c0, "I2C0"}, {kSpi0, "SPI0"}, {kRtc, "RTC"}, {kSpi1, "SPI1"}, {kI2c1, "I2C1"}}};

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

// What a CPU read of a block does, as far as idle skipping cares: Pure reads
// change nothing and give the same value until the next clock event.
enum class ReadKind { Pure, Effect, Vic, Uart, Timer };
struct ReadRule {
  uint32_t base, size;
  ReadKind kind;
};
constexpr std::array<ReadRule, 11> kReadRules{{
    {kFastGpio, kFastGpioWindow, ReadKind::Pure},
    {kTimer0, kVpbWindow, ReadKind::Timer},
    {kTimer1, kVpbWindow, ReadKind::Timer},
    {kUart0, kVpbWindow, ReadKind::Uart},
    {kUart1, kVpbWindow, ReadKind::Uart},
    {kGpio, kVpbWindow, ReadKind::Pure},
    {kPinConnect, kVpbWindow, ReadKind::Pure},
    {kSystemControl, kVpbWindow, ReadKind::Pure},
    {kEmc, kEmcWindow, ReadKind::Pure},
    {map::kBank3, map::kBankWindow, ReadKind::Pure},
    {kVic, kVicWindow, ReadKind::Vic},
}};
// ADC results clear their DONE flag when read; the LCD controller and the
// unmodelled blocks are not known to be free of effects.
const ReadRule* readRuleOf(uint32_t address) {
  for (const ReadRule& r : kReadRules) {
    if (address - r.base < r.size) return &r;
  }
  return nullptr;
}

bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

}  // namespace

static_assert(map::kBankSize == flash::kBankSize && map::kBank0 == flash::kFlashBanks[0].base &&
              map::kBank2 == flash::kFlashBanks[1].base);

struct Board::Parts {
  explicit Parts(Options o);

  Options options;
  Clock clock;
  Trace trace{clock};
  Ram ram{map::kRamSize};
  Flash bank0{map::kBankSize};
  Flash bank2{map::kBankSize};
  // The on-chip boot loader ROM is NXP's and not emulated: its 8 KiB read
  // as zero, so that reading them does not abort as a reserved area would.
  std::vector<uint8_t> bootBlock = std::vector<uint8_t>(kBootBlockSize, 0);

  SystemControl scb{clock, trace, options.crystalHz};
  Vic vic{trace};
  Timer timer0{clock, trace, scb, vic, kChannelTimer0};
  Timer timer1{clock, trace, scb, vic, kChannelTimer1};
  Uart uart0{clock, trace, scb, vic, kChannelUart0};
  Uart uart1{clock, trace, scb, vic, kChannelUart1};
  GpioPorts ports;
  LegacyGpio legacyGpio{ports, trace};
  FastGpio fastGpio{ports, trace};
  Adc adc{clock, trace, scb};
  PinConnect pinConnect{trace};
  MemoryController emc{trace};
  LcdController lcd{trace};
  EmptyBank emptyBank;
  Keypad keypad;
  std::vector<std::unique_ptr<Unmodelled>> unmodelled;

  Bus bus;
  std::unique_ptr<Cpu> cpu;
  IdleSkip* idle = nullptr;
  std::unique_ptr<IdleSkip> idleOwner;
  StackGuard stackGuard;
  SymbolTable symbols;                  // the firmware's
  std::vector<SymbolTable> appSymbols;  // each application's
  SymbolTable described;                // all of them, for traces
  std::vector<uint32_t> appHeaders;
  Board* owner = nullptr;
  std::vector<std::string> elfFiles;    // the firmware's first, then the applications'
  flash::Layout flashLayout;            // the images loaded, by the flash packer's rules
  struct Loaded {
    flash::PlacedImage placed;
    SymbolTable symbols;
    bool fromElf;
  };
  std::optional<Loaded> placeImage(const std::string& path, flash::ImageKind kind, std::string* error);
  void addToFlash(const std::string& path, Loaded& loaded);

  std::string serial;
  size_t serialTaken = 0;

  // Virtual time of the CPU: instructions since the base, at cclk.
  Time baseTime = 0;
  uint64_t baseInstructions = 0;
  uint64_t cclk = 0;
  bool running = false;
  bool vicRequests = false;           // nIRQ or nFIQ active, as the VIC last said
  std::optional<uint32_t> aliasBase;  // what the boot alias shows now
  Time sliceEnd = 0;  // the run's target time
  uint64_t budgetChanges = 0;  // the clock's changes() when the budget was last set

  struct Injection {
    uint32_t address;
    unsigned channel;
  };
  std::optional<Injection> injection;
  bool injectionHooked = false;  // a breakpoint of the board's own marks it
  std::optional<unsigned> injectedChannel;  // raised, cleared when the vector is read
  bool callActive = false;
  // What the next reset entry is, for the trace: the core's mode before a
  // reset means nothing.
  const char* resetCause = "power-on reset";
  bool callReturned = false;
  std::string haltReason;
  bool haltOnce = false;   // the stack guard's stop, not yet reported by a run
  bool cpuHalted = false;  // Unicorn cannot go on: every run stops at once

  std::vector<Device*> devices() {
    std::vector<Device*> d{&scb, &vic, &timer0, &timer1, &uart0, &uart1, &legacyGpio, &fastGpio,
                           &adc, &pinConnect, &emc, &lcd};
    for (auto& u : unmodelled) d.push_back(u.get());
    return d;
  }

  Time timeAt(uint64_t instructions) const {
    const uint64_t cycles = (instructions - baseInstructions) * options.cyclesPerInstruction;
    return baseTime + timeOfCycle(cycles, cclk);
  }
  Time cpuTime() const { return timeAt(cpu->executed()); }
  // Smallest n such that the n-th instruction from now ends at or after t
  // (0 when t has come).
  uint64_t instructionsUntil(Time t) const;
  void rebaseTime();
  void updateBudget();
  void syncClock() { clock.advanceTo(cpuTime()); }
  bool interruptPending() const;
  bool takeInterrupt();
  bool observe(uint32_t pc);
  void fireInjection();
  void clearInjection();
  bool observeBlock(uint32_t pc);
  void choosePath();
  void afterDeviceAccess(uint32_t address, unsigned size, bool write, uint32_t value);
  void refreshAlias();
  void gatherSymbols();
  std::string place(uint32_t address) const;
  // Idle skipping would pass over accesses that a watchpoint must see, and
  // under a breakpoint.
  bool mayIdleSkip() const { return idle && !cpu->hasBreakpoints() && !cpu->hasWatchpoints(); }
};

Board::Parts::Parts(Options o) : options(o) {
  if (options.cyclesPerInstruction == 0) options.cyclesPerInstruction = 1;
  bus.mapPartialPage("boot alias", kBootAlias, bank0.data(), SystemControl::kVectorAliasSize, false);
  bus.mapDevice(kFastGpio, kFastGpioWindow, fastGpio);
  bus.mapMemory("RAM", map::kRam, ram.data(), map::kRamSize, true);
  bus.mapMemory("boot block", SystemControl::kBootBlock, bootBlock.data(), kBootBlockSize, false);
  for (uint32_t mirror = 0; mirror < map::kBankWindow; mirror += map::kBankSize) {
    bus.mapMemory("bank 0 flash", map::kBank0 + mirror, bank0.data(), map::kBankSize, false);
    bus.mapMemory("bank 2 flash", map::kBank2 + mirror, bank2.data(), map::kBankSize, false);
  }
  bus.mapDevice(map::kBank1, map::kBankSize, lcd);
  bus.mapDevice(map::kBank3, map::kBankWindow, emptyBank);
  bus.mapDevice(kTimer0, kVpbWindow, timer0);
  bus.mapDevice(kTimer1, kVpbWindow, timer1);
  bus.mapDevice(kUart0, kVpbWindow, uart0);
  bus.mapDevice(kUart1, kVpbWindow, uart1);
  bus.mapDevice(kGpio, kVpbWindow, legacyGpio);
  bus.mapDevice(kPinConnect, kVpbWindow, pinConnect);
  bus.mapDevice(kAdc, kVpbWindow, adc);
  bus.mapDevice(kSystemControl, kVpbWindow, scb);
  bus.mapDevice(kEmc, kEmcWindow, emc);
  bus.mapDevice(kVic, kVicWindow, vic);
  for (const auto& [base, name] : kUnmodelled) {
    unmodelled.push_back(std::make_unique<Unmodelled>(name, trace));
    bus.mapDevice(base, kVpbWindow, *unmodelled.back());
  }
  cpu = std::make_unique<Cpu>(bus);
  idleOwner = std::make_unique<IdleSkip>(*cpu, bus);
  if (options.idleSkip) idle = idleOwner.get();

  bus.beforeDeviceAccess = [this](uint32_t, unsigned, bool) { syncClock(); };
  bus.afterDeviceAccess = [this](uint32_t a, unsigned size, bool write, uint32_t value) {
    afterDeviceAccess(a, size, write, value);
  };
  scb.onClockChange([this] { rebaseTime(); });
  vic.onChange = [this] {
    vicRequests = vic.irq() || vic.fiq();
    if (running && interruptPending()) cpu->requestStop();
  };
  ports.inputs = [this](unsigned port, const GpioPorts& p) -> uint32_t {
    return port == Keypad::kSensePort ? keypad.senseLines(p) : 0xFFFFFFFFu;
  };
  ports.fastSelected = [this](unsigned port) { return scb.fastGpio(port); };
  cpu->onException = [this](Exception e, uint32_t at) {
    if (e == Exception::PrefetchAbort && at == kCallReturn && callActive) {
      callReturned = true;
      cpu->requestStop();
      return;
    }
    if (idle) idle->reset();
    if (owner && owner->onException) owner->onException(e, at);
    const TraceCat cat = (e == Exception::Irq || e == Exception::Fiq) ? TraceCat::Irq : TraceCat::Exc;
    if (e == Exception::Reset && trace.on(cat)) {
      char line[96];
      std::snprintf(line, sizeof line, "%s: supervisor mode at 0x%08X", resetCause, at);
      trace.log(cat, line);
    } else if (trace.on(cat)) {
      // Logged after the entry: the interrupted mode is in the SPSR.
      char line[192];
      std::snprintf(line, sizeof line, "%s at %s from %s mode", std::string(exceptionName(e)).c_str(),
                    place(at).c_str(), std::string(modeName(cpu->reg(Cpu::kSpsr))).c_str());
      trace.log(cat, line);
    }
  };
  cpu->onIgnoredWrite = [this](uint32_t address) {
    trace.unimplemented("flash", address, true);
    if (idle) idle->noteEffect();
  };
  cpu->onBlock = [this](uint32_t pc) { return observeBlock(pc); };
}

uint64_t Board::Parts::instructionsUntil(Time t) const {
  const uint64_t now = cpu->executed();
  if (cpuTime() >= t) return 0;
  // Cycles from the base at which t is reached, rounded up to instructions.
  uint64_t cycles = cyclesAt(t - baseTime, cclk);
  if (baseTime + timeOfCycle(cycles, cclk) < t) ++cycles;
  const uint64_t cpi = options.cyclesPerInstruction;
  const uint64_t target = baseInstructions + (cycles + cpi - 1) / cpi;
  return std::max<uint64_t>(1, target - now);
}

void Board::Parts::rebaseTime() {
  const uint64_t newCclk = scb.cclkHz();
  if (cclk) baseTime = cpuTime();
  baseInstructions = cpu->executed();
  cclk = newCclk;
  if (running) updateBudget();
}

void Board::Parts::updateBudget() {
  budgetChanges = clock.changes();
  Time end = sliceEnd;
  if (const auto next = clock.nextEventTime()) end = std::min(end, *next);
  cpu->setRemaining(instructionsUntil(end));
}

bool Board::Parts::interruptPending() const {
  const uint32_t cpsr = cpu->cpsr();
  return (vic.fiq() && !(cpsr & psr::kFiqMask)) || (vic.irq() && !(cpsr & psr::kIrqMask));
}

bool Board::Parts::takeInterrupt() {
  const uint32_t cpsr = cpu->cpsr();
  if (vic.fiq() && !(cpsr & psr::kFiqMask)) {
    cpu->enter(Exception::Fiq);
    return true;
  }
  if (vic.irq() && !(cpsr & psr::kIrqMask)) {
    cpu->enter(Exception::Irq);
    return true;
  }
  return false;
}

// Before every instruction: the things that must be exact to the instruction.
bool Board::Parts::observe(uint32_t pc) {
  if (injection && pc == injection->address) {
    fireInjection();
    return false;  // stop before it, so that the interrupt comes first
  }
  if (options.checkStacks && !stackGuard.check(*cpu, pc)) {
    const StackFault& f = *stackGuard.fault();
    char line[160];
    std::snprintf(line, sizeof line, "%s stack pointer 0x%08X out of its stack after %s (0x%08X)",
                  std::string(modeName(f.mode)).c_str(), f.sp, described.describe(f.pc).c_str(), f.pc);
    haltReason = line;
    haltOnce = true;
    trace.log(TraceCat::Exc, line);
    return false;
  }
  if (mayIdleSkip() && !injection) {
    const bool thumb = cpu->thumb();
    idle->step(pc, thumb ? kThumbInstructionBytes : kArmInstructionBytes, thumb);
  }
  return true;
}

void Board::Parts::fireInjection() {
  const unsigned channel = injection->channel;
  clearInjection();
  injectedChannel = channel;
  vic.write(Vic::kSoftInt, 1u << channel, 4);
}

void Board::Parts::clearInjection() {
  if (injection && injectionHooked) cpu->removeBreakpoint(injection->address);
  injection.reset();
  injectionHooked = false;
}

// At the start of each block, on both paths. A waiting interrupt is taken
// here: every write of the CPSR and every exception return ends a block, so
// one waiting behind the mask is still taken right after the unmasking
// instruction; one that a device access raises inside a block is taken at the
// block's end, the same on both paths (the block path cannot stop inside a
// block).
bool Board::Parts::observeBlock(uint32_t pc) {
  if (vicRequests && interruptPending()) return false;
  if (mayIdleSkip() && !cpu->onInstruction) idle->step(pc, cpu->blockBytes(), cpu->blockThumb());
  return true;
}

// The stack guard needs every instruction (so does an injection where the
// caller has a breakpoint too); without them the CPU sees only the start of
// each block, which is many times faster.
void Board::Parts::choosePath() {
  const bool perInstruction = options.perInstruction || (injection && !injectionHooked) ||
                              (options.checkStacks && stackGuard.active());
  if (perInstruction == static_cast<bool>(cpu->onInstruction)) return;
  if (perInstruction) {
    cpu->onInstruction = [this](uint32_t pc) { return observe(pc); };
  } else {
    cpu->onInstruction = nullptr;
  }
}

void Board::Parts::afterDeviceAccess(uint32_t address, unsigned, bool write, uint32_t value) {
  if (injectedChannel && !write && address == kVic + Vic::kVectAddr) {
    vic.write(Vic::kSoftIntClear, 1u << *injectedChannel, 4);
    injectedChannel.reset();
  }
  if (write && (address & ~(kVpbWindow - 1)) == kSystemControl && scb.vectorAliasBase() != aliasBase) {
    // Remapped at the slice boundary, not under the running CPU.
    if (running) {
      cpu->requestStop();
    } else {
      refreshAlias();
    }
  }
  // Only a change to the schedule can move the end of the budget (the VIC
  // stops the CPU itself, a clock change rebases).
  if (running && clock.changes() != budgetChanges) updateBudget();
  if (!idle || !idle->watching()) return;
  if (write) {
    idle->noteEffect();
    return;
  }
  const ReadRule* rule = readRuleOf(address);
  const uint32_t offset = rule ? address - rule->base : 0;
  switch (rule ? rule->kind : ReadKind::Effect) {
    case ReadKind::Pure: break;
    case ReadKind::Effect: idle->noteEffect(); break;
    case ReadKind::Vic:
      if (offset == Vic::kVectAddr) idle->noteEffect();  // acknowledges
      break;
    case ReadKind::Uart:
      if (offset != Uart::kLsr || (value & kUartErrorBits)) idle->noteEffect();
      break;
    case ReadKind::Timer: {
      Timer& t = rule->base == kTimer0 ? timer0 : timer1;
      if (t.running() && (offset == Timer::kTc || offset == Timer::kPc)) {
        // The counter holds until the prescaler next wraps (the prescale
        // counter itself only until the next pclk edge).
        const uint32_t pr = t.read(Timer::kPr, 4);
        const uint64_t pclk = scb.pclkHz();
        const uint64_t edge = cyclesAt(cpuTime(), pclk);
        const uint64_t steps = offset == Timer::kTc ? pr - std::min(pr, t.pc()) : 0;
        const Time changes = timeOfCycle(edge + steps, pclk);
        idle->noteHoldsUntil(cpu->executed() + instructionsUntil(changes) - 1);
      }
      break;
    }
  }
}

void Board::Parts::gatherSymbols() {
  described.clear();
  described.addAll(symbols);
  for (const SymbolTable& app : appSymbols) described.addAll(app);
}

std::string Board::Parts::place(uint32_t address) const {
  const std::string where = described.describe(address);
  if (where.starts_with("0x")) return where;
  char hex[16];
  std::snprintf(hex, sizeof hex, " (0x%08X)", address);
  return where + hex;
}

void Board::Parts::refreshAlias() {
  aliasBase = scb.vectorAliasBase();
  // The reserved MEMMAP value (user flash, which this part lacks) shows the
  // boot block as well.
  uint8_t* source = bootBlock.data();
  bool writable = false;
  if (aliasBase == map::kBank0) source = bank0.data();
  if (aliasBase == map::kRam) {
    source = ram.data();
    writable = true;
  }
  bus.remap(kBootAlias, source, writable);
}

// --- Board ------------------------------------------------------------------

Board::Board() : Board(Options{}) {}
Board::Board(Options options) : parts_(std::make_unique<Parts>(options)) {
  parts_->owner = this;
  parts_->uart0.onTransmit = [this](uint8_t byte) {
    parts_->serial.push_back(static_cast<char>(byte));
    if (onSerialOutput) onSerialOutput(byte);
  };
  powerOn();
}
Board::~Board() = default;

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
  if (!placed || !flashLayout.add(*placed, &why)) {
    fail(error, why);
    return std::nullopt;
  }
  return Loaded{std::move(*placed), std::move(imageSymbols), fromElf};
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
  for (const Segment& s : loaded->placed.segments) loadBytes(s.address, s.bytes);
  parts_->symbols = std::move(loaded->symbols);
  if (loaded->fromElf) parts_->elfFiles.insert(parts_->elfFiles.begin(), path);
  parts_->gatherSymbols();
  std::vector<StackRange> ranges;
  for (const StackSymbols& st : kStacks) {
    const auto top = parts_->symbols.value(st.top), bottom = parts_->symbols.value(st.bottom);
    if (top && bottom) ranges.push_back(StackRange{static_cast<uint32_t>(st.mode), *bottom, *top});
  }
  parts_->stackGuard.setRanges(ranges.size() == kStacks.size() ? ranges : std::vector<StackRange>{});
  return true;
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

void Board::loadBytes(uint32_t address, std::span<const uint8_t> bytes) {
  const Bus::Region* r = parts_->bus.find(address);
  if (!r || !r->memory || bytes.size() > r->size - (address - r->base)) {
    throw std::out_of_range("loadBytes: not inside one memory region");
  }
  std::memcpy(r->memory + (address - r->base), bytes.data(), bytes.size());
  const uint32_t bank = address & ~(map::kBankWindow - 1);
  if (bank == map::kBank0 || bank == map::kBank2) {
    // Code translated from any of the chip's repeats is stale now.
    const uint32_t offset = address & (map::kBankSize - 1);
    for (uint32_t mirror = 0; mirror < map::kBankWindow; mirror += map::kBankSize) {
      parts_->cpu->invalidate(bank + mirror + offset, static_cast<uint32_t>(bytes.size()));
    }
  }
  parts_->cpu->invalidate(address, static_cast<uint32_t>(bytes.size()));
  parts_->cpu->invalidate(kBootAlias, Bus::kPage);
}

void Board::powerOn() {
  Parts& p = *parts_;
  p.clock.reset();
  p.ram.powerOn();
  for (Device* d : p.devices()) d->reset();
  p.ports.reset();
  p.serial.clear();
  p.serialTaken = 0;
  p.clearInjection();
  p.injectedChannel.reset();
  p.stackGuard.reset();
  p.haltReason.clear();
  p.haltOnce = p.cpuHalted = false;
  p.baseTime = 0;
  p.baseInstructions = p.cpu->executed();
  p.cclk = p.scb.cclkHz();
  p.refreshAlias();
  p.vicRequests = p.vic.irq() || p.vic.fiq();
  p.resetCause = "power-on reset";
  p.cpu->enter(Exception::Reset, 0);
}

void Board::resetPin() {
  Parts& p = *parts_;
  p.syncClock();
  for (Device* d : p.devices()) d->reset();
  p.ports.reset();
  p.clearInjection();
  p.injectedChannel.reset();
  p.stackGuard.reset();
  p.haltReason.clear();
  p.haltOnce = p.cpuHalted = false;
  p.rebaseTime();
  p.refreshAlias();
  p.vicRequests = p.vic.irq() || p.vic.fiq();
  p.resetCause = "reset pin";
  p.cpu->enter(Exception::Reset, 0);
}

Time Board::now() const { return parts_->cpuTime(); }
StopReason Board::runFor(Time duration) { return runUntil(now() + duration); }
StopReason Board::runUntil(Time at) { return runUntil(std::function<bool()>{}, at - std::min(at, now())); }

StopReason Board::runUntil(const std::function<bool()>& cond, Time limit) {
  Parts& p = *parts_;
  const Time end = p.cpuTime() + limit;
  for (;;) {
    p.syncClock();
    if (p.scb.vectorAliasBase() != p.aliasBase) p.refreshAlias();
    if (cond && cond()) return StopReason::Condition;
    if (p.haltOnce) {
      // The stack guard stops the run once; later runs go on from there.
      p.haltOnce = false;
      return StopReason::Halted;
    }
    if (p.cpuHalted) return StopReason::Halted;
    if (p.cpuTime() >= end) return StopReason::TimeReached;
    // A run's first instruction passes its breakpoint, so not the injection's.
    if (p.injectionHooked && p.cpu->pc() == p.injection->address) p.fireInjection();
    p.takeInterrupt();
    if (p.idle) p.idle->reset();
    p.sliceEnd = cond ? std::min(end, p.cpuTime() + kConditionQuantum) : end;
    p.running = true;
    p.updateBudget();
    p.choosePath();
    const Cpu::Stop stop = p.cpu->run(p.cpu->remaining());
    p.running = false;
    if (stop == Cpu::Stop::Breakpoint && p.injectionHooked && p.cpu->pc() == p.injection->address) {
      p.fireInjection();  // the board's own breakpoint: the interrupt comes first
      continue;
    }
    if (stop == Cpu::Stop::Breakpoint || stop == Cpu::Stop::Watchpoint) {
      p.syncClock();
      return stop == Cpu::Stop::Breakpoint ? StopReason::Breakpoint : StopReason::Watchpoint;
    }
    if (stop == Cpu::Stop::Halted) {
      p.haltReason = p.cpu->haltReason();
      p.cpuHalted = true;
      p.syncClock();
      return StopReason::Halted;
    }
  }
}

uint64_t Board::instructionsExecuted() const { return parts_->cpu->executed(); }

void Board::press(unsigned position) { parts_->keypad.press(position); }
void Board::release(unsigned position) { parts_->keypad.release(position); }
void Board::releaseAll() { parts_->keypad.releaseAll(); }
void Board::sendSerial(std::string_view bytes) {
  parts_->syncClock();
  parts_->uart0.receive(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
const std::string& Board::serialOutput() const { return parts_->serial; }
std::string Board::takeSerialOutput() {
  std::string fresh = parts_->serial.substr(parts_->serialTaken);
  parts_->serialTaken = parts_->serial.size();
  return fresh;
}
void Board::setAnalog(unsigned channel, uint16_t value) {
  parts_->syncClock();
  parts_->adc.setInput(channel, value);
}
bool Board::backlight() const {
  const GpioPorts& ports = parts_->ports;
  return (ports.dir(0) & kBacklightPin) && !(ports.latch(0) & kBacklightPin);
}
LcdImage Board::lcd() const { return parts_->lcd.image(backlight()); }

uint32_t Board::read32(uint32_t address) { return parts_->bus.read(address, 4).value_or(0); }
uint16_t Board::read16(uint32_t address) { return static_cast<uint16_t>(parts_->bus.read(address, 2).value_or(0)); }
uint8_t Board::read8(uint32_t address) { return static_cast<uint8_t>(parts_->bus.read(address, 1).value_or(0)); }
void Board::write32(uint32_t address, uint32_t value) {
  parts_->bus.write(address, value, 4);
  parts_->cpu->invalidate(address, 4);
}
void Board::write8(uint32_t address, uint8_t value) {
  parts_->bus.write(address, value, 1);
  parts_->cpu->invalidate(address, 1);
}
std::vector<uint8_t> Board::readBytes(uint32_t address, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = parts_->bus.read(address + static_cast<uint32_t>(i), 1);
    if (!byte) break;
    out.push_back(static_cast<uint8_t>(*byte));
  }
  return out;
}
bool Board::writeBytes(uint32_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const Bus::Region* r = parts_->bus.find(address + static_cast<uint32_t>(i));
    if (!r || !r->contains(address + static_cast<uint32_t>(i)) || (!r->device && !r->writable)) return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) write8(address + static_cast<uint32_t>(i), bytes[i]);
  return true;
}
uint32_t Board::reg(Reg r) const { return parts_->cpu->reg(static_cast<unsigned>(r)); }
void Board::setReg(Reg r, uint32_t value) { parts_->cpu->setReg(static_cast<unsigned>(r), value); }
std::optional<uint32_t> Board::symbol(std::string_view name) const { return parts_->symbols.value(name); }
const SymbolTable& Board::symbols() const { return parts_->symbols; }
std::string Board::describe(uint32_t address) const { return parts_->described.describe(address); }
std::string Board::place(uint32_t address) const { return parts_->place(address); }
const std::vector<uint32_t>& Board::appHeaders() const { return parts_->appHeaders; }
void Board::addBreakpoint(uint32_t address) { parts_->cpu->addBreakpoint(address); }
void Board::removeBreakpoint(uint32_t address) { parts_->cpu->removeBreakpoint(address); }
void Board::addWatchpoint(uint32_t address, uint32_t length, Access access) {
  parts_->cpu->addWatchpoint(address, length, access);
}
void Board::removeWatchpoint(uint32_t address, uint32_t length, Access access) {
  parts_->cpu->removeWatchpoint(address, length, access);
}
const std::optional<WatchHit>& Board::watchHit() const { return parts_->cpu->watchHit(); }
Board::ProbeId Board::addProbe(uint32_t address, std::function<void()> fn) {
  return parts_->cpu->addProbe(address, std::move(fn));
}
void Board::removeProbe(ProbeId id) { parts_->cpu->removeProbe(id); }

void Board::step() {
  Parts& p = *parts_;
  p.syncClock();
  if (p.injectionHooked && p.cpu->pc() == p.injection->address) p.fireInjection();
  p.takeInterrupt();
  p.sliceEnd = p.cpuTime();
  p.running = true;
  p.choosePath();
  p.cpu->run(1);
  p.running = false;
  p.syncClock();
}

std::optional<uint64_t> Board::call(uint32_t address, std::span<const uint32_t> args, Time limit) {
  Parts& p = *parts_;
  // The procedure call standard: four arguments in r0-r3, the rest on the
  // stack, which is 8-byte aligned at the call.
  constexpr size_t kRegisterArgs = 4;
  constexpr uint32_t kStackAlign = 8;
  const auto saved = p.cpu->saveContext();
  p.cpu->setReg(Cpu::kCpsr, static_cast<uint32_t>(Mode::User) | ((address & 1) ? psr::kThumb : 0));
  for (size_t i = 0; i < std::min(args.size(), kRegisterArgs); ++i) p.cpu->setReg(static_cast<unsigned>(i), args[i]);
  uint32_t sp = p.cpu->reg(Cpu::kSp);
  if (sp <= map::kRam || sp > map::kRam + map::kRamSize) {
    // No user stack yet: use the firmware's, or the top of RAM.
    sp = p.symbols.value("User_Stack").value_or(map::kRam + map::kRamSize);
  }
  if (args.size() > kRegisterArgs) {
    const auto stacked = static_cast<uint32_t>(4 * (args.size() - kRegisterArgs));
    sp = (sp - stacked) & ~(kStackAlign - 1);
    for (size_t i = kRegisterArgs; i < args.size(); ++i) {
      write32(sp + static_cast<uint32_t>(4 * (i - kRegisterArgs)), args[i]);
    }
  }
  p.cpu->setReg(Cpu::kSp, sp);
  p.cpu->setReg(Cpu::kLr, kCallReturn);
  p.cpu->setReg(Cpu::kPc, address & ~1u);
  p.callActive = true;
  p.callReturned = false;
  runUntil([&p] { return p.callReturned; }, limit);
  std::optional<uint64_t> result;
  if (p.callReturned) result = p.cpu->reg(0) | (static_cast<uint64_t>(p.cpu->reg(1)) << 32);
  p.callActive = false;
  p.callReturned = false;
  p.cpu->restoreContext(*saved);
  return result;
}

void Board::injectInterruptBefore(uint32_t address, unsigned channel) {
  Parts& p = *parts_;
  p.clearInjection();
  p.injection = Parts::Injection{address & ~1u, channel};
  // An exact-address hook, so that the fast path can stay; where the caller
  // has a breakpoint already, every instruction is watched instead.
  if (!p.cpu->hasBreakpoint(address)) {
    p.cpu->addBreakpoint(address);
    p.injectionHooked = true;
  }
}

const std::optional<StackFault>& Board::stackFault() const { return parts_->stackGuard.fault(); }
uint64_t Board::idleSkippedInstructions() const { return parts_->idleOwner->skippedInstructions(); }
std::string Board::haltReason() const { return parts_->haltReason; }

Clock& Board::clock() { return parts_->clock; }
Trace& Board::trace() { return parts_->trace; }
Cpu& Board::cpu() { return *parts_->cpu; }
Bus& Board::bus() { return parts_->bus; }
SystemControl& Board::systemControl() { return parts_->scb; }
Vic& Board::vic() { return parts_->vic; }
Timer& Board::timer0() { return parts_->timer0; }
Timer& Board::timer1() { return parts_->timer1; }
Uart& Board::uart0() { return parts_->uart0; }
Uart& Board::uart1() { return parts_->uart1; }
GpioPorts& Board::gpio() { return parts_->ports; }
Adc& Board::adc() { return parts_->adc; }
LcdController& Board::lcdController() { return parts_->lcd; }
Keypad& Board::keypad() { return parts_->keypad; }

}  // namespace dorbo::sim
