#include "app/App.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "board/Board.h"
#include "board/Image.h"
#include "core/Text.h"
#include "core/Trace.h"
#include "core/Version.h"
#include "debug/GdbStub.h"
#include "debug/History.h"
#include "observe/Observers.h"
#include "script/Inputs.h"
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
  std::fprintf(stderr, "dorbo-sim: %s\n", printable(message).c_str());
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
  const auto bytes = readBoundedFile(
      path, "a script",
      [](std::span<const uint8_t>) {
        return FileLimit{kMaxScriptBytes, "a script"};
      },
      error);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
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
  if (auto input = overwrittenInput(path, inputs))
    return option + " " + path + " would overwrite the input " + *input;
  return std::nullopt;
}

// The files the run reads: no output of the run may replace one. A reference
// picture that the script's own screenshot writes first is an output.
std::vector<std::string> runInputs(const Options& o, const Script& script) {
  std::vector<std::string> inputs = o.apps;
  for (const std::string& input : {o.image, o.flash2, o.script}) {
    if (!input.empty()) inputs.push_back(input);
  }
  std::vector<std::string> written;
  for (const Command& c : script.commands) {
    if (c.op == Op::Screenshot) written.push_back(c.text);
    if (c.op != Op::ExpectLcd && c.op != Op::WaitLcd) continue;
    const std::string picture = resolveInScriptDir(directoryOf(o.script), c.text);
    if (!overwrittenInput(picture, written)) inputs.push_back(picture);
  }
  return inputs;
}

std::optional<std::string> badOutputs(const Options& o, const Script& script,
                                      const std::vector<std::string>& inputs) {
  const std::pair<const char*, std::string> outputs[] = {
      {"--record", o.record},
      {"--screenshot", o.screenshot},
      {"--serial-out", o.serial.kind == SerialSpec::Kind::File ? o.serial.path : std::string()},
      {"--coverage", o.coverage},
      {"--profile", o.profile},
      {"--save-state", o.saveState},
      {"--video", o.video},
  };
  for (const auto& [option, path] : outputs) {
    if (path.empty()) continue;
    if (auto why = badOutput(option, path, inputs)) return why;
  }
  for (const Command& c : script.commands) {
    if (c.op != Op::Screenshot && c.op != Op::SaveState) continue;
    if (auto input = overwrittenInput(c.text, inputs)) {
      return script.name + ":" + std::to_string(c.line) + ": " + c.text + " would overwrite the input " +
             *input;
    }
  }
  return std::nullopt;
}

// Where F6 saves and F7 loads: the state the run started from, else the
// default file; never the file the end of the run writes.
std::string keysStateFile(const Options& o) {
  const std::string file = o.loadState.empty() ? kDefaultStateFile : o.loadState;
  std::error_code ec;
  const bool atEnd = file == o.saveState || fs::equivalent(file, o.saveState, ec);
  return atEnd ? file + kKeysStateSuffix : file;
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

  const observe::Observers::Files observed{o.coverage, o.profile};
  std::string error;
  Script script;
  if (!o.script.empty()) {
    const auto text = readScript(o.script, &error);
    if (!text) return usage(error);
    if (auto bad = parseScript(*text, o.script, script)) return usage(bad->message);
    if (auto why = checkScriptFiles(script, directoryOf(o.script))) return usage(*why);
  }
  const std::vector<std::string> inputs = runInputs(o, script);
  if (auto why = badOutputs(o, script, inputs)) return usage(*why);
  if (!observe::Observers::usable(observed, &error)) return usage(error);

  Board::Options boardOptions;
  if (o.flatCycles)
    boardOptions.cycles = *o.flatCycles ? Board::Options::Cycles::Flat : Board::Options::Cycles::Model;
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
  // Nobody asked for a run without a front end, and nothing says when it
  // ends: it is said, and it goes at the wall clock's pace, as a front end's would.
  if (o.ui == UiKind::Default && ui == UiKind::None && !o.runFor && o.script.empty()) {
    if (!config.speed) config.speed = 1.0;
    std::fprintf(stderr,
                 "dorbo-sim: neither a display nor a terminal: headless at %gx the wall clock's pace "
                 "(--headless: as fast as it can)\n",
                 *config.speed);
  }
  config.screenshot = o.screenshot;
  config.screenshotScale = o.scale.value_or(1);
  config.stopFlag = stopFlag;
  config.saveStateAtEnd = o.saveState;
  config.stateFile = keysStateFile(o);
  config.video = o.video;
  config.videoKeyFile = o.video.empty() ? kDefaultVideoFile : o.video;
  std::unique_ptr<History> history;
  if (o.history || ui != UiKind::None || o.gdbPort) history = std::make_unique<History>(board);
  Session session(board, config);
  session.inputs().protectInputs(inputs);
  session.setHistory(history.get());

  SerialSpec serial = o.serial;
  // The terminal shows the serial console itself.
  if (ui == UiKind::Terminal && serial.kind == SerialSpec::Kind::Stdio) serial.kind = SerialSpec::Kind::None;

  auto port = SerialPort::open(serial, board.notices(), &error);
  if (!port) return fail(error);
  session.setSerial(std::move(port));
  if (!o.script.empty()) {
    session.setScript(std::make_unique<ScriptRunner>(
        session.inputs(), std::move(script),
        ScriptRunner::Settings{
            directoryOf(o.script), o.scale.value_or(1),
            [&session](const std::string& path, std::string* why) { return session.startVideo(path, why); },
            [&session](std::string* why) { return session.stopVideo(why); }}));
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
    std::fprintf(stderr, "dorbo-sim: %s\n", printable(error).c_str());
    return status == kExitOk ? kExitCheckFailed : status;
  }
  return status;
}

}  // namespace dorbo::sim::app
