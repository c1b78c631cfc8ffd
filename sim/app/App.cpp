#include "app/App.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "board/Board.h"
#include "core/Trace.h"
#include "debug/GdbStub.h"
#include "debug/History.h"
#include "observe/Observers.h"
#include "script/Recorder.h"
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

// Bank 2 takes an ELF at its own addresses or a raw image from the bank's start.
bool loadFlash2(Board& board, const std::string& path, std::string* error) {
  static constexpr char kElfMagic[] = {0x7F, 'E', 'L', 'F'};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= sizeof kElfMagic &&
      std::equal(kElfMagic, kElfMagic + sizeof kElfMagic, bytes.begin())) {
    return board.loadApp(path, error);
  }
  if (bytes.empty() || bytes.size() > map::kBankSize) {
    *error = path + ": " + std::to_string(bytes.size()) + " bytes do not fit flash bank 2 (1 to " +
             std::to_string(map::kBankSize) + ")";
    return false;
  }
  board.loadBytes(map::kBank2, bytes);
  return true;
}

bool loadImages(Board& board, const Options& o, std::string* error) {
  if (!board.loadFirmware(o.image, error)) return false;
  if (!o.flash2.empty() && !loadFlash2(board, o.flash2, error)) return false;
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
  const Options& o = args.options;

  Script script;
  if (!o.script.empty()) {
    std::ifstream in(o.script, std::ios::binary);
    if (!in) return usage("cannot read script " + o.script);
    std::stringstream text;
    text << in.rdbuf();
    if (auto bad = parseScript(text.str(), o.script, script)) return usage(bad->message);
  }

  Board::Options boardOptions;
  boardOptions.cyclesPerInstruction = o.cyclesPerInstruction;
  boardOptions.checkStacks = o.checkStacks;
  Board board(boardOptions);
  std::string error;
  if (!loadImages(board, o, &error)) return usage(error);

  UiKind ui = UiKind::None;
  std::unique_ptr<FrontEnd> frontEnd = openFrontEnd(o.ui, o.scale.value_or(kDefaultWindowScale), &ui, &error);
  if (ui != UiKind::None && !frontEnd) return usage(error);
  // Someone at the window or the terminal hears of a fault as it happens.
  board.trace().enable(o.trace.value_or(ui != UiKind::None ? static_cast<unsigned>(TraceCat::Fault) : 0));
  const observe::Observers observers(board, {o.coverage, o.profile});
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
  if (!observers.write(&error)) return usage(error);
  return status;
}

}  // namespace dorbo::sim::app
