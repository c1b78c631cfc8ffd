/*
 * Drives one emulated board for Python callers: arguments are checked and converted here, key,
 * serial and analog input goes through inputs_, and failures come back as exceptions. The calls
 * that let virtual time pass (runFor, runUntil, tap, expect) meet in run(), which steps the board
 * in slices with the interpreter's lock released and holds the lock again between slices for
 * signals and callbacks. running_ and runner_ record which thread is inside run(); guard() and
 * guardIdle() read them to turn away other threads, and callbacks asking for something that needs
 * an idle board. The constructor loads the images, attaches the observers and then powers on, so
 * that coverage and profile see the first instructions.
 */
#include "Handheld.h"

#include <cmath>
#include <cstdio>

#include "board/Keypad.h"
#include "board/StateFile.h"
#include "chip/Adc.h"
#include "core/Bus.h"
#include "core/Notices.h"
#include "cpu/Cpu.h"
#include "observe/Coverage.h"
#include "observe/Profile.h"
#include "observe/Tracefile.h"
#include "script/Script.h"
#include "script/ScriptRunner.h"
#include "session/Options.h"

namespace dorbo::python {

namespace {

using sim::Reg;
using sim::StopReason;

// The longest single run a call takes: 10^9 ms of virtual time (11.6 days)
// stays far from the clock's range in picoseconds.
constexpr double kMaxRunMs = 1e9;
// A run gives the interpreter's signal handlers (Ctrl-C) a chance this often.
constexpr Time kSignalQuantum = 100 * sim::kPsPerMs;
// The most one read() takes: a flash bank's window.
constexpr size_t kMaxRead = sim::map::kBankWindow;

// Milliseconds to picoseconds, rounded to the nearest: 0.5 ms becomes 500,000,000 ps. The largest
// input gives 10^18, which a signed 64-bit count (about 9.2 * 10^18) still holds.
Time toTime(double ms, const char* what) {
  // NaN compares false with both bounds, so isfinite() is what catches it; without it llround()
  // would get a value it cannot represent.
  if (!std::isfinite(ms) || ms < 0 || ms > kMaxRunMs)
    throw py::value_error(std::string(what) + " must be 0 to 1e9 milliseconds, not " + std::to_string(ms));
  return static_cast<Time>(std::llround(ms * static_cast<double>(sim::kPsPerMs)));
}

// r0-r15 by number, then the names the debugger uses.
const std::map<std::string, Reg>& registerTable() {
  // Built on the first call and shared by all boards from then on; the language makes this first
  // initialization happen once even with several threads.
  static const std::map<std::string, Reg> table = [] {
    std::map<std::string, Reg> t;
    for (unsigned n = 0; n < 16; ++n) t["r" + std::to_string(n)] = static_cast<Reg>(n);
    t["sp"] = Reg::SP;
    t["lr"] = Reg::LR;
    t["pc"] = Reg::PC;
    t["cpsr"] = Reg::CPSR;
    t["spsr"] = Reg::SPSR;
    return t;
  }();
  return table;
}

Reg registerNamed(const std::string& name) {
  const auto it = registerTable().find(name);
  if (it == registerTable().end())
    throw py::key_error("no register '" + name + "' (r0-r15, sp, lr, pc, cpsr, spsr)");
  return it->second;
}

}  // namespace

// Marks the board as running in this thread for as long as it lives.
class Handheld::Running {
 public:
  // runner_ is set before running_, so a thread that sees running_ true in guard() reads the id of
  // this run and not that of an earlier one.
  explicit Running(Handheld& h) : h_(h) {
    h_.runner_ = std::this_thread::get_id();
    h_.running_ = true;
  }
  // Being a destructor, this also clears the mark when an exception leaves run(); otherwise the
  // board would count as busy for good.
  ~Running() { h_.running_ = false; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Handheld& h_;
};

Handheld::Handheld(const Config& config) : board_(config.options), inputs_(board_), config_(config) {
  // Set before the images are loaded, so that what loading has to say is kept too. When the 1001st
  // line comes in, the oldest is dropped.
  board_.notices().setSink([this](std::string_view line) {
    sim::Notices::toStandardError(line);
    notices_.emplace_back(line);
    if (notices_.size() > kNoticesKept) notices_.pop_front();
  });
  std::string error;
  if (config.firmware.empty()) throw ImageError("no firmware: give firmware= or set DORBO_FIRMWARE");
  if (!board_.loadFirmware(config.firmware, &error)) throw ImageError(error);
  if (!config.flash2.empty() && !board_.loadFlash2(config.flash2, &error)) throw ImageError(error);
  for (const std::string& app : config.apps) {
    if (!board_.loadApp(app, &error)) throw ImageError(error);
    // Board::symbol() knows the firmware's symbols only; symbol() here
    // finds an application's too.
    if (auto image = sim::readImage(app, sim::map::kBank2, &error))
      appSymbols_.push_back(std::move(image->symbols));
  }
  // After the images and before power-on: an image that fails to load throws before there is an
  // observer to detach.
  attachObservers();
  applyBattery();  // in from the start, as a battery is
  if (config.powerOn) powerOn();
}

// The observers are declared after board_ and so are destroyed before it; detaching them first
// keeps the board from holding pointers to objects that are gone.
Handheld::~Handheld() { detachObservers(); }

void Handheld::attachObservers() {
  if (config_.coverage) {
    coverage_ = std::make_unique<sim::observe::Coverage>(board_);
    board_.addObserver(coverage_.get());
  }
  if (config_.profile) {
    profile_ = std::make_unique<sim::observe::Profile>(board_);
    board_.addObserver(profile_.get());
  }
}

void Handheld::detachObservers() {
  if (coverage_) board_.removeObserver(coverage_.get());
  if (profile_) board_.removeObserver(profile_.get());
}

// Passes when the board is idle and also when the caller is the running thread itself, which is
// the case of a callback. Calls that only look at the board or change its inputs use this one, so
// callbacks may make them.
void Handheld::guard() const {
  if (running_ && runner_.load() != std::this_thread::get_id())
    throw BusyError("the board is running in another thread");
}

// For calls that start a run or replace the board's state. guard() goes first so that another
// thread gets its own message; if running_ is still set after it, the caller is inside a callback.
void Handheld::guardIdle(const char* what) const {
  guard();
  if (running_) throw BusyError(std::string(what) + " is not possible inside a callback of a run");
}

// --- power and time -----------------------------------------------------------

void Handheld::applyBattery() { inputs_.adc(sim::session::kBatteryInput, config_.battery); }

// Through the one input path, so that a power-on of a running board starts
// expect's search afresh as a power cycle does.
void Handheld::powerOn() {
  guardIdle("power_on");
  inputs_.powerCycle();
  applyBattery();
}

void Handheld::reset() {
  guardIdle("reset");
  inputs_.reset();
}

// The battery level is applied again after the cycle, so the level last set through setAnalog() is
// there whatever the cycle did to the inputs.
void Handheld::powerCycle() {
  guardIdle("power_cycle");
  inputs_.powerCycle();
  applyBattery();
}

// A double holds whole picoseconds exactly up to 2^53, about 2.5 hours of board time; past that
// the result is rounded, and nowPs() gives the exact count.
double Handheld::nowMs() const {
  guard();
  return static_cast<double>(board_.now()) / static_cast<double>(sim::kPsPerMs);
}

Time Handheld::nowPs() const {
  guard();
  return board_.now();
}

uint64_t Handheld::instructions() const {
  guard();
  return board_.instructionsExecuted();
}

uint64_t Handheld::cycles() const {
  guard();
  return board_.cyclesExecuted();
}

// Runs in slices of at most kSignalQuantum. With a limit of 250 ms, left is 250, then 150, then
// 50; the first two slices go round again and the third returns Stop::Time. The end is fixed once
// at the start, so callbacks that let the run go on do not lengthen it.
Stop Handheld::run(const std::function<bool()>& cond, Time limit) {
  guardIdle("a run");
  const Running running(*this);
  const Time end = board_.now() + limit;
  for (;;) {
    const Time now = board_.now();
    // Gives zero, not a difference below zero, when the clock already stands at or past the end.
    const Time left = end > now ? end - now : 0;
    StopReason reason;
    {
      // Other Python threads run during the slice, and guard() turns them away from this board.
      // cond is called without the lock, so one that touches Python must take it itself, as
      // runUntil's does. The lock is back at the closing brace, before the Python calls below.
      const py::gil_scoped_release unlocked;
      reason = board_.runUntil(cond, std::min(left, kSignalQuantum));
    }
    // Looked at before the reason: a predicate that raised also returned true, which would
    // otherwise pass for Stop::Condition. The exchange empties pending_, so the next run does not
    // raise the same exception again.
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C ends a long run
    switch (reason) {
      case StopReason::TimeReached:
        // left was measured before the slice, so more than a quantum means that the slice was a
        // full one and time remains. Exactly 100 ms is done in one slice.
        if (left > kSignalQuantum) continue;
        return Stop::Time;
      case StopReason::Condition:
        return Stop::Condition;
      case StopReason::Halted: {
        char what[48];
        std::snprintf(what, sizeof what, "the CPU halted at 0x%08X", board_.reg(Reg::PC));
        const std::string why = board_.haltReason();
        throw HaltedError(why.empty() ? std::string(what) : std::string(what) + ": " + why);
      }
      case StopReason::Breakpoint:
      case StopReason::Watchpoint:
        // A callback that raises throws straight through here, with the lock held. One that
        // returns a false value leaves the switch, and the loop goes on with the time that
        // remains.
        if (stopsAt(reason)) return reason == StopReason::Breakpoint ? Stop::Breakpoint : Stop::Watchpoint;
        break;
    }
  }
}

// Whether the breakpoint or watchpoint that ended a run ends the call: its
// callback says so, and one without a callback always does.
bool Handheld::stopsAt(StopReason reason) {
  // The reference policy leaves ownership alone: the object handed to callbacks must not delete
  // this board when it is released.
  const py::object self = py::cast(this, py::return_value_policy::reference);
  if (reason == StopReason::Breakpoint) {
    const uint32_t pc = board_.reg(Reg::PC);
    const auto it = breakpoints_.find(pc);
    // Keys have bit 0 cleared by addBreakpoint(), so the PC is looked up as it is. An address
    // without an entry ends the run, as one without a callback does.
    if (it == breakpoints_.end() || it->second.is_none()) return true;
    // Python's own truth test, so a callback that returns nothing gives None, which is false, and
    // the run goes on.
    return py::bool_(it->second(self, pc));
  }
  const auto& hit = board_.watchHit();
  if (!hit) return true;
  // The first entry in order of adding that matches the address and the kind of access decides
  // alone; later ones that match as well are not asked.
  for (const Watch& w : watchpoints_) {
    if (w.address != hit->watched || !sim::watches(w.access, hit->write)) continue;
    if (w.callback.is_none()) return true;
    return py::bool_(w.callback(self, *hit));
  }
  return true;
}

Stop Handheld::runFor(double ms) { return run({}, toTime(ms, "run_for's time")); }

Stop Handheld::runUntil(const py::object& pred, double timeoutMs) {
  if (!PyCallable_Check(pred.ptr())) throw py::type_error("run_until takes a callable predicate");
  const Time limit = toTime(timeoutMs, "run_until's time-out");
  // Called by the board while run() has the lock released, hence the acquire. An exception is not
  // thrown through the board's code: it is parked in pending_, and the true value stops the board
  // so that run() can raise it.
  auto cond = [this, &pred] {
    const py::gil_scoped_acquire locked;
    try {
      return static_cast<bool>(py::bool_(pred()));
    } catch (...) {
      pending_ = std::current_exception();
      return true;
    }
  };
  const Stop stop = run(cond, limit);
  // A breakpoint or watchpoint that ends the run first is returned to the caller and is not a
  // failed check.
  if (stop != Stop::Time) return stop;
  // Names the predicate in the message; a callable object without a __qualname__ is shown by its
  // repr.
  const py::object name = py::getattr(pred, "__qualname__", py::repr(pred));
  throw CheckFailed("run_until " + py::str(name).cast<std::string>() + ": not true within " +
                    sim::script::formatMilliseconds(limit) + " ms" + serialTail());
}

// --- input --------------------------------------------------------------------

unsigned Handheld::keyPosition(const std::string& key) const {
  guard();
  const auto position = sim::Keypad::position(key);
  if (!position)
    throw py::value_error("unknown key '" + key +
                          "' (ok, back, left, right, up, down, f1-f5, a key's character, pos:0-41)");
  return *position;
}

// keyPosition() applies guard() and not guardIdle(), so a callback may press and release keys in
// the middle of a run.
void Handheld::press(const std::string& key) { inputs_.press(keyPosition(key)); }
void Handheld::release(const std::string& key) { inputs_.release(keyPosition(key)); }

// The key and the time are checked before anything is pressed, so a bad argument leaves the keypad
// as it was.
Stop Handheld::tap(const std::string& key, double ms) {
  const unsigned position = keyPosition(key);
  const Time hold = toTime(ms, "tap's hold time");
  // run() would refuse inside a callback as well, but only after the key had gone down.
  guardIdle("tap");
  inputs_.press(position);
  Stop stop;
  try {
    stop = run({}, hold);
  } catch (...) {
    // A halt, Ctrl-C or a callback's exception must not leave the key held for the calls that
    // follow.
    inputs_.release(position);
    throw;
  }
  inputs_.release(position);
  // When a breakpoint or watchpoint cuts the hold short, the key is already up and the gap is left
  // out, so the board stays where it stopped. Otherwise the gap's own result is returned.
  return stop != Stop::Time ? stop : run({}, sim::script::kKeyGap);
}

void Handheld::type(const std::string& bytes) {
  guard();
  inputs_.type(bytes);
}

void Handheld::setAnalog(unsigned channel, unsigned value) {
  guard();
  if (channel >= sim::Adc::kChannels) throw py::value_error("channel must be 0 to 7");
  if (value > sim::script::kAdcMax) throw py::value_error("value must be 0 to 1023");
  inputs_.adc(channel, static_cast<uint16_t>(value));
  // Kept so that applyBattery() puts this level back after the next power cycle, not the one the
  // board was made with.
  if (channel == sim::session::kBatteryInput) config_.battery = static_cast<uint16_t>(value);
}

unsigned Handheld::analog(unsigned channel) const {
  guard();
  if (channel >= sim::Adc::kChannels) throw py::value_error("channel must be 0 to 7");
  return const_cast<sim::Board&>(board_).adc().input(channel);
}

// --- output -----------------------------------------------------------------

const std::string& Handheld::serial() const {
  guard();
  return board_.serialOutput();
}

std::vector<std::string> Handheld::notices() const {
  guard();
  return {notices_.begin(), notices_.end()};
}

std::string Handheld::serialTail(size_t lines) const {
  guard();
  return sim::script::serialTail(board_.serialOutput(), lines);
}

Stop Handheld::expect(const std::string& text, double timeoutMs) {
  if (text.empty()) throw py::value_error("expect needs a text that is not empty");
  const Time limit = toTime(timeoutMs, "expect's time-out");
  // Before the search position is touched, so that a refused call changes nothing.
  guardIdle("expect");
  if (expectCycles_ != inputs_.powerCycles()) {  // a power cycle starts the output afresh
    expectCycles_ = inputs_.powerCycles();
    expectFrom_ = 0;
  }
  // Each look goes on where the last one ended (less the text, which may straddle).
  size_t from = std::min(expectFrom_, board_.serialOutput().size()), found = std::string::npos;
  // After a miss the search start moves to the last place where the text could still begin. For
  // "ready" (5 characters) and 100 characters of output that is 96, so the last 4 are searched
  // again together with what comes next. This one uses C++ strings alone and needs no interpreter
  // lock.
  auto seen = [&] {
    const std::string& out = board_.serialOutput();
    found = out.find(text, from);
    if (found == std::string::npos && out.size() >= text.size())
      from = std::max(from, out.size() - text.size() + 1);
    return found != std::string::npos;
  };
  const Stop stop = run(seen, limit);
  if (stop == Stop::Condition) {
    // Moves past the match on success only: "ready" found at 40 makes the next search start at 45.
    // After a time-out or a breakpoint the position stays, so the next expect looks through the
    // same output again.
    expectFrom_ = found + text.size();
    return stop;
  }
  if (stop != Stop::Time) return stop;
  throw CheckFailed("expect " + sim::script::quote(text) + ": not seen within " +
                    sim::script::formatMilliseconds(limit) + " ms" + serialTail());
}

sim::LcdImage Handheld::lcd() const {
  guard();
  return board_.lcd();
}

bool Handheld::backlight() const {
  guard();
  return board_.backlight();
}

void Handheld::screenshot(const std::string& path, unsigned scale) const {
  guard();
  if (scale < 1 || scale > sim::LcdImage::kMaxScale) throw py::value_error("scale must be 1 to 16");
  std::string error;
  if (!board_.lcd().writePng(path, scale, &error)) throw OutputError(error);
}

// --- memory, symbols, registers ------------------------------------------------

std::vector<uint8_t> Handheld::read(uint32_t address, size_t length) {
  guard();
  if (length > kMaxRead) throw py::value_error("at most 16 MiB (a bank's window) in one read");
  // Added in 64 bits, since a 32-bit sum would wrap and pass. 16 bytes at 0xFFFFFFF0 end exactly
  // at 2^32 and are allowed; 17 are not.
  if (address + uint64_t{length} > uint64_t{1} << 32)
    throw py::value_error("the range leaves the 32-bit address space");
  std::vector<uint8_t> bytes = board_.readBytes(address, length);
  // A short result means that memory stopped answering part way, and the message names the first
  // address without an answer: 4 bytes out of 16 at 0x1000 gives 0x1004.
  if (bytes.size() < length) {
    char what[64];
    std::snprintf(what, sizeof what, "nothing answers at 0x%08X",
                  address + static_cast<uint32_t>(bytes.size()));
    throw AccessError(what);
  }
  return bytes;
}

void Handheld::write(uint32_t address, const std::string& bytes) {
  guard();
  if (address + uint64_t{bytes.size()} > uint64_t{1} << 32)
    throw py::value_error("the range leaves the 32-bit address space");
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!board_.writeBytes(address, {data, bytes.size()})) {
    // The second address in the message is the last byte, not the one after it: 4 bytes at 0x1000
    // are shown as 0x1000-0x1003.
    char what[96];
    std::snprintf(what, sizeof what, "0x%08X-0x%08X cannot be written (only RAM and device registers can)",
                  address, address + static_cast<uint32_t>(bytes.size()) - 1);
    throw AccessError(what);
  }
}

// A word access, as the CPU makes it (device registers see one access of
// four bytes), where a word answers: in one region, and for a store one the
// CPU can write.
void Handheld::checkWord(uint32_t address, bool store) const {
  const sim::Bus::Region* r = const_cast<sim::Board&>(board_).bus().find(address);
  // The first and the last byte must lie in the same region, so a word that starts 2 bytes before
  // a region's end is refused even if another region follows.
  const bool answers = r && r->contains(address) && r->contains(address + 3);
  char what[96];
  if (!answers) {
    std::snprintf(what, sizeof what, "no word answers at 0x%08X", address);
    throw AccessError(what);
  }
  // Device registers take a store whatever their region's writable flag says; the flag decides for
  // the other regions.
  if (store && !r->device && !r->writable) {
    std::snprintf(what, sizeof what, "0x%08X cannot be written (only RAM and device registers can)", address);
    throw AccessError(what);
  }
}

uint32_t Handheld::read32(uint32_t address) {
  guard();
  checkWord(address, false);
  return board_.read32(address);
}

void Handheld::write32(uint32_t address, uint32_t value) {
  guard();
  checkWord(address, true);
  board_.write32(address, value);
}

// Gives a pointer into a symbol table that belongs to this board, not a copy, so it must not be
// used after the board is gone.
const sim::Symbol* Handheld::findSymbol(const std::string& name) const {
  guard();
  std::vector<const sim::SymbolTable*> tables{&board_.symbols()};
  for (const sim::SymbolTable& app : appSymbols_) tables.push_back(&app);
  // Names as stored in all tables come before any demangled one, so an application's exact match
  // wins over a firmware symbol that matches only when demangled.
  for (const sim::SymbolTable* table : tables)
    if (const sim::Symbol* s = table->find(name)) return s;
  // A C++ name as it is written: "(anonymous namespace)::field".
  for (const sim::SymbolTable* table : tables)
    for (const sim::Symbol& s : table->sized())
      if (sim::demangle(s.name) == name) return &s;
  return nullptr;
}

uint32_t Handheld::symbol(const std::string& name) const {
  const sim::Symbol* s = findSymbol(name);
  if (!s) throw py::key_error("no symbol '" + name + "' in the firmware or an application");
  return s->address();
}

uint32_t Handheld::reg(const std::string& name) const {
  guard();
  return board_.reg(registerNamed(name));
}

void Handheld::setReg(const std::string& name, uint32_t value) {
  guard();
  board_.setReg(registerNamed(name), value);
}

const std::vector<std::string>& Handheld::registerNames() {
  // The 18 registers once each; sp, lr and pc are left out although reg() and setReg() take them.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (unsigned i = 0; i < 16; ++i) n.push_back("r" + std::to_string(i));
    n.insert(n.end(), {"cpsr", "spsr"});
    return n;
  }();
  return names;
}

