// The handheld as the Python module `dorbo` drives it: one Board with the
// inputs going through the script room's one input path, the runs released
// from the interpreter's lock, breakpoints and watchpoints that call Python,
// and every failure of the C++ side as an exception carrying its message.
// Everything here is plain C++ but for the callbacks, which are Python
// callables; module.cpp binds it.
#pragma once
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "board/Board.h"
#include "board/Image.h"
#include "script/Inputs.h"
#include "script/ScriptRunner.h"

namespace dorbo::sim::observe {
class Coverage;
class Profile;
}  // namespace dorbo::sim::observe

namespace dorbo::python {

namespace py = pybind11;
using sim::Time;

// The exceptions, each bound to a Python class of the same name.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ImageError : Error {  // an image that cannot be loaded or placed
  using Error::Error;
};
struct StateError : Error {  // a state that cannot be saved or loaded
  using Error::Error;
};
struct AccessError : Error {  // memory that cannot be read or written
  using Error::Error;
};
struct HaltedError : Error {  // the CPU cannot go on
  using Error::Error;
};
struct BusyError : Error {  // the board is running (another thread, or a callback)
  using Error::Error;
};
struct OutputError : Error {  // a file that cannot be written
  using Error::Error;
};
// A check that failed: an expect or a run_until that timed out (an
// AssertionError on the Python side, so that pytest shows it as a failure).
struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why a run ended (Python: dorbo.Stop).
enum class Stop { Time, Condition, Breakpoint, Watchpoint };

class Handheld {
 public:
  struct Config {
    std::string firmware;
    std::vector<std::string> apps;
    std::string flash2;
    sim::Board::Options options;
    uint16_t battery = 0;
    bool coverage = false;
    bool profile = false;
    bool powerOn = true;
  };

  explicit Handheld(const Config& config);
  ~Handheld();
  Handheld(const Handheld&) = delete;
  Handheld& operator=(const Handheld&) = delete;

  // --- power and time ---------------------------------------------------------
  void powerOn();
  void reset();
  void powerCycle();
  Stop runFor(double ms);
  // Runs until pred() is true (checked at the board's condition quantum);
  // CheckFailed when `timeoutMs` passes first.
  Stop runUntil(const py::object& pred, double timeoutMs);
  double nowMs() const;
  Time nowPs() const;
  uint64_t instructions() const;
  uint64_t cycles() const;

  // --- input --------------------------------------------------------------------
  void press(const std::string& key);
  void release(const std::string& key);
  // As the script's `key`: down for `ms`, then up and the keypad idle for a gap.
  Stop tap(const std::string& key, double ms);
  void type(const std::string& bytes);
  void setAnalog(unsigned channel, unsigned value);
  unsigned analog(unsigned channel) const;

  // --- output -----------------------------------------------------------------
  const std::string& serial() const;
  // "; the last N lines of serial output:" and those lines, as a failed expect gives them.
  std::string serialTail(size_t lines = sim::script::kTailLines) const;
  // Runs until `text` appears in the serial output after the previous match;
  // CheckFailed with the last lines of output when `timeoutMs` passes first.
  Stop expect(const std::string& text, double timeoutMs);
  // The emulator's notices since the board was made (a debugger dropped, an
  // image without debug information, ...), the last kNoticesKept of them;
  // each also goes to standard error as it is said.
  static constexpr size_t kNoticesKept = 1000;
  std::vector<std::string> notices() const;
  sim::LcdImage lcd() const;
  bool backlight() const;
  void screenshot(const std::string& path, unsigned scale) const;

  // --- memory, symbols, registers ------------------------------------------------
  std::vector<uint8_t> read(uint32_t address, size_t length);
  void write(uint32_t address, const std::string& bytes);
  // One word access each, as the CPU makes it (a device register sees one
  // access), where a word answers.
  uint32_t read32(uint32_t address);
  void write32(uint32_t address, uint32_t value);
  // Firmware first, then each application ELF in loading order; nullopt when none has it.
  const sim::Symbol* findSymbol(const std::string& name) const;
  uint32_t symbol(const std::string& name) const;  // KeyError when there is none
  uint32_t reg(const std::string& name) const;
  void setReg(const std::string& name, uint32_t value);
  static const std::vector<std::string>& registerNames();

  // --- states ---------------------------------------------------------------------
  std::vector<uint8_t> saveState();
  void loadState(const std::string& bytes);
  void saveStateFile(const std::string& path);
  void loadStateFile(const std::string& path);

  // --- breakpoints and watchpoints ----------------------------------------------------
  // Each callback is called as callback(board, address) or callback(board,
  // hit) when the run meets it, between two instructions; a true value it
  // returns ends the run there, and without a callback the run always ends.
  void addBreakpoint(uint32_t address, py::object callback);
  void removeBreakpoint(uint32_t address);
  void addWatchpoint(uint32_t address, uint32_t length, sim::Access access, py::object callback);
  void removeWatchpoint(uint32_t address, uint32_t length, sim::Access access);
  const std::optional<sim::WatchHit>& watchHit() const { return board_.watchHit(); }

  // --- coverage and profile -----------------------------------------------------------
  // Adds the lines run since the board was made (or since the last call)
  // to the lcov tracefile at `path`.
  void writeCoverage(const std::string& path);
  // The profile since the board was made, in callgrind's format.
  void writeProfile(const std::string& path);

  sim::Board& board() { return board_; }

 private:
  struct Watch {
    uint32_t address, length;
    sim::Access access;
    py::object callback;
  };
  class Running;

  void checkWord(uint32_t address, bool store) const;
  void guard() const;                      // BusyError from another thread while a run goes on
  void guardIdle(const char* what) const;  // BusyError inside a callback too
  // Runs for `limit` or until cond() holds, calling the callbacks of the
  // breakpoints and watchpoints it meets.
  Stop run(const std::function<bool()>& cond, Time limit);
  bool stopsAt(sim::StopReason reason);
  void applyBattery();
  unsigned keyPosition(const std::string& key) const;
  void attachObservers();
  void detachObservers();

  sim::Board board_;
  sim::script::Inputs inputs_;
  Config config_;
  std::vector<sim::SymbolTable> appSymbols_;
  std::map<uint32_t, py::object> breakpoints_;
  std::vector<Watch> watchpoints_;
  std::unique_ptr<sim::observe::Coverage> coverage_;
  std::unique_ptr<sim::observe::Profile> profile_;
  size_t expectFrom_ = 0;      // serial output after the previous expect's match
  unsigned expectCycles_ = 0;  // power cycles expectFrom_ knows of
  std::atomic<bool> running_{false};
  std::deque<std::string> notices_;
  std::atomic<std::thread::id> runner_;
  std::exception_ptr pending_;  // raised by a Python callable inside a run
};

}  // namespace dorbo::python
