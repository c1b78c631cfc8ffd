// The parts of a Board and how they are wired, shared by the files that make
// up the board: Board.cpp (the facade and the wiring), BoardRun.cpp (the
// time base and the run loop), BoardImages.cpp (images and their placement),
// BoardState.cpp (states, flash pages, the images' identity) and
// BoardCall.cpp (calls and injected interrupts). Nothing outside them
// includes this.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/BoardTiming.h"
#include "board/EmptyBank.h"
#include "board/Flash.h"
#include "board/Image.h"
#include "board/Keypad.h"
#include "board/LcdController.h"
#include "board/MemoryMap.h"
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
#include "core/Notices.h"
#include "core/Trace.h"
#include "core/Unmodelled.h"
#include "cpu/Cpu.h"
#include "cpu/IdleSkip.h"
#include "cpu/StackGuard.h"

namespace dorbo::sim {

// A called function returns here: a reserved address, so the return is a
// prefetch abort that the board recognises.
constexpr uint32_t kCallReturn = 0xF0000000;
constexpr uint64_t kNoInstructionEnd = ~0ull;

inline bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

struct Board::Parts {
  explicit Parts(Options o);

  Options options;
  Clock clock;
  Trace trace{clock};
  Notices notices;
  Ram ram{map::kRamSize};
  Flash bank0{map::kBankSize};
  Flash bank2{map::kBankSize};
  // The on-chip boot loader ROM is NXP's and not emulated: its 8 KiB read
  // as zero, so that reading them does not abort as a reserved area would.
  std::vector<uint8_t> bootBlock = std::vector<uint8_t>(map::kBootBlockSize, 0);

  SystemControl scb{clock, trace, options.crystalHz};
  Vic vic{trace};
  Timer timer0{clock, trace, scb, vic, windowOf(Part::Timer0).name, *windowOf(Part::Timer0).channel};
  Timer timer1{clock, trace, scb, vic, windowOf(Part::Timer1).name, *windowOf(Part::Timer1).channel};
  Uart uart0{clock, trace, scb, vic, windowOf(Part::Uart0).name, *windowOf(Part::Uart0).channel};
  Uart uart1{clock, trace, scb, vic, windowOf(Part::Uart1).name, *windowOf(Part::Uart1).channel};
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
  std::vector<std::string> elfFiles;  // the firmware's first, then the applications'
  flash::Layout flashLayout;          // the images loaded, by the flash packer's rules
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

  // Virtual time of the CPU: its cycles since the base, at cclk.
  Time baseTime = 0;
  uint64_t baseCycles = 0;
  uint64_t cclk = 0;
  bool running = false;
  bool vicRequests = false;           // nIRQ or nFIQ active, as the VIC last said
  std::optional<uint32_t> aliasBase;  // what the boot alias shows now
  BoardTiming timing{emc, scb, aliasBase};
  Time sliceEnd = 0;                            // the run's target time
  uint64_t instructionEnd = kNoInstructionEnd;  // runUntilInstruction's count
  void changed() {
    for (RunObserver* o : cpu->observers()) o->changedFromOutside();
  }
  uint64_t budgetChanges = 0;  // the clock's changes() when the budget was last set

  struct Injection {
    uint32_t address;
    unsigned channel;
  };
  std::optional<Injection> injection;
  bool injectionHooked = false;             // a breakpoint of the board's own marks it
  std::optional<unsigned> injectedChannel;  // raised, cleared when the vector is read
  bool callActive = false;
  // What the next reset entry is, for the trace: the core's mode before a
  // reset means nothing.
  const char* resetCause = "power-on reset";
  bool callReturned = false;
  std::string haltReason;
  bool haltOnce = false;   // the stack guard's stop, not yet reported by a run
  bool cpuHalted = false;  // Unicorn cannot go on: every run stops at once

  // The block in a window of the memory map (nullptr for memory); the
  // unmodelled ones in the order of the map.
  Device* device(Part part, size_t unmodelledIndex = 0);
  // Every block, in the order they reset and their states load.
  std::vector<Device*> devices();

  Time timeAt(uint64_t cycles) const { return baseTime + timeOfCycle(cycles - baseCycles, cclk); }
  Time cpuTime() const { return timeAt(cpu->cycles()); }
  // Smallest n such that the cycle count n cycles from now is at or after t
  // (0 when t has come).
  uint64_t cyclesUntil(Time t) const;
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
  // The board's own section; the options that shape time go through `madeWith`.
  template <class V>
  void boardFields(V& v, Options& madeWith);
  void saveBoard(StateWriter& w) const;
  void loadBoard(StateReader& r);
  void checkInterruptLines() const;
  void saveAll(StateWriter& w, bool withFlash);
  void loadAll(StateReader& r, bool withFlash);
  std::array<Flash*, 2> banks() { return {&bank0, &bank2}; }
  static constexpr std::array<uint32_t, 2> kBankBases{map::kBank0, map::kBank2};
  const FlashPages& programmedPages();
  void saveFlash(StateWriter& w);
  void loadFlash(StateReader& r);
  void flashChanged(uint32_t address, uint32_t size);
  void afterLoad();
  // What power-on and the reset pin both do, up to the reset entry.
  void resetBlocks();
  void enterReset(const char* cause);
  void setStackRanges();
  void gatherSymbols();
  std::string place(uint32_t address) const;
  // Breakpoints and watchpoints leave idle skipping on: IdleSkip passes over
  // no loop that holds a breakpoint, and a loop whose access a watchpoint
  // sees stops the run before it comes round once.
  bool mayIdleSkip() const { return idle != nullptr; }
};

}  // namespace dorbo::sim
