// One run of the emulated handheld: the board between its inputs (script,
// front end, serial line, debugger) and its outputs, with virtual time paced
// to the wall clock or let go as fast as the host allows, until the run ends.
#pragma once
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "observe/Video.h"
#include "script/Inputs.h"
#include "script/Script.h"
#include "session/FrontEnd.h"
#include "session/Pacer.h"

namespace dorbo::sim {
class Board;

namespace debug {
class GdbStub;
class History;
}  // namespace debug
namespace script {
class Recorder;
class ScriptRunner;
}  // namespace script
namespace serial {
class SerialPort;
}
}  // namespace dorbo::sim

namespace dorbo::sim::session {

using debug::GdbStub;
using debug::History;
using script::Inputs;
using script::Recorder;
using script::ScriptRunner;
using serial::SerialPort;

class Session {
 public:
  struct Config {
    std::optional<Time> runFor;   // since the run began
    std::optional<double> speed;  // nullopt: as fast as possible
    std::string screenshot;       // the LCD at the end
    unsigned screenshotScale = 1;
    // Set to the signal's number by SIGINT or SIGTERM: the run ends, as a
    // failure (128 + the number) when a script has not ended.
    const volatile std::sig_atomic_t* stopFlag = nullptr;
    std::string saveStateAtEnd;  // the board state at the end
    std::string stateFile;       // where the front ends' save and load keys keep their state
    std::string video;           // the LCD as an animated GIF from the start to the end
    std::string videoKeyFile;    // where the front ends' video key records
  };

  Session(Board& board, Config config);
  ~Session();

  void setScript(std::unique_ptr<ScriptRunner> script);
  void setRecorder(std::unique_ptr<Recorder> recorder);
  void setSerial(std::unique_ptr<SerialPort> serial);
  void setGdb(std::unique_ptr<GdbStub> gdb);
  void setFrontEnd(std::unique_ptr<FrontEnd> frontEnd);
  // The run's history, for rewinding (owned by the caller, who gives the
  // debugger the same one).
  void setHistory(History* history);

  // Runs until the end of the run; the exit status of dorbo-sim.
  int run();

  // --- for front ends ------------------------------------------------------
  Board& board() { return board_; }
  Inputs& inputs() { return inputs_; }
  // A key held from the keyboard or the mouse: a release is put off until the
  // key has been down long enough for the keypad scanner to see it.
  void keyDown(unsigned position);
  void keyUp(unsigned position);
  // Press, hold and release, for keyboards that give no release (terminals)
  // and the debugger's `monitor key`.
  void tap(unsigned position, Time hold = script::kDefaultKeyHold);
  // The state file of Config::stateFile, written and read back.
  void saveState();
  void loadState();
  // While held, time runs backwards a frame at a time through the history.
  void holdRewind(bool held);
  // A rewind key of a keyboard that gives no release: each repeat goes on rewinding a little longer.
  void rewindPulse();
  // The LCD as an animated GIF in board time (scripts' video-start and
  // video-stop); false with *why when the file cannot be made or written.
  bool startVideo(const std::string& path, std::string* why);
  bool stopVideo(std::string* why);
  // The front ends' video key: starts or ends Config::videoKeyFile.
  void toggleVideo();

 private:
  using WallClock = std::chrono::steady_clock;

  void serviceIo(WallClock::duration timeout);
  WallClock::duration idleTime();
  void deliverKeys();
  bool held();  // the CPU stands still: stopped by the debugger, or the serial line waits
  bool ended();
  std::optional<Time> nextStop() const;
  void runSlice();
  void flushSerial();
  void checkOutputs();
  std::string lostOutput() const;
  void maybeDraw(bool force);
  bool rewinding();
  void rewindFrame();
  void say(std::string notice);
  int finish(int status);

  Board& board_;
  Config config_;
  Inputs inputs_;
  std::unique_ptr<ScriptRunner> script_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<SerialPort> serial_;
  std::unique_ptr<GdbStub> gdb_;
  std::unique_ptr<FrontEnd> frontEnd_;
  History* history_ = nullptr;
  bool rewindHeld_ = false;
  WallClock::time_point rewindUntil_;  // of the last pulse
  WallClock::time_point lastRewind_;
  std::string notice_;
  observe::Video video_;

  size_t outputSent_ = 0;               // of the board's serial output since its power-on
  unsigned outputCycle_ = 0;            // power cycles that outputSent_ has seen
  std::map<unsigned, Time> downSince_;  // keys held by a front end
  struct KeyAction {
    unsigned position;
    bool press;
  };
  std::multimap<Time, KeyAction> scheduled_;  // board time -> what happens to a key
  Time tapsFreeAt_ = 0;                       // when the next tap may begin
  unsigned keysCycle_ = 0;                    // power cycles that the key times know of
  int status_ = -1;                           // set when the run must end
  std::string endMessage_;                    // said when the run has ended

  std::optional<Pacer> pacer_;      // when the run is held to the wall clock
  WallClock::time_point nextTick_;  // the next frame; a paced run wakes at least this often
  WallClock::time_point speedWall_;
  Time speedVirtual_ = 0;
  double measuredSpeed_ = 0;
};

}  // namespace dorbo::sim::session
