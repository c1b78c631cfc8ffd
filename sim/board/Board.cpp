#include "board/Board.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "board/EmptyBank.h"
#include "board/Flash.h"
#include "board/Image.h"
#include "board/Keypad.h"
#include "board/LcdController.h"
#include "board/Placement.h"
#include "board/Ram.h"
#include "board/StateFile.h"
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

constexpr uint64_t kNoInstructionEnd = ~0ull;
// What a state may hold: a halt reason is one line of the board's, and no run
// counts anywhere near 2^62 instructions (146 years at 1 GHz).
constexpr size_t kMaxHaltReason = 512;
constexpr uint64_t kMaxInstructions = uint64_t{1} << 62;
// Long enough for any run to reach its instruction count first.
constexpr Time kInstructionRunLimit = 24 * 3600 * kPsPerSecond;

// Flash is saved by the pages that hold anything: most of it is erased.
constexpr uint32_t kFlashPage = 0x1000;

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
    std::optional<flash::PlacedImage> packedApp;  // what a raw bank 0 holds past the firmware
  };
  std::optional<Loaded> placeImage(const std::string& path, flash::ImageKind kind, std::string* error);
  void addToFlash(const std::string& path, Loaded& loaded);

  std::string serial;
  size_t serialTaken = 0;

  uint64_t flashChanges = 0;
  bool identityStale = true;  // the loaders changed flash since identity was worked out
  uint64_t identity = 0;
  struct FlashPages {
    uint64_t at = ~0ull;  // flashChanges when they were found
    std::array<std::vector<uint32_t>, 2> pages;
  } flashPages;

  // Virtual time of the CPU: instructions since the base, at cclk.
  Time baseTime = 0;
  uint64_t baseInstructions = 0;
  uint64_t cclk = 0;
  bool running = false;
  bool vicRequests = false;           // nIRQ or nFIQ active, as the VIC last said
  std::optional<uint32_t> aliasBase;  // what the boot alias shows now
  Time sliceEnd = 0;  // the run's target time
  uint64_t instructionEnd = kNoInstructionEnd;  // runUntilInstruction's count
  RunObserver* observer = nullptr;
  void changed() {
    if (observer) observer->changedFromOutside();
  }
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
  // The core in idle mode: an interrupt request (masked or not) wakes it
  // (false); otherwise time passes without instructions up to `until` or the
  // next clock event, whichever comes first (true).
  bool idleUntil(Time until);
  // A user-mode store to the vectors at 0, which flash ignores: in all
  // likelihood through a null pointer. Told on the fault trace, once per
  // writing instruction in a row and at most kNullWriteReports times a run.
  static constexpr unsigned kNullWriteReports = 16;
  unsigned nullWrites = 0;
  std::optional<uint32_t> lastNullWriter;
  void reportNullWrite(uint32_t address);
  bool observe(uint32_t pc);
  void fireInjection();
  void clearInjection();
  bool observeBlock(uint32_t pc);
  void choosePath();
  void afterDeviceAccess(uint32_t address, unsigned size, bool write, uint32_t value);
  void refreshAlias();

  // Every part of a state but flash and the board's own, in the order they
  // load: the clock before the blocks that put their events back on it.
  std::vector<std::pair<std::string, Stateful*>> stateful();
  void saveBoard(StateWriter& w) const;
  void loadBoard(StateReader& r);
  void checkInterruptLines() const;
  void saveAll(StateWriter& w, bool withFlash);
  void loadAll(StateReader& r, bool withFlash);
  std::array<Flash*, 2> banks() { return {&bank0, &bank2}; }
  const FlashPages& programmedPages();
  void saveFlash(StateWriter& w);
  void loadFlash(StateReader& r);
  void flashChanged(uint32_t address, uint32_t size);
  void afterLoad();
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
  // The core stops after the block that wrote PCON (which the SDK's idle
  // call ends with its return) and idles from the run loop.
  scb.onIdle = [this] {
    if (running) cpu->requestStop();
  };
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
    // An application's store there is its fault, which the fault trace names.
    if (address < SystemControl::kVectorAliasSize && cpu->mode() == static_cast<uint32_t>(Mode::User))
      reportNullWrite(address);
    else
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
  const uint64_t executed = cpu->executed();
  cpu->setRemaining(std::min(instructionsUntil(end), instructionEnd - std::min(instructionEnd, executed)));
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

