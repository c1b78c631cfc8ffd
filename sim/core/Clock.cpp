/*
 * Holds pending events in two maps that must change together: events_, ordered by time and then
 * id, gives the next one to fire, and index_ finds an event's time from its id. On a load the
 * clock goes first; then each owner calls loadEvent(), which checks its event against the restored
 * time and numbering.
 */
#include "core/Clock.h"

#include "core/StateFields.h"

namespace dorbo::sim {

Time timeOfCycle(uint64_t cycles, uint64_t hz) {
  // 128 bits, as the product outgrows 64 from 18,446,745 cycles on. At 3 Hz, cycle 1 becomes
  // 333333333334 ps, which cyclesAt() turns back into 1; rounded down, it would give 0.
  const unsigned __int128 ps = static_cast<unsigned __int128>(cycles) * kPsPerSecond;
  return static_cast<Time>((ps + hz - 1) / hz);
}

uint64_t cyclesAt(Time t, uint64_t hz) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * hz / kPsPerSecond);
}

Clock::EventId Clock::schedule(Time at, Callback cb) {
  if (at < now_) at = now_;
  const EventId id = nextId_++;
  ++changes_;
  events_.emplace(Key{at, id}, std::move(cb));
  index_.emplace(id, at);
  return id;
}

void Clock::cancel(EventId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return;
  ++changes_;
  events_.erase(Key{it->second, id});
  index_.erase(it);
}

std::optional<Time> Clock::nextEventTime() const {
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.at;
}

std::optional<Time> Clock::timeOf(EventId id) const {
  const auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void Clock::advanceTo(Time t) {
  while (!events_.empty() && events_.begin()->first.at <= t) {
    // Taken out of both maps before it runs, so the callback may schedule or cancel freely; an
    // event it adds at or before t fires in this same call.
    auto node = events_.extract(events_.begin());
    index_.erase(node.key().id);
    ++changes_;
    now_ = node.key().at;
    node.mapped()();
  }
  if (t > now_) now_ = t;
}

void Clock::reset() {
  // nextId_ goes on counting, so an id from before the reset cannot cancel a newer event.
  now_ = 0;
  events_.clear();
  index_.clear();
  ++changes_;
}

template <class V>
void Clock::fields(V& v) {
  constexpr Check kInRange = atMost(kLatestLoadable, "a time or an event count beyond any run's");
  v("now", now_, kInRange);
  v("next event", nextId_, kInRange);
}

void Clock::save(StateWriter& w) const { saveFields(w, *this); }

void Clock::load(StateReader& r) {
  loadFields(r, *this);
  events_.clear();
  index_.clear();
  ++changes_;
}

void Clock::saveEvent(StateWriter& w, const std::optional<EventId>& id) const {
  // An id that has fired or been cancelled is saved as no event.
  const auto it = id ? index_.find(*id) : index_.end();
  w.boolean(it != index_.end());
  if (it == index_.end()) return;
  w.u64(it->first);
  w.u64(it->second);
}

std::optional<Clock::EventId> Clock::loadEvent(StateReader& r, Callback cb) {
  if (!r.boolean()) return std::nullopt;
  const EventId id = r.u64();
  const Time at = r.u64();
  // schedule() would hand out an id not below nextId_ a second time. A time equal to now_ is
  // accepted.
  if (id >= nextId_ || at < now_ || index_.count(id))
    throw StateError("the state holds an event the clock cannot have");
  ++changes_;
  events_.emplace(Key{at, id}, std::move(cb));
  index_.emplace(id, at);
  return id;
}

}  // namespace dorbo::sim
