/*
 * Builds a simulator run from the command line and returns its exit status. Arguments and script
 * are read first, then the board is made and given its images, then a session is made around it
 * and handed the front end, serial port, script, recorder and debugger stub that were asked for.
 * The board is powered on last, just before the session takes over. Up to that point a failed step
 * prints one message to stderr and returns kExitUsage, so a run never starts half set up.
 */
#include "ui/App.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>
#include <memory>
#include <sstream>

#include "board/Board.h"
#include "core/Trace.h"
#include "ui/GdbStub.h"
#include "ui/Options.h"
#include "ui/Recorder.h"
#include "ui/ScriptRunner.h"
#include "ui/SerialPort.h"
#include "ui/Session.h"
#include "ui/TerminalUi.h"
#include "ui/WindowUi.h"

namespace dorbo::sim::ui {

namespace {

int usage(const std::string& message) {
  std::fprintf(stderr, "dorbo-sim: %s\n", message.c_str());
  return kExitUsage;
}

bool displayAvailable() {
  // A variable that is set but empty counts as no display.
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// An explicit choice wins untested; otherwise a window is preferred, then a terminal if stdout is
// one, else no front end.
UiKind chooseUi(UiKind asked) {
  if (asked != UiKind::Default) return asked;
  if (displayAvailable()) return UiKind::Window;
  if (isatty(STDOUT_FILENO)) return UiKind::Terminal;
  return UiKind::None;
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
  // The size is tested first so that std::equal never reads past the end of a file shorter than
  // the magic; such a file counts as a raw image.
  if (bytes.size() >= sizeof kElfMagic && std::equal(kElfMagic, kElfMagic + sizeof kElfMagic, bytes.begin())) {
    return board.loadApp(path, error);
  }
  // A raw image may fill the bank exactly; an empty one is refused.
  if (bytes.empty() || bytes.size() > map::kBankSize) {
    *error = path + ": " + std::to_string(bytes.size()) + " bytes do not fit flash bank 2 (1 to " +
             std::to_string(map::kBankSize) + ")";
    return false;
  }
  board.loadBytes(map::kBank2, bytes);
  return true;
}

bool loadImages(Board& board, const Options& o, std::string* error) {
  // Firmware first, then bank 2, then the apps in the order given; the first failure stops the
  // loading and leaves its message in *error.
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
    // parseScript yields a value only on failure. A bad script therefore ends the run before the
    // board exists.
    if (auto bad = parseScript(text.str(), o.script, script)) return usage(bad->message);
  }

  Board::Options boardOptions;
  boardOptions.cyclesPerInstruction = o.cyclesPerInstruction;
  Board board(boardOptions);
  board.trace().enable(o.trace);
  std::string error;
  if (!loadImages(board, o, &error)) return usage(error);

  const UiKind ui = chooseUi(o.ui);
  Session::Config config;
  config.runFor = o.runFor;
  config.speed = o.speed;
  // With a front end, an unset speed becomes real time; without one it stays nullopt and the run
  // goes as fast as the host allows.
  if (!config.speed && ui != UiKind::None) config.speed = 1.0;
  config.screenshot = o.screenshot;
  config.screenshotScale = o.scale.value_or(1);
  config.stopFlag = stopFlag;
  // The session keeps a reference to the board, so the board must be declared before it and be
  // destroyed after it.
  Session session(board, config);

  std::unique_ptr<FrontEnd> frontEnd;
  // A copy, because the terminal front end may have to change the kind while the options stay
  // const.
  SerialSpec serial = o.serial;
  if (ui == UiKind::Window) {
    frontEnd = WindowUi::open(o.scale.value_or(kDefaultWindowScale), &error);
  } else if (ui == UiKind::Terminal) {
    // The terminal shows the serial console itself.
    if (serial.kind == SerialSpec::Kind::Stdio) serial.kind = SerialSpec::Kind::None;
    frontEnd = TerminalUi::open(&error);
  }
  // A null front end is normal for UiKind::None, but means a failed open for the other kinds.
  if (ui != UiKind::None && !frontEnd) return usage(error);

  auto port = SerialPort::open(serial, &error);
  if (!port) return usage(error);
  session.setSerial(std::move(port));
  if (!o.script.empty()) {
    // The runner works on the session's own Inputs, the ones the front ends also use. The parsed
    // script is moved into it and must not be used afterwards.
    session.setScript(std::make_unique<ScriptRunner>(session.inputs(), std::move(script),
                                                     ScriptRunner::Settings{directoryOf(o.script), o.scale.value_or(1)}));
  }
  if (!o.record.empty()) {
    auto recorder = std::make_unique<Recorder>();
    if (!recorder->open(o.record, &error)) return usage(error);
    session.setRecorder(std::move(recorder));
  }
  if (o.gdbPort) {
    auto stub = GdbStub::open(board, *o.gdbPort, o.gdbWait, &error);
    if (!stub) return usage(error);
    session.setGdb(std::move(stub));
  }
  session.setFrontEnd(std::move(frontEnd));
  board.powerOn();
  return session.run();
}

}  // namespace dorbo::sim::ui
