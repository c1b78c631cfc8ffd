// Every input that reaches the handheld from outside (keys, serial bytes,
// analogue levels, reset and power) goes through here, whoever makes it: a
// script, a front end or a serial client. That is the one place where a
// recording can see all of them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace dorbo::sim {
class Board;
}

namespace dorbo::sim::script {

class Recorder;

class Inputs {
 public:
  explicit Inputs(Board& board) : board_(board) {}

  void setRecorder(Recorder* recorder) { recorder_ = recorder; }

  void press(unsigned position);
  void release(unsigned position);
  void type(std::string_view bytes);
  void adc(unsigned channel, uint16_t value);
  void reset();
  void powerCycle();

  Board& board() { return board_; }
  // Virtual time since the run began; unlike the board's clock it goes on
  // across a power cycle.
  Time elapsed() const;
  // Power cycles so far: each starts the board's serial output afresh.
  unsigned powerCycles() const { return powerCycles_; }

 private:
  void note(const std::string& command);

  Board& board_;
  Recorder* recorder_ = nullptr;
  Time base_ = 0;  // run time at the board's last power-on
  unsigned powerCycles_ = 0;
};

}  // namespace dorbo::sim::script
