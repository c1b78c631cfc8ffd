/*
 * Passes outside inputs on to the board and, with a recorder set, first notes them as script
 * commands at the run's time. The note comes before the board call, so it carries the time at
 * which the input was made. elapsed() is base_ plus the board's clock; powerCycle() and wentBack()
 * shift base_ when that clock jumps, so the run's time goes on unbroken. Screenshots change
 * nothing on the board and are not noted.
 */
#include "script/Inputs.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "board/Board.h"
#include "board/Keypad.h"
#include "script/Recorder.h"
#include "script/Script.h"

namespace dorbo::sim::script {

std::optional<std::string> overwrittenInput(const std::string& path, const std::vector<std::string>& inputs) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    // Compares the files, not their names. A path that doesn't exist yet sets ec and gives false:
    // a new file replaces nothing.
    if (std::filesystem::equivalent(path, input, ec)) return input;
  }
  return std::nullopt;
}

std::optional<std::string> Inputs::overwritesInput(const std::string& path) const {
  const auto input = overwrittenInput(path, inputFiles_);
  if (!input) return std::nullopt;
  return path + " would overwrite the input " + *input;
}

Time Inputs::elapsed() const { return base_ + board_.now(); }

void Inputs::note(const std::string& command) {
  if (recorder_) recorder_->record(elapsed(), command);
}

void Inputs::press(unsigned position) {
  note("press " + Keypad::keyName(position));
  board_.press(position);
}

void Inputs::release(unsigned position) {
  note("release " + Keypad::keyName(position));
  board_.release(position);
}

void Inputs::type(std::string_view bytes) {
  // An empty text would be noted as type "", which the script parser refuses on replay.
  if (bytes.empty()) return;
  note("type " + quote(bytes));
  board_.sendSerial(bytes);
}

void Inputs::adc(unsigned channel, uint16_t value) {
  note("adc " + std::to_string(channel) + " " + std::to_string(value));
  board_.setAnalog(channel, value);
}

void Inputs::reset() {
  note("reset");
  board_.resetPin();
}

void Inputs::powerCycle() {
  note("power-cycle");
  const Time before = elapsed();
  board_.powerOn();
  // With base_ 0 and the board at 500 ms, a clock restarted at 0 gives base_ 500 ms, and elapsed()
  // still says 500.
  base_ = before - board_.now();
  ++powerCycles_;
  ++timeJumps_;
}

bool Inputs::poke(uint32_t address, std::span<const uint8_t> bytes) {
  // A poke without bytes would leave a line without HEX, which does not parse.
  if (bytes.empty()) return true;
  char where[16];
  std::snprintf(where, sizeof where, "0x%08X", address);
  std::string hex;
  for (const uint8_t b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  note("poke " + std::string(where) + " " + hex);
  return board_.writeBytes(address, bytes);
}

void Inputs::setRegister(unsigned n, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  note("set-register " + std::to_string(n) + " " + text);
  board_.setReg(static_cast<Reg>(n), value);
}

bool Inputs::saveState(const std::string& path, std::string* error) {
  note("save-state " + path);
  if (auto why = overwritesInput(path)) {
    *error = *why;
    return false;
  }
  return board_.saveStateFile(path, error);
}

bool Inputs::screenshot(const std::string& path, unsigned scale, std::string* error) {
  if (auto why = overwritesInput(path)) {
    *error = *why;
    return false;
  }
  return board_.lcd().writePng(path, scale, error);
}

bool Inputs::loadState(const std::string& path, std::string* error) {
  note("load-state " + path);
  // Read before the load, which replaces the board's clock.
  const Time before = board_.now();
  if (!board_.loadStateFile(path, error)) return false;
  wentBack(before);
  return true;
}

void Inputs::wentBack(Time boardTimeBefore) {
  // From 900 ms back to a state at 200 ms, base_ grows by 700 ms.
  base_ += boardTimeBefore;
  base_ -= board_.now();
  ++timeJumps_;
}

}  // namespace dorbo::sim::script
