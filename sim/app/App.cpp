#include "app/App.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "board/Board.h"
#include "core/Trace.h"
#include "core/Version.h"
#include "debug/GdbStub.h"
#include "debug/History.h"
#include "observe/Observers.h"
#include "script/Recorder.h"
#include "script/ScriptFiles.h"
#include "script/ScriptRunner.h"
#include "serial/SerialPort.h"
#include "session/Options.h"
#include "session/Session.h"
#include "ui/TerminalUi.h"
#include "ui/WindowUi.h"

namespace dorbo::sim::app {

// The command line puts every room together.
using namespace session;
using namespace script;
using namespace serial;
using namespace debug;
using namespace ui;

namespace {

namespace fs = std::filesystem;

int usage(const std::string& message) {
  std::fprintf(stderr, "dorbo-sim: %s\n", message.c_str());
  return kExitUsage;
}

bool displayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// The front end asked for, or by default the window when a display takes one,
// else the terminal when standard output is one, else none. nullptr with
// *error when the one asked for cannot be had.
std::unique_ptr<FrontEnd> openFrontEnd(UiKind asked, unsigned windowScale, UiKind* chosen,
                                       std::string* error) {
  *chosen = asked;
  if (asked == UiKind::Window) return WindowUi::open(windowScale, error);
  if (asked == UiKind::Terminal) return TerminalUi::open(error);
  if (asked == UiKind::None) return nullptr;
  if (displayAvailable()) {
    *chosen = UiKind::Window;
    if (auto window = WindowUi::open(windowScale, error)) return window;
  }
  *chosen = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? UiKind::Terminal : UiKind::None;
  return *chosen == UiKind::Terminal ? TerminalUi::open(error) : nullptr;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The script's text; nullopt with *error when there is none to read.
std::optional<std::string> readScript(const std::string& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    *error = "script " + path + " is a directory";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) {
    *error = "cannot read script " + path;
    return std::nullopt;
  }
  return text.str();
}

// Why a file cannot be written where it is asked to go, or would overwrite
// one of the run's inputs; told before the run, not after it.
std::optional<std::string> badOutput(const std::string& option, const std::string& path,
                                     const std::vector<std::string>& inputs) {
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (fs::is_directory(path, ec)) return option + " " + path + ": a directory";
  if (!parent.empty() && !fs::is_directory(parent, ec))
    return option + " " + path + ": no directory " + parent.string() + " to write it into";
  for (const std::string& input : inputs) {
    if (fs::equivalent(path, input, ec)) return option + " " + path + " would overwrite the input " + input;
  }
  return std::nullopt;
}

std::optional<std::string> badOutputs(const Options& o) {
  std::vector<std::string> inputs = o.apps;
  for (const std::string& input : {o.image, o.flash2, o.script}) {
    if (!input.empty()) inputs.push_back(input);
  }
  const std::pair<const char*, std::string> outputs[] = {
      {"--record", o.record},
      {"--screenshot", o.screenshot},
      {"--serial-out", o.serial.kind == SerialSpec::Kind::File ? o.serial.path : std::string()},
      {"--coverage", o.coverage},
      {"--profile", o.profile},
      {"--save-state", o.saveState},
  };
  for (const auto& [option, path] : outputs) {
    if (path.empty()) continue;
    if (auto why = badOutput(option, path, inputs)) return why;
  }
  return std::nullopt;
}

bool loadImages(Board& board, const Options& o, std::string* error) {
  if (!board.loadFirmware(o.image, error)) return false;
  if (!o.flash2.empty() && !board.loadFlash2(o.flash2, error)) return false;
  for (const auto& app : o.apps) {
    if (!board.loadApp(app, error)) return false;
  }
  return true;
}

}  // namespace

int runSimulator(int argc, const char* const* argv, const std::string& defaultImage,
                 const volatile std::sig_atomic_t* stopFlag) {
  const ParsedArgs args = parseArgs(argc, argv, defaultImage);
  if (!args.error.empty()) return usage(args.error);
  if (args.help) {
    std::fputs(helpText(defaultImage).c_str(), stdout);
    return kExitOk;
  }
  if (args.version) {
    std::printf("dorbo-sim %s\n", versionText());
    return kExitOk;
  }
  const Options& o = args.options;

  if (auto why = badOutputs(o)) return usage(*why);
  const observe::Observers::Files observed{o.coverage, o.profile};
  std::string error;
  if (!observe::Observers::usable(observed, &error)) return usage(error);
  Script script;
  if (!o.script.empty()) {
    const auto text = readScript(o.script, &error);
    if (!text) return usage(error);
    if (auto bad = parseScript(*text, o.script, script)) return usage(bad->message);
    if (auto why = checkScriptFiles(script, directoryOf(o.script))) return usage(*why);
  }

  Board::Options boardOptions;
  boardOptions.cyclesPerInstruction = o.cyclesPerInstruction;
  boardOptions.checkStacks = o.checkStacks;
  Board board(boardOptions);
  if (!loadImages(board, o, &error)) return usage(error);

  UiKind ui = UiKind::None;
  std::unique_ptr<FrontEnd> frontEnd = openFrontEnd(o.ui, o.scale.value_or(kDefaultWindowScale), &ui, &error);
  if (ui != UiKind::None && !frontEnd) return usage(error);
  // Someone at the window or the terminal hears of a fault as it happens.
  board.trace().enable(o.trace.value_or(ui != UiKind::None ? static_cast<unsigned>(TraceCat::Fault) : 0));
  const observe::Observers observers(board, observed);
  // Said once the front end has given the terminal back.
  auto fail = [&frontEnd](const std::string& message) {
    frontEnd.reset();
    return usage(message);
  };

  Session::Config config;
  config.runFor = o.runFor;
  config.speed = o.speed;
  if (!config.speed && ui != UiKind::None) config.speed = 1.0;
  config.screenshot = o.screenshot;
  config.screenshotScale = o.scale.value_or(1);
  config.stopFlag = stopFlag;
  config.saveStateAtEnd = o.saveState;
  config.stateFile = !o.saveState.empty()   ? o.saveState
                     : !o.loadState.empty() ? o.loadState
                                            : kDefaultStateFile;
  std::unique_ptr<History> history;
  if (o.history || ui != UiKind::None || o.gdbPort) history = std::make_unique<History>(board);
  Session session(board, config);
  session.setHistory(history.get());

  SerialSpec serial = o.serial;
  // The terminal shows the serial console itself.
  if (ui == UiKind::Terminal && serial.kind == SerialSpec::Kind::Stdio) serial.kind = SerialSpec::Kind::None;

  auto port = SerialPort::open(serial, &error);
  if (!port) return fail(error);
  session.setSerial(std::move(port));
  if (!o.script.empty()) {
    session.setScript(
        std::make_unique<ScriptRunner>(session.inputs(), std::move(script),
                                       ScriptRunner::Settings{directoryOf(o.script), o.scale.value_or(1)}));
  }
  if (!o.record.empty()) {
    auto recorder = std::make_unique<Recorder>();
    std::string images = o.image;
    if (!o.flash2.empty()) images += " --flash2 " + o.flash2;
    for (const auto& app : o.apps) images += " --app " + app;
    if (!recorder->open(o.record, images, &error)) return fail(error);
    session.setRecorder(std::move(recorder));
  }
  if (o.gdbPort) {
    auto stub = GdbStub::open(board, *o.gdbPort, o.gdbWait, &error);
    if (!stub) return fail(error);
    stub->setHistory(history.get());
    session.setGdb(std::move(stub));
  }
  session.setFrontEnd(std::move(frontEnd));
  board.powerOn();
  board.setAnalog(kBatteryInput, o.battery);
  // Through the inputs, so that the run's time starts at the state.
  if (!o.loadState.empty() && !session.inputs().loadState(o.loadState, &error)) return fail(error);
  const int status = session.run();
  if (!observers.write(&error)) {  // lost output, as the session's own
    std::fprintf(stderr, "dorbo-sim: %s\n", error.c_str());
    return status == kExitOk ? kExitCheckFailed : status;
  }
  return status;
}

}  // namespace dorbo::sim::app
