/*
 * Lets a run go back: it keeps recent states of the board and reaches an earlier position by
 * loading the last state at or before it and running forward again. While the board runs,
 * sliceStart() records either a full state, a patch of what was changed from outside, or just the
 * position and time, and then trims the oldest states. States and patches share unchanged pieces
 * through latest_, which has to match the newest recorded contents. During a replay replaying_
 * mutes the observer calls, so the replay does not record itself. Going back discards the history
 * after the point reached.
 */
#include "debug/History.h"

#include <algorithm>
#include <span>

#include "core/State.h"

namespace dorbo::sim::debug {

namespace {
// Small enough that a few changed words of RAM cost little, large enough that
// the table of pieces stays small beside them.
constexpr size_t kPieceBytes = 512;
}  // namespace

// The board is held by reference and calls back into this object, so it has to outlive it; the
// destructor ends the calls.
History::History(Board& board, Settings settings) : board_(board), settings_(settings) {
  board_.addObserver(this);
}

History::~History() { board_.removeObserver(this); }

void History::changedFromOutside() {
  if (!replaying_) dirty_ = true;
}

// A slice start at the position already recorded adds nothing, unless a change from outside came
// in between: that needs its own entry at the same position.
void History::sliceStart() {
  if (replaying_) return;
  const uint64_t position = board_.instructionsExecuted();
  if (position == lastSlice_ && !dirty_) return;
  lastSlice_ = position;
  if (!states_.empty() && position < states_.back().position) {
    // The run went back by other means (a loaded state, a power cycle).
    drop(0, states_.size());
  }
  // The empty test comes first because the later ones read states_.back(). Instructions skipped
  // while idle do not count towards the distance: with 1,000,000 counted and 900,000 of them
  // skipped, 100,000 are compared.
  const bool due =
      states_.empty() || board_.flashChanges() != flashSeen_ ||
      (dirty_ && states_.back().changes >= settings_.changesApart) ||
      board_.instructionsExecuted() - board_.idleSkippedInstructions() - states_.back().executed >=
          settings_.instructionsApart ||
      board_.now() - states_.back().time >= settings_.apart;
  if (due) {
    take();
  } else if (dirty_) {
    merge();
  } else {
    states_.back().slices.push_back({position, board_.now(), nullptr});
  }
  trim();
}

History::PiecePtr History::piece(const uint8_t* begin, const uint8_t* end) {
  return std::allocate_shared<Piece>(counted<Piece>(), begin, end, counted<uint8_t>());
}

std::vector<uint8_t> History::sections(bool withFlash) {
  StateWriter w;
  board_.saveSections(w, withFlash);
  return w.take();
}

void History::take() {
  dirty_ = false;
  // Flash is saved whole, and only when its change count has moved; states taken in between point
  // to the same copy.
  if (board_.flashChanges() != flashSeen_) {
    const std::vector<uint8_t> whole = sections(true);
    flash_ = piece(whole.data(), whole.data() + whole.size());
    flashSeen_ = board_.flashChanges();
  }
  const std::vector<uint8_t> bytes = sections(false);
  State s(&bytes_);
  s.position = board_.instructionsExecuted();
  s.time = board_.now();
  s.executed = s.position - board_.idleSkippedInstructions();
  s.flash = flash_;
  // Rounded up for a short last piece: 1300 bytes make 3 pieces of 512, 512 and 276 bytes.
  s.pieces.reserve((bytes.size() + kPieceBytes - 1) / kPieceBytes);
  for (size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    const size_t n = std::min(kPieceBytes, bytes.size() - at);
    const size_t index = at / kPieceBytes;
    // The comparison covers the length too, so a short last piece never passes for a longer one.
    if (index < latest_.size() && std::ranges::equal(*latest_[index], std::span(bytes).subspan(at, n))) {
      s.pieces.push_back(latest_[index]);
    } else {
      s.pieces.push_back(piece(bytes.data() + at, bytes.data() + at + n));
    }
  }
  latest_ = s.pieces;
  states_.push_back(std::move(s));
}

// A change from outside between two states: the pieces it changed, which a
// replay puts back when it gets there.
void History::merge() {
  // The patch holds only pieces that differ from latest_, so it is valid only on top of the state
  // and the patches before it.
  dirty_ = false;
  const std::vector<uint8_t> bytes = sections(false);
  auto patch = std::allocate_shared<Patch>(counted<Patch>(), &bytes_);
  patch->count = (bytes.size() + kPieceBytes - 1) / kPieceBytes;
  // Cuts latest_ if the sections shrank. If they grew, the new pieces arrive in index order, so
  // push_back puts each at its own index.
  latest_.resize(std::min(latest_.size(), patch->count));
  for (size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    const size_t n = std::min(kPieceBytes, bytes.size() - at);
    const auto index = static_cast<uint32_t>(at / kPieceBytes);
    if (index < latest_.size() && std::ranges::equal(*latest_[index], std::span(bytes).subspan(at, n)))
      continue;
    PiecePtr changed = piece(bytes.data() + at, bytes.data() + at + n);
    patch->pieces.emplace_back(index, changed);
    if (index < latest_.size()) {
      latest_[index] = std::move(changed);
    } else {
      latest_.push_back(std::move(changed));
    }
  }
  State& s = states_.back();
  s.slices.push_back({board_.instructionsExecuted(), board_.now(), std::move(patch)});
  ++s.changes;
}

void History::drop(size_t first, size_t last) {
  states_.erase(states_.begin() + static_cast<ptrdiff_t>(first),
                states_.begin() + static_cast<ptrdiff_t>(last));
  // With no state left there is nothing to share pieces with, and latest_ would only keep them
  // alive.
  if (states_.empty()) latest_.clear();
}

// The oldest state goes once the next one alone reaches back far enough, or
// when the memory is used up (the newest always stays).
void History::trim() {
  while (states_.size() > 1) {
    // With a reach of 60, now 100 and states at 0, 30 and 50, the first goes (100 - 30 is 70) and
    // the one at 30 stays (100 - 50 is 50).
    const bool farEnough = board_.now() - states_[1].time >= settings_.reach;
    if (!farEnough && bytes_ <= settings_.memoryLimit) break;
    drop(0, 1);
  }
}

uint64_t History::earliest() const {
  return states_.empty() ? board_.instructionsExecuted() : states_.front().position;
}

std::vector<uint64_t> History::statePositions() const {
  std::vector<uint64_t> positions;
  for (const State& s : states_) positions.push_back(s.position);
  return positions;
}

Time History::oldestTime() const { return states_.empty() ? board_.now() : states_.front().time; }

// The position must not lie before the first state, or the subtraction wraps around. With states
// at 0, 1000, 1000 and 2000, position 1000 gives index 2.
size_t History::indexAtOrBefore(uint64_t position) const {
  // The last state at or before it: of two at one position (before and
  // after a change from outside) the later.
  const auto it = std::upper_bound(states_.begin(), states_.end(), position,
                                   [](uint64_t p, const State& s) { return p < s.position; });
  return static_cast<size_t>(it - states_.begin()) - 1;
}

void History::restore(const State& s) {
  if (s.flash != flash_ || board_.flashChanges() != flashSeen_) {
    board_.loadSections(*s.flash, true);
    flash_ = s.flash;
    // Read again after the load, so that loading flash does not itself count as a new flash
    // change.
    flashSeen_ = board_.flashChanges();
  }
  load(s.pieces);
}

void History::load(const Table& table) {
  std::vector<uint8_t> bytes;
  for (const auto& piece : table) bytes.insert(bytes.end(), piece->begin(), piece->end());
  board_.loadSections(bytes, false);
}

void History::putBack(Table& table, const Patch& patch) {
  table.resize(patch.count);
  for (const auto& [index, piece] : patch.pieces) table[index] = piece;
}

// Patches are applied oldest first, so the last change to a piece wins.
History::Table History::latestOf(const State& s) {
  Table table = s.pieces;
  for (const Slice& slice : s.slices) {
    if (slice.change) putBack(table, *slice.change);
  }
  return table;
}

void History::replay(const State& s, uint64_t position, std::vector<Found>* stops) {
  // Runs on through breakpoints and watchpoints up to the target, noting them if a list was given.
  // False means the CPU halted, which ends the whole replay.
  auto runTo = [&](uint64_t target) {
    while (board_.instructionsExecuted() < target) {
      const StopReason r = board_.runUntilInstruction(target);
      if (r == StopReason::TimeReached) break;
      if (r == StopReason::Halted) return false;
      if (!stops) continue;
      std::optional<WatchHit> watch;
      if (r == StopReason::Watchpoint) watch = board_.watchHit();
      stops->push_back({board_.instructionsExecuted(), watch});
    }
    return true;
  };
  Table table = s.pieces;  // as the changes on the way leave it
  for (const Slice& slice : s.slices) {
    if (slice.position > position) break;
    if (!runTo(slice.position)) return;
    if (!slice.change) continue;
    // The table gathers the patches, since each load writes all sections but flash, not just the
    // changed pieces.
    putBack(table, *slice.change);
    load(table);
  }
  runTo(position);
}

// Only goes back: a position later than the present one is refused, as is one before the oldest
// state.
bool History::goTo(uint64_t position) {
  if (states_.empty() || position < states_.front().position || position > board_.instructionsExecuted()) {
    return false;
  }
  moveTo(position);
  return true;
}

void History::moveTo(uint64_t position) {
  const size_t index = indexAtOrBefore(position);
  replaying_ = true;
  restore(states_[index]);
  replay(states_[index], position, nullptr);
  replaying_ = false;
  drop(index + 1, states_.size());
  // What came after the position goes; a change at it has been put back.
  State& s = states_.back();
  const auto from = std::find_if(s.slices.begin(), s.slices.end(),
                                 [position](const Slice& slice) { return slice.position > position; });
  s.slices.erase(from, s.slices.end());
  s.changes = static_cast<size_t>(std::count_if(s.slices.begin(), s.slices.end(),
                                                [](const Slice& slice) { return slice.change != nullptr; }));
  // The next state or patch is compared with latest_, so it must describe the board as it now
  // stands.
  latest_ = latestOf(s);
  // No position equals this value, so the next slice start is recorded even where the board stands
  // now.
  lastSlice_ = ~0ull;
  dirty_ = false;
}

// Lands on a recorded slice start, not on the exact time: with slices at 10, 20 and 30, time 25
// goes to the one at 20.
bool History::goBackToTime(Time time) {
  if (states_.empty() || time < states_.front().time) return false;
  size_t index = states_.size() - 1;
  while (index > 0 && states_[index].time > time) --index;
  uint64_t position = states_[index].position;
  for (const Slice& slice : states_[index].slices) {
    if (slice.time > time) break;
    position = slice.position;
  }
  return goTo(position);
}

std::optional<History::Stop> History::backToLastStop(const std::function<bool()>& interrupted,
                                                     bool pastAccess) {
  if (states_.empty()) return std::nullopt;
  const uint64_t now = board_.instructionsExecuted();
  std::optional<Found> found;
  std::optional<uint64_t> givenUpAt;
  replaying_ = true;
  // Replays one span at a time, newest first, each from its state to the next state or to now. The
  // last stop in the first span that has one is the answer, so older spans need no replay.
  for (size_t index = indexAtOrBefore(now);; --index) {
    const State& s = states_[index];
    const uint64_t end = index + 1 < states_.size() ? std::min(now, states_[index + 1].position) : now;
    std::vector<Found> stops;
    restore(s);
    replay(s, end, &stops);
    for (const Found& stop : stops) {
      // Strictly before now, or the stop the board already stands at would be found again.
      if (stop.position < now) found = stop;
    }
    if (found || index == 0) break;
    // Asked only between spans, so an interrupt waits for the running span to end, and a stop
    // found in that span takes precedence.
    if (interrupted && interrupted()) {
      givenUpAt = s.position;
      break;
    }
  }
  replaying_ = false;
  // The replay to one past a watchpoint's stop makes its access (as the
  // run did), the stop there passed over.
  if (found)
    moveTo(found->position + (found->watch && pastAccess ? 1 : 0));
  else
    moveTo(givenUpAt.value_or(states_.front().position));
  // An interrupted search leaves the board at the start of the last span replayed; one that finds
  // nothing leaves it at the oldest state and returns no stop.
  if (givenUpAt) return Stop{std::nullopt, true};
  if (!found) return std::nullopt;
  return Stop{found->watch};
}

}  // namespace dorbo::sim::debug
