// The recent past of a run, to go back to any instruction of it: board states
// taken now and then at the start of a slice, and between two of them
// whatever makes a replay go as the run went: where each slice began, and
// what each change from outside left (the pieces of the board state that it
// changed), which a replay puts back where it came. Going back to an
// instruction puts the state before it back and runs forward to it again,
// which time being deterministic gives exactly. The states are kept in
// pieces, and a piece equal to the one at the same place in the state before
// is shared, so that RAM that did not change costs nothing. Every byte it
// holds is counted against its memory limit, each allocation with what the
// allocator adds to it. Sits beside the CPU as the board's run observer; a
// board without a history pays nothing.
//
// Positions are counts of instructions since power-on
// (Board::instructionsExecuted()).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "board/Board.h"
#include "core/Clock.h"

namespace dorbo::sim::debug {

class History : public RunObserver {
 public:
  struct Settings {
    Time reach = 65 * kPsPerSecond;  // how far back it goes, at least
    // A new state after this many instructions really executed (idle
    // skipping does not count), or this much virtual time, whichever comes
    // first: what bounds the replay behind every step back (half a million
    // take some 30 ms to run again where an application keeps the CPU busy).
    uint64_t instructionsApart = 500'000;
    Time apart = kPsPerSecond;
    size_t memoryLimit = size_t{64} << 20;  // the oldest states go first beyond it
    // A new state after this many changes from outside since the last, which
    // bounds what a replay puts back on its way.
    size_t changesApart = 64;
  };

  explicit History(Board& board) : History(board, Settings{}) {}
  History(Board& board, Settings settings);
  ~History() override;
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  bool seesBlocks() const override { return false; }
  void sliceStart() override;
  void changedFromOutside() override;

  // The oldest position it can go back to (the board's own when it holds nothing yet).
  uint64_t earliest() const;
  // Puts the board at `position`, between earliest() and now. What was
  // recorded after it is dropped: the run goes on from there as a new one.
  bool goTo(uint64_t position);
  // The board as it was at the last slice start at or before `time`, the
  // frame a rewind shows.
  bool goBackToTime(Time time);
  // A stop that going back found: at a breakpoint, or at a watchpoint's
  // access (`watch` says which).
  struct Stop {
    std::optional<WatchHit> watch;
    bool interrupted = false;  // `interrupted` said so first: no stop was found
  };
  // Back to the last stop before now that a run with the board's breakpoints
  // and watchpoints makes, before the instruction it stopped at (for a
  // watchpoint: before the access, which going backwards undoes). Nothing
  // when there was none within the history: the board is then at
  // earliest(). `interrupted`, asked between the replayed spans, ends the
  // search where it has come to (the start of the last span replayed).
  // `pastAccess`: a watchpoint's stop is left just after its instruction,
  // for a debugger that steps back over that instruction itself.
  std::optional<Stop> backToLastStop(const std::function<bool()>& interrupted = {}, bool pastAccess = false);

  size_t memoryBytes() const { return bytes_; }
  size_t states() const { return states_.size(); }
  // Where each state was taken, the oldest first: the instruction before
  // one is the farthest a step back replays.
  std::vector<uint64_t> statePositions() const;
  Time oldestTime() const;

 private:
  // What the history holds is allocated through this: each allocation adds
  // its size and the allocator's own bookkeeping to the total.
  template <typename T>
  struct Counted {
    using value_type = T;
    size_t* total;
    explicit Counted(size_t* t) : total(t) {}
    template <typename U>
    Counted(const Counted<U>& other) : total(other.total) {}  // NOLINT: rebinding
    T* allocate(size_t n) {
      *total += cost(n);
      return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, size_t n) {
      *total -= cost(n);
      std::allocator<T>{}.deallocate(p, n);
    }
    // glibc's chunk header, and the rounding to 16 bytes.
    static size_t cost(size_t n) { return (n * sizeof(T) + 8 + 15) / 16 * 16; }
    template <typename U>
    bool operator==(const Counted<U>& other) const {
      return total == other.total;
    }
  };
  template <typename T>
  using Vector = std::vector<T, Counted<T>>;
  using Piece = Vector<uint8_t>;
  using PiecePtr = std::shared_ptr<const Piece>;
  using Table = Vector<PiecePtr>;  // a state's pieces, in order
  // What a change from outside left: the pieces it changed, by index, and how
  // many the state has after it.
  struct Patch {
    explicit Patch(size_t* total) : pieces(Counted<std::pair<uint32_t, PiecePtr>>(total)) {}
    size_t count = 0;
    Vector<std::pair<uint32_t, PiecePtr>> pieces;
  };
  struct Slice {
    uint64_t position;
    Time time;
    std::shared_ptr<const Patch> change;  // put back here, after a change from outside
  };
  struct State {
    explicit State(size_t* total) : pieces(Counted<PiecePtr>(total)), slices(Counted<Slice>(total)) {}
    uint64_t position = 0;
    Time time = 0;
    uint64_t executed = 0;  // the board's instructions really executed then
    Table pieces;
    PiecePtr flash;        // a whole state with flash, shared while flash stays
    Vector<Slice> slices;  // where a slice began after this state, until the next
    size_t changes = 0;    // of the slices that carry one
  };

  template <typename T>
  Counted<T> counted() {
    return Counted<T>(&bytes_);
  }
  PiecePtr piece(const uint8_t* begin, const uint8_t* end);
  void take();
  void merge();
  // The board's state as its sections, in pieces.
  std::vector<uint8_t> sections(bool withFlash);
  void moveTo(uint64_t position);
  void drop(size_t first, size_t last);  // states [first, last)
  void trim();
  void restore(const State& s);
  void load(const Table& table);
  void putBack(Table& table, const Patch& patch);
  Table latestOf(const State& s);
  // Where a run stopped, as going back reaches it.
  struct Found {
    uint64_t position;
    std::optional<WatchHit> watch;
  };
  // Runs from the restored state `s` to `position` as the run did. The
  // stops the run made on the way go to *stops.
  void replay(const State& s, uint64_t position, std::vector<Found>* stops);
  size_t indexAtOrBefore(uint64_t position) const;

  Board& board_;
  Settings settings_;
  size_t bytes_ = 0;  // before all it counts, which go before it
  std::deque<State, Counted<State>> states_{counted<State>()};
  Table latest_{counted<PiecePtr>()};  // the newest state as the last change left it
  bool dirty_ = true;                  // changed from outside since the last state
  bool replaying_ = false;             // its own loads and runs are not the run's
  PiecePtr flash_;
  uint64_t flashSeen_ = ~0ull;  // the board's flashChanges() that flash_ has
  uint64_t lastSlice_ = ~0ull;
};

}  // namespace dorbo::sim::debug
