// Random use of the handheld from a fixed seed: taps of any of the 42 keys,
// long holds that repeat, bursts of quick presses (some with two keys down),
// idle stretches, and serial input that mixes monitor commands with noise.
// The same seed gives the same input at the same virtual instants.
#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "core/Clock.h"

namespace dorbo::sim {
class Board;
}

namespace dorbo::bench {

class Monkey {
 public:
  explicit Monkey(uint32_t seed) : random_(seed) {}
  // One action; it returns with no key down.
  void act(sim::Board& board);
  uint64_t actions() const { return actions_; }
  uint64_t keyPresses() const { return keyPresses_; }
  uint64_t serialBytes() const { return serialBytes_; }

 private:
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
  void tap(sim::Board& board, unsigned position, uint32_t holdMs, uint32_t gapMs);
  void hold(sim::Board& board);
  void burst(sim::Board& board);
  void typeLine(sim::Board& board);
  std::string noise();

  std::mt19937 random_;
  uint64_t actions_ = 0, keyPresses_ = 0, serialBytes_ = 0;
};

}  // namespace dorbo::bench
