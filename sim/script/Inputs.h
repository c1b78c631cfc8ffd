// Every input that reaches the handheld from outside (keys, serial bytes,
// analogue levels, reset and power) goes through here, whoever makes it: a
// script, a front end or a serial client. That is the one place where a
// recording can see all of them.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"

namespace dorbo::sim {
class Board;
}

namespace dorbo::sim::script {

class Recorder;

// The one of `inputs` that writing `path` would replace (the same file under
// any name: a link, another path), if any.
std::optional<std::string> overwrittenInput(const std::string& path, const std::vector<std::string>& inputs);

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
  // A debugger's writes: bytes into memory as the bus takes them (false
  // where nothing answers), a register of the current mode (0-15, 16 cpsr,
  // 17 spsr).
  bool poke(uint32_t address, std::span<const uint8_t> bytes);
  void setRegister(unsigned n, uint32_t value);
  // A board state from or to a file; false with *error when it cannot be
  // (the board is then as it was). Loading moves the board's time, not the
  // run's.
  bool saveState(const std::string& path, std::string* error);
  bool loadState(const std::string& path, std::string* error);
  // The LCD now, at `scale`, into a PNG file; false with *error when it
  // cannot be written or would replace an input.
  bool screenshot(const std::string& path, unsigned scale, std::string* error);
  // The run's input files (images, script, reference pictures), which no file
  // written during the run may replace; and why `path` may not be written.
  void protectInputs(std::vector<std::string> paths) { inputFiles_ = std::move(paths); }
  std::optional<std::string> overwritesInput(const std::string& path) const;
  // A history's step back, which moves the board's time as a load does.
  void wentBack(Time boardTimeBefore);

  Board& board() { return board_; }
  // Virtual time since the run began; unlike the board's clock it goes on
  // across a power cycle.
  Time elapsed() const;
  // Power cycles so far: each starts the board's serial output afresh.
  unsigned powerCycles() const { return powerCycles_; }
  // Times the board's clock started again elsewhere (power cycles, loaded
  // states, steps back): board times from before mean nothing after.
  unsigned timeJumps() const { return timeJumps_; }

 private:
  void note(const std::string& command);

  Board& board_;
  Recorder* recorder_ = nullptr;
  Time base_ = 0;  // run time at the board's last power-on
  unsigned powerCycles_ = 0;
  unsigned timeJumps_ = 0;
  std::vector<std::string> inputFiles_;
};

}  // namespace dorbo::sim::script
