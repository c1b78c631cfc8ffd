// The command line of dorbo-sim.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // --cycles: flat (cyclesPerInstruction each, which --mips sets and
  // implies) or the cycle model (the default).
  std::optional<bool> flatCycles;
  unsigned cyclesPerInstruction = 1;
  bool mipsGiven = false;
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
  std::string video;     // the LCD as an animated GIF
};

// Where the front ends' save and load keys keep their state without
// --load-state.
constexpr const char* kDefaultStateFile = "dorbo-sim.state";
// Where the front ends' video key records without --video.
constexpr const char* kDefaultVideoFile = "dorbo-sim.gif";
// Appended to that file's name when it is the --save-state file, which only
// the end of the run writes.
constexpr const char* kKeysStateSuffix = ".f6";

// Bounds of --speed: beyond them a paced run is no longer paced in any sense
// a person or a host could tell.
constexpr double kMinSpeed = 1e-6;
constexpr double kMaxSpeed = 1e6;

// Exit statuses of dorbo-sim.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;
constexpr int kExitUsage = 2;
// Added to the number of the signal that stopped a script before its end, as a shell does.
constexpr int kExitSignalled = 128;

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

// One entry of --help: what is typed, then what it does (lines after the
// first continue it).
struct HelpRow {
  std::string usage;
  std::string text;
};

// Sets the option's value into the options; returns an error text, empty
// when the value is good.
using Setter = std::function<std::string(Options&, std::string_view value)>;

// A row of the command line: how it is parsed and how --help shows it.
struct OptionSpec {
  std::string_view name;
  bool takesValue;
  Setter set;
  std::string_view section;   // heading --help prints before this row, if any
  std::vector<HelpRow> help;  // empty for a short form that --help leaves out
};

// The column where --help's texts start.
constexpr size_t kHelpColumn = 24;

// Every option, in the order --help lists them.
std::span<const OptionSpec> optionTable();

ParsedArgs parseArgs(int argc, const char* const* argv, const std::string& defaultImage);
std::string helpText(const std::string& defaultImage);

}  // namespace dorbo::sim::session
