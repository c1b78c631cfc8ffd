// Carries out a parsed script against the board, one command after another,
// as virtual time passes. The caller runs the board; the runner says when it
// next needs to act (wakeAt) and whether a pending `expect` or `wait-lcd` has
// been met, so that scripts run the same under every front end. A check that
// fails leaves its evidence: the last lines of serial output, or the panel as
// it was and a picture of the difference in the working directory.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/Png.h"
#include "core/Clock.h"
#include "script/Script.h"

namespace dorbo::sim::script {

class Inputs;

// Lines of serial output shown when an expect is not met.
constexpr size_t kTailLines = 10;
// "; the last N lines of serial output:" and the last `count` lines, each
// quoted as `expect` takes text on an indented line of its own (a line's CR
// dropped, the unfinished last line counted); or that there was none.
std::string serialTail(std::string_view out, size_t count = kTailLines);

class ScriptRunner {
 public:
  struct Settings {
    std::string scriptDir;  // where expect-lcd pictures are looked for
    unsigned scale = 1;     // of screenshots
    // video-start FILE and video-stop; false with *why when the file cannot
    // be made or written.
    std::function<bool(const std::string& path, std::string* why)> startVideo;
    std::function<bool(std::string* why)> stopVideo;
  };
  enum class State { Running, Done, Failed };

  ScriptRunner(Inputs& inputs, Script script, Settings settings);

  // Carries out everything that is due at the board's present time.
  State poll();
  State state() const { return state_; }
  // Board time at which poll() next has work, when it waits for time.
  std::optional<Time> wakeAt() const;
  // True when a pending expect or wait-lcd would now be met: a run should stop to poll.
  bool ready() const;
  // Whether an expect or wait-lcd is pending, so that ready() can change
  // before wakeAt() (otherwise it stays false until then).
  bool watching() const;
  // "<script>:<line>" of the command carried out now (of the last one when
  // the script has ended).
  std::string where() const;
  // "<script>:<line>: <what failed>"
  const std::string& failure() const { return failure_; }
  // The failure is of the input (a state that cannot be read or written),
  // not of a check.
  bool badInput() const { return badInput_; }

 private:
  enum class Phase { Start, Waiting, Holding, Gap };

  void start(const Command& c);
  void finish();
  void fail(const Command& c, const std::string& what);
  std::optional<size_t> match() const;
  bool lcdShown() const;
  bool loadPicture(const Command& c);
  std::string lcdEvidence(const Command& c) const;
  std::string resolve(const std::string& path) const;

  Inputs& inputs_;
  Script script_;
  Settings settings_;
  size_t next_ = 0;
  Phase phase_ = Phase::Start;
  Time until_ = 0;         // end of the present wait, hold or gap; an expect's deadline
  size_t searchFrom_ = 0;  // serial output after the previous match
  State state_ = State::Running;
  std::string failure_;
  bool badInput_ = false;
  RgbImage picture_;  // of the present expect-lcd or wait-lcd
  // The LCD controller's changes and the backlight when wait-lcd last
  // compared, so that the panel is compared again only after it has changed.
  struct LcdLook {
    uint64_t changes = 0;
    bool backlight = false;
    bool operator==(const LcdLook&) const = default;
  };
  mutable std::optional<LcdLook> lookedAt_;
  mutable bool lcdShown_ = false;
};

}  // namespace dorbo::sim::script
