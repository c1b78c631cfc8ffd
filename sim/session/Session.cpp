#include "session/Session.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "board/Board.h"
#include "board/LcdController.h"
#include "core/Notices.h"
#include "core/Text.h"
#include "core/Trace.h"
#include "debug/GdbStub.h"
#include "debug/History.h"
#include "script/Recorder.h"
#include "script/Script.h"
#include "script/ScriptRunner.h"
#include "serial/SerialPort.h"
#include "session/Options.h"

namespace dorbo::sim::session {

using script::kKeyGap;

namespace {

// Virtual time run between two looks at the outside world.
constexpr Time kSlice = 20 * kPsPerMs;
// A paced run, or one held by the debugger, looks at the outside world and
// draws at least this often, so that a key reaches the firmware within a frame.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
constexpr auto kSpeedWindow = std::chrono::milliseconds(500);
// A paced board less than this far behind the wall clock counts as caught up.
constexpr auto kCaughtUp = std::chrono::milliseconds(1);
// A key from the keyboard or the mouse is down at least this long, so that the
// firmware's debounce sees even the shortest click.
constexpr Time kMinHold = 100 * kPsPerMs;
// How far each frame of a rewind goes back, and how long a terminal's rewind
// key goes on after its last repeat (a little more than the first repeat's delay).
constexpr Time kRewindFrame = 33 * kPsPerMs;
constexpr auto kRewindPulse = std::chrono::milliseconds(600);

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

timespec toTimespec(std::chrono::steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  constexpr long kNsPerSecond = 1'000'000'000;
  return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

}  // namespace

Session::Session(Board& board, Config config) : board_(board), config_(std::move(config)), inputs_(board) {
  if (config_.speed) pacer_.emplace(*config_.speed);
  // Trace lines and notices go where the user looks: the front end's
  // console, else standard error.
  const Notices::Sink whereTheUserLooks = [this](std::string_view line) {
    if (!frontEnd_ || !frontEnd_->traceLine(line)) Notices::toStandardError(line);
  };
  board_.trace().setSink(whereTheUserLooks);
  board_.notices().setSink(whereTheUserLooks);
}

Session::~Session() {
  board_.trace().setSink(nullptr);
  board_.notices().setSink(nullptr);
}

void Session::setScript(std::unique_ptr<ScriptRunner> script) { script_ = std::move(script); }
void Session::setRecorder(std::unique_ptr<Recorder> recorder) {
  recorder_ = std::move(recorder);
  inputs_.setRecorder(recorder_.get());
}
void Session::setSerial(std::unique_ptr<SerialPort> serial) { serial_ = std::move(serial); }
void Session::setGdb(std::unique_ptr<GdbStub> gdb) {
  gdb_ = std::move(gdb);
  if (gdb_) gdb_->setMonitor({&inputs_, [this](unsigned position, Time hold) { tap(position, hold); }});
}
void Session::setFrontEnd(std::unique_ptr<FrontEnd> frontEnd) { frontEnd_ = std::move(frontEnd); }
void Session::setHistory(History* history) { history_ = history; }

void Session::say(std::string notice) {
  notice_ = std::move(notice);
  maybeDraw(true);
}

void Session::saveState() {
  std::string why;
  say(inputs_.saveState(config_.stateFile, &why) ? "state saved to " + config_.stateFile : why);
}

void Session::loadState() {
  std::string why;
  say(inputs_.loadState(config_.stateFile, &why) ? "state loaded from " + config_.stateFile : why);
}

bool Session::startVideo(const std::string& path, std::string* why) {
  if (video_.recording()) {
    *why = "a video is being recorded already (to " + video_.path() + ")";
    return false;
  }
  return video_.start(path, config_.screenshotScale, board_.now(), board_.lcd(), why);
}

bool Session::stopVideo(std::string* why) { return video_.stop(board_.now(), why); }

void Session::toggleVideo() {
  std::string why;
  if (video_.recording()) {
    const std::string path = video_.path();
    say(stopVideo(&why) ? "video saved to " + path : why);
  } else {
    say(startVideo(config_.videoKeyFile, &why) ? "recording video to " + config_.videoKeyFile : why);
  }
}

void Session::holdRewind(bool held) {
  if (!history_) {
    if (held) say("no history to rewind (--history)");
    return;
  }
  rewindHeld_ = held;
}

void Session::rewindPulse() {
  if (!history_) return holdRewind(true);
  rewindUntil_ = WallClock::now() + kRewindPulse;
}

bool Session::rewinding() { return history_ && (rewindHeld_ || WallClock::now() < rewindUntil_); }

// One frame back, at the frame rate of the front end.
void Session::rewindFrame() {
  const auto wall = WallClock::now();
  if (wall - lastRewind_ < kFrameInterval) {
    serviceIo(kFrameInterval - (wall - lastRewind_));
    return;
  }
  lastRewind_ = wall;
  const Time before = board_.now();
  const Time target = before - std::min(before, kRewindFrame);
  if (history_->goBackToTime(std::max(target, history_->oldestTime()))) inputs_.wentBack(before);
  notice_ = history_->oldestTime() >= board_.now() ? "rewind: the history ends here" : "rewinding";
  if (pacer_) pacer_->restart(wall, board_.now());
  maybeDraw(true);
}

void Session::keyDown(unsigned position) {
  if (downSince_.contains(position)) return;
  downSince_[position] = board_.now();
  inputs_.press(position);
}

void Session::keyUp(unsigned position) {
  auto it = downSince_.find(position);
  if (it == downSince_.end()) return;
  scheduled_.emplace(std::max(board_.now(), it->second + kMinHold), KeyAction{position, false});
  downSince_.erase(it);
}

// Taps queue up as a script's `key` commands do: each is held, released, and
// followed by an idle gap before the next, so that quick typing gives one
// press per key and never two keys down at once.
void Session::tap(unsigned position, Time hold) {
  const Time start = std::max(board_.now(), tapsFreeAt_);
  scheduled_.emplace(start, KeyAction{position, true});
  scheduled_.emplace(start + hold, KeyAction{position, false});
  tapsFreeAt_ = start + hold + kKeyGap;
}

void Session::deliverKeys() {
  if (keysCycle_ != inputs_.timeJumps()) {
    // The board's time started again elsewhere: the key times are void.
    keysCycle_ = inputs_.timeJumps();
    scheduled_.clear();
    downSince_.clear();
    tapsFreeAt_ = 0;
  }
  while (!scheduled_.empty() && scheduled_.begin()->first <= board_.now()) {
    const KeyAction a = scheduled_.begin()->second;
    scheduled_.erase(scheduled_.begin());
    if (a.press) {
      inputs_.press(a.position);
    } else if (!downSince_.contains(a.position)) {
      inputs_.release(a.position);  // unless the key has been taken hold of again meanwhile
    }
  }
}

// Waits up to `timeout` for input on the serial line, the debugger's socket or
// the front end's descriptor, and takes what has come.
void Session::serviceIo(WallClock::duration timeout) {
  std::vector<pollfd> fds;
  const int serialFd = serial_ ? serial_->pollFd() : -1;
  const int gdbFd = gdb_ ? gdb_->pollFd() : -1;
  const int uiFd = frontEnd_ ? frontEnd_->pollFd() : -1;
  for (int fd : {serialFd, gdbFd, uiFd}) {
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  const timespec wait = toTimespec(timeout);
  if (::ppoll(fds.data(), fds.size(), &wait, nullptr) > 0) {
    for (const auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == serialFd) inputs_.type(serial_->read());
      if (p.fd == gdbFd) {
        const Time before = board_.now();
        gdb_->service();
        // The debugger went back in the history.
        if (board_.now() < before) inputs_.wentBack(before);
      }
    }
  }
  if (frontEnd_) frontEnd_->handleInput(*this);
}

bool Session::held() { return (gdb_ && gdb_->holding()) || (serial_ && serial_->holding()); }

bool Session::ended() {
  if (status_ >= 0) return true;
  if (config_.stopFlag && *config_.stopFlag) return true;
  if (frontEnd_ && frontEnd_->quitRequested()) return true;
  if (gdb_ && gdb_->killed()) return true;
  const bool scriptDone = !script_ || script_->state() == ScriptRunner::State::Done;
  if (config_.runFor) return scriptDone && inputs_.elapsed() >= *config_.runFor;
  return script_ && scriptDone && !frontEnd_;
}

// How long the loop may sleep before the board has work again: not at all
// while it runs as fast as it can or lags behind the wall clock; else until
// the next frame or the next moment a script or a key needs, whichever comes
// first. Input on a descriptor ends the sleep earlier.
Session::WallClock::duration Session::idleTime() {
  const bool holding = held();
  if (!pacer_ && !holding) return {};
  const auto wall = WallClock::now();
  auto until = nextTick_;
  if (!holding) {
    const Time now = board_.now();
    pacer_->due(wall, now);  // gives up a lag too long to catch up
    if (wall - pacer_->wallAt(now) > kCaughtUp) return {};
    if (auto stop = nextStop()) until = std::min(until, pacer_->wallAt(*stop));
  }
  return std::max(until - wall, WallClock::duration::zero());
}

// The earliest board time at which something outside the CPU must happen.
std::optional<Time> Session::nextStop() const {
  std::optional<Time> at;
  auto take = [&](std::optional<Time> t) {
    if (t && (!at || *t < *at)) at = t;
  };
  if (script_) take(script_->wakeAt());
  if (!scheduled_.empty()) take(scheduled_.begin()->first);
  take(video_.nextLook());
  if (config_.runFor && *config_.runFor > inputs_.elapsed()) {
    take(board_.now() + (*config_.runFor - inputs_.elapsed()));
  }
  return at;
}

void Session::runSlice() {
  const Time now = board_.now();
  Time target = now + kSlice;
  if (pacer_) target = std::min(target, pacer_->due(WallClock::now(), now));
  if (auto stop = nextStop()) target = std::min(target, *stop);
  if (target <= now) return;
  // Unless the script waits for text or a picture, nothing inside the slice
  // needs looking at: an empty condition lets the board run it in one piece.
  std::function<bool()> scriptReady;
  if (script_ && script_->watching()) scriptReady = [this] { return script_->ready(); };
  const StopReason reason = board_.runUntil(scriptReady, target - now);
  video_.look(board_.now(), board_.lcdController().changes(), board_.backlight(),
              [this] { return board_.lcd(); });
  flushSerial();
  checkOutputs();
  if ((reason == StopReason::Breakpoint || reason == StopReason::Watchpoint) && gdb_) gdb_->breakpointHit();
  if (reason == StopReason::Halted) {
    char what[64];
    std::snprintf(what, sizeof what, "the CPU halted at 0x%08X", board_.reg(Reg::PC));
    const std::string why = board_.haltReason();
    endMessage_ = why.empty() ? std::string(what) : std::string(what) + ": " + why;
    status_ = kExitCheckFailed;
  }
}

void Session::flushSerial() {
  if (outputCycle_ != inputs_.powerCycles()) {
    outputCycle_ = inputs_.powerCycles();
    outputSent_ = 0;
  }
  const std::string& out = board_.serialOutput();
  if (out.size() <= outputSent_) return;
  const std::string_view fresh = std::string_view(out).substr(outputSent_);
  if (serial_) serial_->write(fresh);
  if (frontEnd_) frontEnd_->serialOutput(fresh);
  outputSent_ = out.size();
}

// Output that was lost ends the run as a failure; the first loss is the one told.
std::string Session::lostOutput() const {
  if (serial_ && !serial_->failure().empty()) return serial_->failure();
  if (recorder_ && !recorder_->failure().empty()) return recorder_->failure();
  return {};
}

void Session::checkOutputs() {
  const std::string lost = lostOutput();
  if (lost.empty() || status_ >= 0) return;
  status_ = kExitCheckFailed;
  endMessage_ = lost;
}

void Session::maybeDraw(bool force) {
  const auto wall = WallClock::now();
  if (!force && wall < nextTick_) return;
  nextTick_ = wall + kFrameInterval;
  if (!frontEnd_) return;
  if (wall - speedWall_ >= kSpeedWindow) {
    measuredSpeed_ =
        static_cast<double>(inputs_.elapsed() - speedVirtual_) / kPsPerSecond / seconds(wall - speedWall_);
    speedWall_ = wall;
    speedVirtual_ = inputs_.elapsed();
  }
  frontEnd_->draw(*this, Status{inputs_.elapsed(), measuredSpeed_, board_.backlight(), notice_});
}

int Session::run() {
  if (!config_.video.empty()) {
    std::string why;
    if (!startVideo(config_.video, &why)) {
      endMessage_ = why;
      return finish(kExitUsage);
    }
  }
  if (serial_ && !serial_->announcement().empty()) board_.notices().say(serial_->announcement());
  if (gdb_) board_.notices().say(gdb_->announcement());
  speedWall_ = WallClock::now();
  if (pacer_) pacer_->restart(speedWall_, board_.now());
  speedVirtual_ = inputs_.elapsed();
  maybeDraw(true);
  while (!ended()) {
    serviceIo(idleTime());
    deliverKeys();
    if (script_ && script_->poll() == ScriptRunner::State::Failed) {
      endMessage_ = script_->failure();
      return finish(script_->badInput() ? kExitUsage : kExitCheckFailed);
    }
    if (ended()) break;
    if (held()) {
      // Time stands still under the debugger and while the serial line waits
      // for its other side; pacing starts afresh after it.
      if (pacer_) pacer_->restart(WallClock::now(), board_.now());
    } else if (rewinding()) {
      rewindFrame();
      continue;
    } else {
      if (notice_ == "rewinding" || notice_.starts_with("rewind:")) notice_.clear();
      runSlice();
    }
    maybeDraw(false);
  }
  if (status_ < 0 && config_.stopFlag && *config_.stopFlag && script_ &&
      script_->state() == ScriptRunner::State::Running) {
    const int signal = *config_.stopFlag;
    endMessage_ = script_->where() + ": stopped by SIG" + std::string(sigabbrev_np(signal)) +
                  " before the script ended";
    status_ = kExitSignalled + signal;
  }
  return finish(status_ >= 0 ? status_ : kExitOk);
}

int Session::finish(int status) {
  flushSerial();
  if (serial_) serial_->close();
  if (recorder_) recorder_->finish(inputs_.elapsed());
  if (const std::string lost = lostOutput(); status == kExitOk && !lost.empty()) {
    status = kExitCheckFailed;
    endMessage_ = lost;
  }
  if (std::string why; !stopVideo(&why) && status == kExitOk) {
    status = kExitCheckFailed;
    endMessage_ = why;
  }
  if (!config_.saveStateAtEnd.empty()) {
    std::string why;
    if (!board_.saveStateFile(config_.saveStateAtEnd, &why) && status == kExitOk) {
      status = kExitCheckFailed;
      endMessage_ = why;
    }
  }
  maybeDraw(true);
  frontEnd_.reset();  // the terminal is itself again before anything is said on it
  if (!config_.screenshot.empty()) {
    std::string why;
    if (!board_.lcd().writePng(config_.screenshot, config_.screenshotScale, &why) && status == kExitOk) {
      status = kExitCheckFailed;
      endMessage_ = why;
    }
  }
  // With the front end gone this is standard error.
  if (!endMessage_.empty()) board_.notices().say("dorbo-sim: " + printable(endMessage_));
  return status;
}

}  // namespace dorbo::sim::session