void Board::Parts::reportNullWrite(uint32_t address) {
  const uint32_t pc = cpu->pc();
  if (lastNullWriter == pc || nullWrites > kNullWriteReports || !trace.on(TraceCat::Fault)) return;
  lastNullWriter = pc;
  char line[224];
  if (++nullWrites > kNullWriteReports) {
    std::snprintf(line, sizeof line, "further user-mode writes to 0x00000000-0x%08X not reported",
                  SystemControl::kVectorAliasSize - 1);
  } else {
    std::snprintf(line, sizeof line, "likely null pointer: user-mode write to 0x%08X (ignored) by %s",
                  address, place(pc).c_str());
  }
  trace.log(TraceCat::Fault, cpuTime(), line);
}

bool Board::Parts::idleUntil(Time until) {
  if (vic.irq() || vic.fiq()) {
    scb.wake();
    return false;
  }
  Time to = until;
  if (const auto next = clock.nextEventTime()) to = std::min(to, *next);
  if (to > cpuTime()) {
    baseTime = to;
    baseInstructions = cpu->executed();
  }
  return true;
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
  parts_->changed();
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
  if (bank == map::kBank0 || bank == map::kBank2) {
    ++parts_->flashChanges;
    parts_->identityStale = true;
  }
}

// --- states -----------------------------------------------------------------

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

// The options that shape time, so that a state is not run on a board that
// would go on differently.
void Board::Parts::saveBoard(StateWriter& w) const {
  w.u64(options.crystalHz);
  w.u32(options.cyclesPerInstruction);
  w.u64(baseTime);
  w.u64(baseInstructions);
  w.u64(cclk);
  w.boolean(cpuHalted);
  const std::string_view reason = haltReason;
  w.blob(std::span(reinterpret_cast<const uint8_t*>(reason.data()), reason.size()));
}

void Board::Parts::loadBoard(StateReader& r) {
  const uint64_t crystal = r.u64();
  const uint32_t cpi = r.u32();
  if (crystal != options.crystalHz || cpi != options.cyclesPerInstruction) {
    throw StateError("the state was made on a board with a " + std::to_string(crystal) + " Hz crystal and " +
                     std::to_string(cpi) + " cycles per instruction; this one has " +
                     std::to_string(options.crystalHz) + " Hz and " +
                     std::to_string(options.cyclesPerInstruction));
  }
  baseTime = r.u64();
  baseInstructions = r.u64();
  cclk = r.u64();
  cpuHalted = r.boolean();
  const auto reason = r.blob();
  r.require(reason.size() <= kMaxHaltReason, "a halt reason longer than any the board gives");
  haltReason.assign(reason.begin(), reason.end());
  r.require(cclk == scb.cclkHz(), "a core clock other than the one the SCB's registers give");
  // The CPU's time is the clock's: its instructions since the base at cclk.
  const uint64_t executed = cpu->executed();
  r.require(executed <= kMaxInstructions && baseInstructions <= executed,
            "an instruction base the CPU's count has not reached");
  const auto cycles = static_cast<unsigned __int128>(executed - baseInstructions) * options.cyclesPerInstruction;
  const unsigned __int128 time = baseTime + (cycles * kPsPerSecond + cclk - 1) / cclk;
  r.require(time == clock.now(), "a time base that does not give the clock's time");
}

// Each interrupt line into the VIC is what its block drives.
void Board::Parts::checkInterruptLines() const {
  uint32_t driven = 0;
  for (const auto& [channel, on] : {std::pair{kChannelTimer0, timer0.ir() != 0},
                                    {kChannelTimer1, timer1.ir() != 0},
                                    {kChannelUart0, uart0.interrupting()},
                                    {kChannelUart1, uart1.interrupting()}}) {
    if (on) driven |= 1u << channel;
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
      const uint8_t* at = data + page * kFlashPage;
      if (at[0] != Flash::kErased || std::memcmp(at, at + 1, kFlashPage - 1) != 0) pages.push_back(page);
    }
  }
  flashPages.at = flashChanges;
  return flashPages;
}

void Board::Parts::saveFlash(StateWriter& w) {
  const FlashPages& programmed = programmedPages();
  const auto bankList = banks();
  for (size_t b = 0; b < bankList.size(); ++b) {
    w.u32(static_cast<uint32_t>(programmed.pages[b].size()));
    for (uint32_t page : programmed.pages[b]) {
      w.u32(page);
      w.bytes(std::span(bankList[b]->data() + page * kFlashPage, kFlashPage));
    }
  }
}

