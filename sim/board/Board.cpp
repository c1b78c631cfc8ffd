// The board's facade and its wiring: the parts mapped onto the bus from the
// memory map, the CPU's and the blocks' signals connected, power-on and the
// reset pin, and the Board calls that reach a part directly. The time base
// and the run loop are in BoardRun.cpp, images in BoardImages.cpp, states in
// BoardState.cpp, calls and injected interrupts in BoardCall.cpp.
#include "board/Board.h"

#include <algorithm>
#include <cstdio>

#include "board/BoardParts.h"

namespace dorbo::sim {

namespace {

constexpr uint32_t kBacklightPin = 1u << 4;  // P0.4, low = light on

// The constructor sizes the alias mapping from the memory map, while the null-write check and its
// message use kVectorAliasSize. If the two differed, stores near the end of the alias would be
// classed wrongly, so a mismatch stops the build.
static_assert(windowOf(Part::BootAlias).size == SystemControl::kVectorAliasSize &&
              windowOf(Part::BootBlock).base == SystemControl::kBootBlock);

}  // namespace

// Maps every window first, then makes the CPU on the finished bus, and connects the signals last.
// The callbacks capture this, so a Parts must stay at one address for its whole life; Board keeps
// it behind a unique_ptr.
Board::Parts::Parts(Options o) : options(o) {
  // The flat cost counts only with Cycles::Flat and is never zero there: Flat with 0 becomes 1,
  // Flat with 4 stays 4, and Model with 4 goes back to 1.
  if (options.cyclesPerInstruction == 0 || options.cycles == Options::Cycles::Model)
    options.cyclesPerInstruction = 1;
  // Counts the unmodelled windows in map order, so that each one gets the device just appended for
  // it.
  size_t unmodelledIndex = 0;
  for (const Window& w : kMemoryMap) {
    switch (w.part) {
      case Part::BootAlias:
        // Bank 0 is only the first content of the alias. Each reset entry calls refreshAlias,
        // which points it at what the system control block selects.
        bus.mapPartialPage(std::string(w.name), w.base, bank0.data(), w.size, false);
        break;
      case Part::Ram:
        bus.mapMemory(std::string(w.name), w.base, ram.data(), w.size, true);
        break;
      case Part::BootBlock:
        bus.mapMemory(std::string(w.name), w.base, bootBlock.data(), w.size, false);
        break;
      case Part::Bank0:
      case Part::Bank2: {
        Flash& bank = w.part == Part::Bank0 ? bank0 : bank2;
        // The same bank bytes repeat through the window: one of four times kBankSize gets four
        // mappings, at offsets 0, 1, 2 and 3 times kBankSize, and a change to the bank shows in
        // all of them. They are mapped read-only, so a plain store cannot alter flash.
        for (uint32_t mirror = 0; mirror < w.size; mirror += map::kBankSize) {
          bus.mapMemory(std::string(w.name), w.base + mirror, bank.data(), map::kBankSize, false);
        }
        break;
      }
      case Part::Unmodelled:
        // Appended before the lookup below, because device() uses at(), which throws for an index
        // that is not there yet.
        unmodelled.push_back(std::make_unique<Unmodelled>(std::string(w.name), trace));
        bus.mapDevice(w.base, w.size, *device(w.part, unmodelledIndex++));
        break;
      default:
        // The result is dereferenced unchecked. Memory windows, for which device() gives nullptr,
        // all have their own case above, and a new kind of memory needs one too.
        bus.mapDevice(w.base, w.size, *device(w.part));
    }
  }
  cpu = std::make_unique<Cpu>(bus);
  cpu->setCycleTiming(options.cycles == Options::Cycles::Model ? &timing : nullptr,
                      options.cyclesPerInstruction);
  // Made even when skipping is off, because idleSkippedInstructions() reads its count. The
  // separate pointer idle stays null in that case, and users of it test for that.
  idleOwner = std::make_unique<IdleSkip>(*cpu, bus);
  if (options.idleSkip) idle = idleOwner.get();

  // Virtual time is brought up to the CPU before the block sees the access, so that a register
  // that depends on time answers for this instruction and not for an earlier moment.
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
  // vicRequests keeps the OR of both request lines. A run is stopped only when the CPU would take
  // the interrupt now; otherwise the request just stays noted.
  vic.onChange = [this] {
    vicRequests = vic.irq() || vic.fiq();
    if (running && interruptPending()) cpu->requestStop();
  };
  // Only the keypad's sense port has something driving it. The other ports read as all ones, which
  // is every pin high.
  ports.inputs = [this](unsigned port, const GpioPorts& p) -> uint32_t {
    return port == Keypad::kSensePort ? keypad.senseLines(p) : 0xFFFFFFFFu;
  };
  ports.fastSelected = [this](unsigned port) { return scb.fastGpio(port); };
  cpu->onException = [this](Exception e, uint32_t at) {
    // The end of Board::call: its return address is kCallReturn, where the fetch aborts. That
    // abort only marks the call as finished and is hidden from observers and the trace. Without an
    // active call, the same abort is an ordinary exception.
    if (e == Exception::PrefetchAbort && at == kCallReturn && callActive) {
      callReturned = true;
      cpu->requestStop();
      return;
    }
    if (idle) idle->reset();
    cpu->tellException(e, at);
    const TraceCat cat = (e == Exception::Irq || e == Exception::Fiq) ? TraceCat::Irq : TraceCat::Exc;
    // A reset has no interrupted mode to report, so its line gives the cause instead, which
    // enterReset sets before it enters the exception.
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

// Gives nullptr for plain memory, which has no device behind it. The index matters for
// Part::Unmodelled alone.
Device* Board::Parts::device(Part part, size_t unmodelledIndex) {
  switch (part) {
    case Part::Lcd:
      return &lcd;
    case Part::EmptyBank:
      return &emptyBank;
    case Part::FastGpio:
      return &fastGpio;
    case Part::Timer0:
      return &timer0;
    case Part::Timer1:
      return &timer1;
    case Part::Uart0:
      return &uart0;
    case Part::Uart1:
      return &uart1;
    case Part::Gpio:
      return &legacyGpio;
    case Part::PinConnect:
      return &pinConnect;
    case Part::Adc:
      return &adc;
    case Part::SystemControl:
      return &scb;
    case Part::Emc:
      return &emc;
    case Part::Vic:
      return &vic;
    case Part::Unmodelled:
      return unmodelled.at(unmodelledIndex).get();
    case Part::BootAlias:
    case Part::Ram:
    case Part::BootBlock:
    case Part::Bank0:
    case Part::Bank2:
      return nullptr;
  }
  return nullptr;
}

// The system control block first (the clocks), then the VIC that the blocks
// after it drive. (The empty bank has no state and no reset.)
std::vector<Device*> Board::Parts::devices() {
  constexpr std::array kOrder{Part::SystemControl, Part::Vic,        Part::Timer0, Part::Timer1,
                              Part::Uart0,         Part::Uart1,      Part::Gpio,   Part::FastGpio,
                              Part::Adc,           Part::PinConnect, Part::Emc,    Part::Lcd};
  // The order above is also the reset order. It names no memory window, so no null pointer gets
  // into the list.
  std::vector<Device*> d;
  for (Part part : kOrder) d.push_back(device(part));
  for (auto& u : unmodelled) d.push_back(u.get());
  return d;
}

// Keeps a faulty loop from flooding the trace: repeated stores from the same pc are told once,
// until another pc writes. With the fault trace off, it returns before anything is counted.
void Board::Parts::reportNullWrite(uint32_t address) {
  const uint32_t pc = cpu->pc();
  if (lastNullWriter == pc || nullWrites > kNullWriteReports || !trace.on(TraceCat::Fault)) return;
  lastNullWriter = pc;
  char line[224];
  // Were the limit 3, the first three reports would name their writers, the fourth would raise the
  // count to 4 and print the closing line, and later ones would return at the check above. Only
  // powerOn() starts the count again; the reset pin does not.
  if (++nullWrites > kNullWriteReports) {
    std::snprintf(line, sizeof line, "further user-mode writes to 0x00000000-0x%08X not reported",
                  SystemControl::kVectorAliasSize - 1);
  } else {
    std::snprintf(line, sizeof line, "likely null pointer: user-mode write to 0x%08X (ignored) by %s",
                  address, place(pc).c_str());
  }
  // The time is passed explicitly, since this store reaches no device and so has not brought the
  // clock up to date.
  trace.log(TraceCat::Fault, cpuTime(), line);
}

// When no symbol fits, the description is already the bare address, and adding it again in
// brackets would only repeat it.
std::string Board::Parts::place(uint32_t address) const {
  const std::string where = described.describe(address);
  if (where.starts_with("0x")) return where;
  char hex[16];
  std::snprintf(hex, sizeof hex, " (0x%08X)", address);
  return where + hex;
}

// Must follow the reset of the system control block, whose selection it reads. Only RAM is
// writable through the alias, so firmware can change its vectors there; bank 0 and the boot block
// stay read-only.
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
  bus.remap(map::kBootAlias, source, writable);
}

// What power-on and the reset pin both do to the board, up to the reset entry.
void Board::Parts::resetBlocks() {
  // RAM, the clock and the collected serial output are left alone here, because the reset pin
  // keeps them; powerOn() clears those itself.
  changed();
  for (Device* d : devices()) d->reset();
  ports.reset();
  clearInjection();
  injectedChannel.reset();
  stackGuard.reset();
  haltReason.clear();
  haltOnce = cpuHalted = false;
}

// The order matters: the CPU starts at address 0, which lies in the alias, so the alias is set
// first. The requests are read afresh from the VIC, and the cause is stored before enter(), whose
// exception callback prints it.
void Board::Parts::enterReset(const char* cause) {
  refreshAlias();
  vicRequests = vic.irq() || vic.fiq();
  resetCause = cause;
  cpu->enter(Exception::Reset, 0);
}

// Blocks are reset before the time base is taken, since cclk must be the clock rate after reset.
void Board::powerOn() {
  Parts& p = *parts_;
  p.clock.reset();
  p.ram.powerOn();
  p.resetBlocks();
  p.serial.clear();
  // Has to go back to zero together with the text: with 40 bytes taken and the text now empty,
  // takeSerialOutput() would call substr(40), which throws.
  p.serialTaken = 0;
  p.nullWrites = 0;
  p.lastNullWriter.reset();
  p.baseTime = 0;
  // The CPU's cycle counter is not set back, so its present value becomes the origin: at 5000
  // counted cycles, cycle 5000 is time 0 of the new start.
  p.baseCycles = p.cpu->cycles();
  p.cclk = p.scb.cclkHz();
  p.enterReset("power-on reset");
}

// Time goes on through a warm reset. The cycles so far are accounted for before the blocks lose
// their clock settings, and the base is set anew afterwards, so that later cycles count at the
// rate after reset.
void Board::resetPin() {
  Parts& p = *parts_;
  p.syncClock();
  p.resetBlocks();
  p.rebaseTime();
  p.enterReset("reset pin");
}

// --- Board ------------------------------------------------------------------

Board::Board() : Board(Options{}) {}
Board::Board(Options options) : parts_(std::make_unique<Parts>(options)) {
  Parts& p = *parts_;
  p.owner = this;
  p.uart0.onTransmit = [&p](uint8_t byte) {
    p.serial.push_back(static_cast<char>(byte));
    for (RunObserver* o : p.cpu->observers()) o->serialOutput(byte);
  };
  p.uart0.onOverrun = [&p] {
    for (RunObserver* o : p.cpu->observers()) o->serialOverrun();
  };
  // The board is usable at once, but its flash has no image yet. A caller that loads one powers on
  // again afterwards, as runSimulator does.
  powerOn();
}
Board::~Board() = default;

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
// The clock is synchronised first, so that the bytes start to arrive from the present moment.
void Board::sendSerial(std::string_view bytes) {
  parts_->changed();
  parts_->syncClock();
  parts_->uart0.receive(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
const std::string& Board::serialOutput() const { return parts_->serial; }
// Moves a mark instead of erasing, so serialOutput() stays complete. With 10 bytes sent and 6
// taken, it returns the last 4 and moves the mark to 10; a second call returns an empty string.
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
// The light needs the pin to be an output as well as low. As an input it counts as off, whatever
// the latch holds.
bool Board::backlight() const {
  const GpioPorts& ports = parts_->ports;
  return (ports.dir(0) & kBacklightPin) && !(ports.latch(0) & kBacklightPin);
}
LcdImage Board::lcd() const { return parts_->lcd.image(backlight()); }

// An address that nothing answers at reads as 0, just like a stored zero; readBytes() can tell the
// two apart, since it stops there.
uint32_t Board::read32(uint32_t address) { return parts_->bus.read(address, 4).value_or(0); }
uint16_t Board::read16(uint32_t address) {
  return static_cast<uint16_t>(parts_->bus.read(address, 2).value_or(0));
}
uint8_t Board::read8(uint32_t address) {
  return static_cast<uint8_t>(parts_->bus.read(address, 1).value_or(0));
}
void Board::write32(uint32_t address, uint32_t value) {
  parts_->changed();
  debuggerWrite(address, 4);
  parts_->bus.write(address, value, 4);
  // Comes after the write, so that code translated from the old bytes is not run again.
  parts_->cpu->invalidate(address, 4);
}
void Board::write8(uint32_t address, uint8_t value) {
  parts_->changed();
  debuggerWrite(address, 1);
  parts_->bus.write(address, value, 1);
  parts_->cpu->invalidate(address, 1);
}

// Space for the full length is reserved up front, however short the result turns out, so callers
// should keep the length within reason.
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
// The first pass checks every byte and the second writes, so a refusal leaves nothing half
// written. An empty span succeeds. Device registers receive separate byte stores, even where the
// caller thinks of a whole word.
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

const std::optional<StackFault>& Board::stackFault() const { return parts_->stackGuard.fault(); }
// Asks idleOwner, not idle, which is null when skipping is turned off.
uint64_t Board::idleSkippedInstructions() const { return parts_->idleOwner->skippedInstructions(); }
std::string Board::haltReason() const { return parts_->haltReason; }

// These references belong to the board and end with it. A change made directly through one does
// not pass the changed() and syncClock() calls that the Board methods above make.
Clock& Board::clock() { return parts_->clock; }
Trace& Board::trace() { return parts_->trace; }
Notices& Board::notices() { return parts_->notices; }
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
