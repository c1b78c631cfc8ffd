// The board's one virtual clock. Time is counted in picoseconds since power-on
// so that every clock of the chip (core, peripheral, baud) maps onto it exactly
// by integer arithmetic. Devices schedule their future events here; the board
// runs the CPU up to the next event and then lets the clock fire it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "core/State.h"

namespace dorbo::sim {

using Time = uint64_t;  // virtual picoseconds
constexpr Time kPsPerSecond = 1'000'000'000'000ull;
constexpr Time kPsPerMs = 1'000'000'000ull;
constexpr Time kPsPerUs = 1'000'000ull;

// Time of the start of cycle `cycles` of a clock running at `hz` (rounded up,
// so that cyclesAt(timeOfCycle(n)) == n).
Time timeOfCycle(uint64_t cycles, uint64_t hz);
// Number of whole cycles of a clock at `hz` that have started within `t`.
uint64_t cyclesAt(Time t, uint64_t hz);

class Clock : public Stateful {
 public:
  using Callback = std::function<void()>;
  using EventId = uint64_t;

  Time now() const { return now_; }

  // Schedules cb at virtual time `at` (not before now). Events at the same
  // time fire in the order they were scheduled.
  EventId schedule(Time at, Callback cb);
  void cancel(EventId id);
  std::optional<Time> nextEventTime() const;
  std::optional<Time> timeOf(EventId id) const;
  // Goes up whenever an event is scheduled, cancelled or fired, so that a
  // caller can tell that nextEventTime() may have moved.
  uint64_t changes() const { return changes_; }

  // Moves time forward to t, firing every event due at or before t in order;
  // an event sees now() equal to its own time.
  void advanceTo(Time t);

  // Back to power-on: time 0, no events.
  void reset();

  // The time and the numbering of events. Loading drops every event: each
  // block that owns one puts it back with loadEvent(), under its old id, so
  // that events due at the same time keep their order.
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  template <class V>
  void fields(V& v);
  // A state leaves the clock room to go on: half its range (106 days).
  static constexpr Time kLatestLoadable = Time{1} << 63;
  void saveEvent(StateWriter& w, const std::optional<EventId>& id) const;
  std::optional<EventId> loadEvent(StateReader& r, Callback cb);

 private:
  struct Key {
    Time at;
    EventId id;
    bool operator<(const Key& o) const { return at != o.at ? at < o.at : id < o.id; }
  };
  Time now_ = 0;
  EventId nextId_ = 1;
  uint64_t changes_ = 0;
  std::map<Key, Callback> events_;
  std::map<EventId, Time> index_;
};

}  // namespace dorbo::sim
