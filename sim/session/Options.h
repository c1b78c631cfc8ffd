// The command line of dorbo-sim.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/LcdImage.h"
#include "core/Clock.h"
#include "serial/SerialPort.h"

namespace dorbo::sim::session {

using serial::SerialSpec;

enum class UiKind { Default, Window, Terminal, None };

// The battery watch input (AIN5) of a handheld with a charged battery, in
// converter counts; the gauge shows it nearly full.
constexpr unsigned kBatteryInput = 5;
constexpr uint16_t kChargedBattery = 850;

struct Options {
  std::string image;  // bank 0; the built firmware when not given
  std::string flash2;
  std::vector<std::string> apps;
  UiKind ui = UiKind::Default;
  std::optional<Time> runFor;
  std::string script;
  std::string record;
  std::string screenshot;
  std::optional<unsigned> scale;
  SerialSpec serial;
  std::optional<unsigned> trace;  // TraceCat bits; when not given, the front end's default
  unsigned cyclesPerInstruction = 1;
  std::optional<double> speed;
  std::optional<uint16_t> gdbPort;
  bool gdbWait = false;
  uint16_t battery = kChargedBattery;
  bool checkStacks = false;
  std::string saveState;
  std::string loadState;
  bool history = false;
  std::string coverage;  // lcov tracefile the run adds its line counts to
  std::string profile;   // callgrind profile of the run
};

// Where the front ends' save and load keys keep their state without
// --save-state or --load-state.
constexpr const char* kDefaultStateFile = "dorbo-sim.state";

// Exit statuses of dorbo-sim.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;
constexpr int kExitUsage = 2;

// Scale of the window and the terminal's picture when --scale is not given;
// screenshots are then taken at 1.
constexpr unsigned kDefaultWindowScale = 3;
constexpr unsigned kMaxScale = LcdImage::kMaxScale;
// The core clock the firmware sets; --mips divides it into whole cycles.
constexpr unsigned kCoreMHz = 30;

struct ParsedArgs {
  Options options;
  bool help = false;
  bool version = false;
  std::string error;  // one line, empty when the arguments are good
};

ParsedArgs parseArgs(int argc, const char* const* argv, const std::string& defaultImage);
std::string helpText(const std::string& defaultImage);

}  // namespace dorbo::sim::session
