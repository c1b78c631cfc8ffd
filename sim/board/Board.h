// The emulated handheld: the LPC2220 (CPU and on-chip blocks), the flash
// banks, the LCD controller with its panel, the keypad, the backlight and the
// analogue inputs, all on one virtual clock. A Board owns everything it uses,
// so several boards can run side by side. Front ends and system tests drive
// the handheld through this class and the blocks it hands out.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/LcdImage.h"
#include "board/MemoryMap.h"
#include "core/Clock.h"
#include "core/State.h"
#include "cpu/Arm.h"
#include "cpu/RunObserver.h"
#include "cpu/StackGuard.h"
#include "cpu/Watch.h"

namespace dorbo::sim {

class Cpu;
class Bus;
class Trace;
class Notices;
class SystemControl;
class Vic;
class Timer;
class Uart;
class GpioPorts;
class Adc;
class LcdController;
class Keypad;
class SymbolTable;

// Why a run ended.
enum class StopReason {
  TimeReached,  // the requested virtual time has passed
  Condition,    // the caller's condition became true
  Breakpoint,   // the pc reached a breakpoint (before executing it)
  Watchpoint,   // the instruction at the pc accessed a watched range (watchHit()); it runs next
  Halted,       // the CPU cannot go on (a fault that the emulator cannot vector)
};

class Board {
 public:
  struct Options {
    uint64_t crystalHz = 10'000'000;
    // What an instruction costs: the core's cycle table with the memory's
    // timing as the bank settings make it (the default), or a flat
    // cyclesPerInstruction each (whole cycles keep time exact).
    enum class Cycles : uint8_t { Model, Flat } cycles = Cycles::Model;
    unsigned cyclesPerInstruction = 1;  // with Cycles::Flat
    // Skip ahead through idle polling loops (changes no result, only speed).
    bool idleSkip = true;
    // Watch every mode's stack pointer against its stack's range (from the
    // firmware's stack symbols); the first overflow stops that run as
    // Halted and stays in stackFault(); later runs go on.
    bool checkStacks = false;
    // Run with a hook before every instruction even when nothing needs one
    // (many times slower). Without it, an interrupt that a device access
    // raises inside a translated block is taken at the end of that block.
    bool perInstruction = false;
  };