// Only the pages that differ are written, and only their code is translated again.
void Board::Parts::loadFlash(StateReader& r) {
  const auto bankList = banks();
  const std::array<uint32_t, 2> bases{map::kBank0, map::kBank2};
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
      flashChanged(bases[b] + page * kFlashPage, kFlashPage);
    }
    for (uint32_t page = 0; page < programmed.size(); ++page) {
      uint8_t* at = bankList[b]->data() + page * kFlashPage;
      if (programmed[page] || (at[0] == Flash::kErased && std::memcmp(at, at + 1, kFlashPage - 1) == 0))
        continue;
      std::memset(at, Flash::kErased, kFlashPage);
      flashChanged(bases[b] + page * kFlashPage, kFlashPage);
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
  cpu->invalidate(kBootAlias, Bus::kPage);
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(error, path + ": cannot write the state there");
  return true;
}

bool Board::loadStateFile(const std::string& path, std::string* error) {
  std::string why;
  const auto bytes = readBoundedFile(
      path, "a state file",
      [](std::span<const uint8_t>) { return FileLimit{statefile::kMaxFileBytes, "a state file"}; }, &why);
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

void Board::powerOn() {
  Parts& p = *parts_;
  p.changed();
  p.clock.reset();
  p.ram.powerOn();
  for (Device* d : p.devices()) d->reset();
  p.ports.reset();
  p.serial.clear();
  p.serialTaken = 0;
  p.nullWrites = 0;
  p.lastNullWriter.reset();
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
  p.changed();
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
    if (p.cpuTime() >= end || p.cpu->executed() >= p.instructionEnd) return StopReason::TimeReached;
    if (p.observer) p.observer->sliceStart();
    if (p.scb.idle() && p.idleUntil(cond ? std::min(end, p.cpuTime() + kConditionQuantum) : end)) continue;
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

StopReason Board::runUntilInstruction(uint64_t count) {
  Parts& p = *parts_;
  p.instructionEnd = count;
  const StopReason reason = runUntil(std::function<bool()>{}, kInstructionRunLimit);
  p.instructionEnd = kNoInstructionEnd;
  return reason;
}

uint64_t Board::instructionsExecuted() const { return parts_->cpu->executed(); }

void Board::setObserver(RunObserver* observer) { parts_->observer = observer; }

void Board::press(unsigned position) {
  parts_->keypad.press(position);
  parts_->changed();
}
void Board::release(unsigned position) {
  parts_->keypad.release(position);
  parts_->changed();
}
void Board::releaseAll() {
  parts_->keypad.releaseAll();
  parts_->changed();
}
void Board::sendSerial(std::string_view bytes) {
  parts_->changed();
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
  parts_->changed();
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
  parts_->changed();
  debuggerWrite(address, 4);
  parts_->bus.write(address, value, 4);
  parts_->cpu->invalidate(address, 4);
}
void Board::write8(uint32_t address, uint8_t value) {
  parts_->changed();
  debuggerWrite(address, 1);
  parts_->bus.write(address, value, 1);
  parts_->cpu->invalidate(address, 1);
}

// A debugger's write into flash changes its contents but not the identity of
// the images, which is fixed first.
void Board::debuggerWrite(uint32_t address, unsigned size) {
  Parts& p = *parts_;
  const Bus::Region* r = p.bus.find(address);
  if (!r || !r->memory) return;
  const uint8_t* at = r->memory + (address - r->base);
  const std::array<uint32_t, 2> bases{map::kBank0, map::kBank2};
  const auto bankList = p.banks();
  for (size_t b = 0; b < bankList.size(); ++b) {
    const uint8_t* data = bankList[b]->data();
    if (at < data || at >= data + bankList[b]->size()) continue;
    imageIdentity();
    p.flashChanged(bases[b] + static_cast<uint32_t>(at - data), size);
  }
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
void Board::setReg(Reg r, uint32_t value) {
  parts_->changed();
  parts_->cpu->setReg(static_cast<unsigned>(r), value);
}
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
Board::ProbeId Board::addProbeRange(uint32_t begin, uint32_t end, std::function<void(uint32_t)> fn) {
  return parts_->cpu->addProbeRange(begin, end, std::move(fn));
}
Board::ProbeId Board::addProbe(uint32_t address, std::function<void()> fn) {
  return parts_->cpu->addProbe(address, std::move(fn));
}
void Board::removeProbe(ProbeId id) { parts_->cpu->removeProbe(id); }

void Board::step() {
  Parts& p = *parts_;
  p.syncClock();
  if (p.observer) p.observer->sliceStart();
  // An idle core runs to the interrupt that wakes it; with nothing to come
  // that could, the step wakes it.
  while (p.scb.idle()) {
    if (!p.clock.nextEventTime())
      p.scb.wake();
    else if (p.idleUntil(p.clock.nextEventTime().value()))
      p.syncClock();
  }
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
  p.changed();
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
  p.changed();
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
