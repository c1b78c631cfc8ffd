// Optional diagnostic trace of what happens on the board, stamped with virtual
// time. Unimplemented register accesses are always collected and reported once
// per device and direction.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Clock.h"

namespace dorbo::sim {

// Fault: exceptions that end in a warm start, and applications' results;
// Firmware: what the firmware drops or gives up on (full queues, time-outs).
enum class TraceCat : unsigned {
  Exc = 1,
  Irq = 2,
  Uart = 4,
  Timer = 8,
  Vic = 16,
  Unimpl = 32,
  Fault = 64,
  Firmware = 128,
  All = 255
};

class Trace {
 public:
  using Sink = std::function<void(std::string_view line)>;

  explicit Trace(const Clock& clock) : clock_(clock) {}

  void enable(unsigned categories) { mask_ = categories; }
  bool on(TraceCat c) const { return mask_ & static_cast<unsigned>(c); }
  void setSink(Sink s) { sink_ = std::move(s); }

  // Writes "[   1.234567 ms] <text>" when the category is enabled.
  void log(TraceCat c, std::string_view text) { log(c, clock_.now(), text); }
  // The same stamped `at` (observers inside a run, where the clock lags the CPU).
  void log(TraceCat c, Time at, std::string_view text);

  // Reports an access to a register that the model does not implement, once
  // per device and direction, with the first offset (always kept; printed
  // under Unimpl): a loop over a whole block, or across flash, costs a look
  // into a table of a few entries and keeps nothing more.
  void unimplemented(std::string_view device, uint32_t offset, bool write);
  const std::set<std::string>& unimplementedSeen() const { return unimpl_; }
  // Called with each report that unimplemented() keeps, from every board in
  // the process: a test harness fails the running test with it. An empty
  // function stops it.
  static void watchUnimplemented(Sink watcher);

  // Parses "exc,irq,uart,timer,vic,unimpl,fault,firmware,all"; returns false on an unknown name.
  static bool parse(std::string_view list, unsigned& mask);

 private:
  const Clock& clock_;
  unsigned mask_ = 0;
  Sink sink_;
  std::set<std::string> unimpl_;
  struct Reported {
    std::string device;
    bool write;
  };
  std::vector<Reported> reported_;
};

}  // namespace dorbo::sim