  Board();
  explicit Board(Options options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // --- images -------------------------------------------------------------
  // Each is placed by the flash packer's rules (board/Placement.h) and refused,
  // false with a one-line reason in *error, where it must not go: over the
  // firmware, over another image, outside its place.
  // An ELF (loaded by its program headers, symbols kept) or a raw .bin from
  // the start of bank 0. Loaded first: it starts the flash afresh.
  bool loadFirmware(const std::string& path, std::string* error = nullptr);
  // An application image (.elf or .bin) placed at the address its header names.
  bool loadApp(const std::string& path, std::string* error = nullptr);
  // Bank 2's contents: an ELF at its own addresses or a raw .bin from its start.
  bool loadFlash2(const std::string& path, std::string* error = nullptr);
  // The ELF files loaded, the latest firmware first, then the applications
  // in their order: where observers find the code's debug information.
  const std::vector<std::string>& elfFiles() const;
  // Raw bytes into flash or RAM, as a flash programmer would put them; false
  // with a one-line reason in *error, nothing written, where they do not lie
  // inside one memory region.
  bool loadBytes(uint32_t address, std::span<const uint8_t> bytes, std::string* error = nullptr);

  // --- power and time -----------------------------------------------------
  void powerOn();   // cold start: RAM garbage, every block at its reset state, pc at 0
  void resetPin();  // warm reset through the reset pin (RAM kept)
  Time now() const;
  StopReason runFor(Time duration);
  StopReason runUntil(Time at);
  // Runs until cond() holds or `limit` passes. cond() is checked between
  // slices, at least every kConditionQuantum of virtual time.
  static constexpr Time kConditionQuantum = 100 * kPsPerUs;
  StopReason runUntil(const std::function<bool()>& cond, Time limit);
  uint64_t instructionsExecuted() const;
  // The core cycles they took (virtual time is made of them).
  uint64_t cyclesExecuted() const;
  // Runs until instructionsExecuted() is `count` (TimeReached), or stops
  // earlier at a breakpoint or a halt.
  StopReason runUntilInstruction(uint64_t count);
  // Observers of the run, told in the order they were added.
  void addObserver(RunObserver* observer);
  void removeObserver(RunObserver* observer);

  // --- keypad, serial, analogue, backlight, LCD ---------------------------
  void press(unsigned position);
  void release(unsigned position);
  void releaseAll();
  void sendSerial(std::string_view bytes);           // arrive on RXD0 at the line rate
  const std::string& serialOutput() const;           // everything TXD0 sent since power-on
  std::string takeSerialOutput();                    // what came since the last take
  void setAnalog(unsigned channel, uint16_t value);  // 10-bit level on AIN<channel>
  bool backlight() const;                            // P0.4 drives the backlight
  LcdImage lcd() const;                              // the panel as it looks now

  // --- memory, registers, symbols, breakpoints ----------------------------
  // Debugger access: no side effects on peripherals' read-sensitive state is
  // guaranteed only for RAM and flash.
  uint32_t read32(uint32_t address);
  uint16_t read16(uint32_t address);
  uint8_t read8(uint32_t address);
  void write32(uint32_t address, uint32_t value);
  void write8(uint32_t address, uint8_t value);
  // The bytes up to the first address nothing answers at.
  std::vector<uint8_t> readBytes(uint32_t address, size_t length);
  // As the CPU could store them: RAM and device registers, not flash and not
  // reserved addresses. False, with nothing written, when a byte cannot go.
  bool writeBytes(uint32_t address, std::span<const uint8_t> bytes);
  uint32_t reg(Reg r) const;
  uint32_t reg(unsigned n) const { return reg(static_cast<Reg>(n)); }
  void setReg(Reg r, uint32_t value);
  std::optional<uint32_t> symbol(std::string_view name) const;  // from the firmware's ELF
  const SymbolTable& symbols() const;
  // "symbol+0x12" for traces, from the firmware's and every application's
  // ELF, C++ names demangled.
  std::string describe(uint32_t address) const;
  // The same with the address after a symbol: "dorbo_main+0x4 (0x82000020)".
  std::string place(uint32_t address) const;
  // Where loadApp (or loadFlash2, for bank 2 holding one) placed each
  // application's header, in loading order.
  const std::vector<uint32_t>& appHeaders() const;
  void addBreakpoint(uint32_t address);
  void removeBreakpoint(uint32_t address);
  // A run stops after the instruction that accesses [address, address +
  // length) as `access` says. Idle skipping stays on with breakpoints and
  // watchpoints set: it never passes over a loop that would stop at one.
  void addWatchpoint(uint32_t address, uint32_t length, Access access);
  void removeWatchpoint(uint32_t address, uint32_t length, Access access);
  // The access that ended the last run, when it was a watchpoint's.
  const std::optional<WatchHit>& watchHit() const;
  // Observers of the run: `fn` before each execution of the instruction at
  // `address` (now() exact there); the run goes on. See Cpu::addProbe.
  using ProbeId = uint64_t;
  ProbeId addProbe(uint32_t address, std::function<void()> fn);
  // `fn` with the address of each instruction in [begin, end] before it
  // executes; see Cpu::addProbeRange.
  ProbeId addProbeRange(uint32_t begin, uint32_t end, std::function<void(uint32_t address)> fn);
  void removeProbe(ProbeId id);
  // Executes one instruction (taking a pending interrupt first, as the core would).
  void step();

  // --- states -------------------------------------------------------------
  // Everything that decides the future of the run: the CPU with the registers
  // of every mode, every block with its pending events, RAM, the flash
  // contents, the LCD controller and panel, the keypad, the analogue inputs,
  // the backlight, the clock and the serial bytes in flight both ways. Taken
  // and put back between runs; what the caller owns stays as it is (the
  // serial output so far, the LCD byte logs, breakpoints, traces, the
  // symbols). As a file: see board/StateFile.h.
  std::vector<uint8_t> saveState();
  // False with a sentence in *error, the board untouched, for a state made
  // with other images in flash, by another format version, or damaged.
  bool loadState(std::span<const uint8_t> file, std::string* error = nullptr);
  bool saveStateFile(const std::string& path, std::string* error = nullptr);
  bool loadStateFile(const std::string& path, std::string* error = nullptr);
  // The sections alone, with or without the flash contents (a history keeps
  // those once, and flashChanges() says when they changed). loadSections
  // throws StateError after putting the board back as it was.
  void saveSections(StateWriter& w, bool withFlash);
  void loadSections(std::span<const uint8_t> sections, bool withFlash);
  // A hash of the flash banks as the loaders left them (debugger writes do
  // not count): a state belongs to the images of this identity.
  uint64_t imageIdentity();
  // Goes up with every change of the flash contents.
  uint64_t flashChanges() const;

  // --- reaching every path ------------------------------------------------
  // Calls a firmware function by its address in user mode with its arguments
  // as the procedure call standard passes them (r0-r3, then the stack) and
  // returns r0 (low) and r1 (high) when it returns to the
  // caller's return address; interrupts are taken as they come meanwhile.
  // The interrupted context is restored afterwards. nullopt if `limit`
  // passes first.
  std::optional<uint64_t> call(uint32_t address, std::span<const uint32_t> args, Time limit);
  // Asserts VIC channel `channel` just before the instruction at `address`
  // is next executed (once), so a test can put an interrupt at any point.
  void injectInterruptBefore(uint32_t address, unsigned channel);

  // --- diagnostics --------------------------------------------------------
  // The first stack overflow seen with Options::checkStacks.
  const std::optional<StackFault>& stackFault() const;
  uint64_t idleSkippedInstructions() const;  // counted but not executed
  // Why the CPU halted (a Unicorn failure no ARM exception stands for, or the stack guard).
  std::string haltReason() const;

  // --- the blocks, for tests and front ends -------------------------------
  Clock& clock();
  Trace& trace();
  // Where the rooms above the board say what a user should hear (a client
  // dropped, an image without debug information); see core/Notices.h.
  Notices& notices();
  Cpu& cpu();
  Bus& bus();
  SystemControl& systemControl();
  Vic& vic();
  Timer& timer0();
  Timer& timer1();
  Uart& uart0();
  Uart& uart1();
  GpioPorts& gpio();
  Adc& adc();
  LcdController& lcdController();
  Keypad& keypad();

 private:
  void debuggerWrite(uint32_t address, unsigned size);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace dorbo::sim