// --- states ---------------------------------------------------------------------

std::vector<uint8_t> Handheld::saveState() {
  guardIdle("save_state");
  return board_.saveState();
}

void Handheld::loadState(const std::string& bytes) {
  guardIdle("load_state");
  if (bytes.size() > sim::statefile::kMaxFileBytes) throw StateError("larger than a state file may be");
  // Taken before the load, which may set the clock; inputs_ is then told the time the board left.
  // After a failed load wentBack() is not called.
  const Time before = board_.now();
  std::string error;
  if (!board_.loadState({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &error))
    throw StateError(error);
  inputs_.wentBack(before);
}

void Handheld::saveStateFile(const std::string& path) {
  guardIdle("save_state_file");
  std::string error;
  if (!inputs_.saveState(path, &error)) throw StateError(error);
}

void Handheld::loadStateFile(const std::string& path) {
  guardIdle("load_state_file");
  std::string error;
  if (!inputs_.loadState(path, &error)) throw StateError(error);
}

// --- breakpoints and watchpoints ----------------------------------------------------

void Handheld::addBreakpoint(uint32_t address, py::object callback) {
  guard();
  address &= ~1u;  // a Thumb function's symbol has bit 0 set
  // The board is told of an address once. Adding it again just replaces the callback, so a single
  // removeBreakpoint() is enough to take it away.
  if (!breakpoints_.contains(address)) board_.addBreakpoint(address);
  breakpoints_[address] = std::move(callback);
}

void Handheld::removeBreakpoint(uint32_t address) {
  guard();
  address &= ~1u;
  // The map is asked first: for an unknown address the board is left alone and the caller gets a
  // KeyError.
  if (!breakpoints_.erase(address)) throw py::key_error("no breakpoint there");
  board_.removeBreakpoint(address);
}

void Handheld::addWatchpoint(uint32_t address, uint32_t length, sim::Access access, py::object callback) {
  guard();
  if (length == 0 || address + uint64_t{length} > uint64_t{1} << 32)
    throw py::value_error("a watchpoint needs 1 or more bytes inside the 32-bit address space");
  board_.addWatchpoint(address, length, access);
  // Unlike breakpoints, equal watchpoints are not merged: each call adds one to the board and one
  // here, and each needs its own removal.
  watchpoints_.push_back({address, length, access, std::move(callback)});
}

void Handheld::removeWatchpoint(uint32_t address, uint32_t length, sim::Access access) {
  guard();
  for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
    // Address, length and access must all be equal; the callback plays no part, so of several
    // equal entries the oldest goes. The return follows the erase because the iterator is no
    // longer valid.
    if (it->address == address && it->length == length && it->access == access) {
      board_.removeWatchpoint(address, length, access);
      watchpoints_.erase(it);
      return;
    }
  }
  throw py::key_error("no such watchpoint");
}

// --- coverage and profile -----------------------------------------------------------

void Handheld::writeCoverage(const std::string& path) {
  guardIdle("write_coverage");
  if (!coverage_) throw Error("no coverage: make the board with coverage=True");
  std::string error;
  // A failure throws before the counts are replaced below, so they are still there for another
  // try, perhaps with another path.
  if (!sim::observe::Tracefile::canAddTo(path, &error) || !coverage_->tracefile().mergeInto(path, &error))
    throw OutputError(error);
  // What is in the file now is not added again: count afresh.
  board_.removeObserver(coverage_.get());
  // The assignment destroys the old Coverage, which is why it is taken off the board first; the
  // new one must be added again to see the next run.
  coverage_ = std::make_unique<sim::observe::Coverage>(board_);
  board_.addObserver(coverage_.get());
}

void Handheld::writeProfile(const std::string& path) {
  guardIdle("write_profile");
  if (!profile_) throw Error("no profile: make the board with profile=True");
  std::string error;
  // Nothing is reset here, unlike in writeCoverage(): a second call writes the earlier runs again
  // together with the later ones.
  if (!profile_->write(path, &error)) throw OutputError(error);
}

}  // namespace dorbo::python
