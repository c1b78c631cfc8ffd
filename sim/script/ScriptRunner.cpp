/*
 * Steps through the parsed commands with one cursor, next_, and a phase that tells a command not
 * yet begun from one waiting, holding a key or pausing after it. poll() drives it: start() either
 * completes a command at once or sets until_ and a phase, and later polls settle it by serial
 * text, panel picture or board time. finish() moves the cursor on and fail() stops the script
 * where it stands. Between polls the caller can ask wakeAt(), watching() and ready(), which leave
 * the script's position alone.
 */
#include "script/ScriptRunner.h"

#include <filesystem>
#include <vector>

#include "board/Board.h"
#include "board/LcdController.h"
#include "script/Inputs.h"
#include "script/ScriptFiles.h"

namespace dorbo::sim::script {

// Splits without copying, then quotes just the lines kept: with 12 lines and a count of 10, first
// is 2. A final newline adds no empty line, so "a\r\nb\n" counts as two lines.
std::string serialTail(std::string_view out, size_t count) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    std::string_view line = out.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would take the same text
    // again for ever.
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
  }
  if (lines.empty()) return "; no serial output since the last power-on";
  const size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string text = "; the last " + std::to_string(lines.size() - first) + " lines of serial output:";
  for (size_t i = first; i < lines.size(); ++i) text += "\n  " + quote(lines[i]);
  return text;
}

ScriptRunner::ScriptRunner(Inputs& inputs, Script script, Settings settings)
    : inputs_(inputs), script_(std::move(script)), settings_(std::move(settings)) {
  // An empty script must never be Running, since poll() and watching() index commands[next_]
  // without a bounds check.
  if (script_.commands.empty()) state_ = State::Done;
}

std::string ScriptRunner::resolve(const std::string& path) const {
  return resolveInScriptDir(settings_.scriptDir, path);
}

// Gives the offset just past the match, which poll() stores in searchFrom_ so that the same output
// cannot meet two expects. With output "ok\nok\n", a first expect of "ok" yields 2 and a second,
// searching from there, yields 5.
std::optional<size_t> ScriptRunner::match() const {
  const std::string& out = inputs_.board().serialOutput();
  // A power cycle starts the output afresh.
  const size_t from = searchFrom_ <= out.size() ? searchFrom_ : 0;
  const size_t at = out.find(script_.commands[next_].text, from);
  if (at == std::string::npos) return std::nullopt;
  return at + script_.commands[next_].text.size();
}

// Compares the panel only when the LCD controller has been written or reset,
// or the backlight has changed, since the last look: a run asks at every slice.
bool ScriptRunner::lcdShown() const {
  Board& board = inputs_.board();
  const LcdController& lcd = board.lcdController();
  const LcdLook look{lcd.changes(), board.backlight()};
  // An empty lookedAt_ differs from every look, so the first call after loadPicture() always
  // compares.
  if (lookedAt_ != look) {
    lookedAt_ = look;
    lcdShown_ = board.lcd().compare(picture_).same;
  }
  return lcdShown_;
}

// A plain wait uses the Waiting phase too, so the command has to be checked as well.
bool ScriptRunner::watching() const {
  if (state_ != State::Running || phase_ != Phase::Waiting) return false;
  const Op op = script_.commands[next_].op;
  return op == Op::Expect || op == Op::WaitLcd;
}

bool ScriptRunner::ready() const {
  if (!watching()) return false;
  return script_.commands[next_].op == Op::Expect ? match().has_value() : lcdShown();
}

// The picture an expect-lcd or wait-lcd compares with; false (the script
// failed) when it cannot be read or is not a picture of the panel.
bool ScriptRunner::loadPicture(const Command& c) {
  std::string why;
  const std::string name = c.op == Op::WaitLcd ? "wait-lcd " : "expect-lcd ";
  auto png = readPng(resolve(c.text), &why, LcdImage::kWidth * LcdImage::kMaxScale,
                     LcdImage::kHeight * LcdImage::kMaxScale);
  if (png && LcdImage::pictureScale(*png) != 0) {
    picture_ = std::move(*png);
    // The cached answer belongs to the previous picture; without this an unchanged panel would
    // keep the old result.
    lookedAt_.reset();
    return true;
  }
  if (png) {
    why = resolve(c.text) + ": " + std::to_string(png->width) + " x " + std::to_string(png->height) +
          " is not a multiple of the 128 x 160 panel";
  }
  fail(c, name + c.text + ": " + why);
  return false;
}

// How the panel differs from the picture, with the panel as it is and the
// difference written into the working directory at the picture's scale.
std::string ScriptRunner::lcdEvidence(const Command& c) const {
  // One copy of the panel serves the description and both pictures, so they agree with each other.
  const LcdImage lcd = inputs_.board().lcd();
  const LcdImage::Comparison comparison = lcd.compare(picture_);
  const std::string stem = std::filesystem::path(c.text).stem().string();
  const std::string actual = stem + ".actual.png", difference = stem + ".diff.png";
  std::string why;
  std::string text = lcd.describe(comparison);
  // Both names are checked before either file is written, so a refusal leaves neither behind. For
  // "shots/menu.png" they are menu.actual.png and menu.diff.png.
  for (const std::string& evidence : {actual, difference}) {
    if (auto refused = inputs_.overwritesInput(evidence)) return text + "; " + *refused;
  }
  if (!writePng(actual, lcd.render(comparison.scale), &why) ||
      !writePng(difference, lcd.difference(picture_), &why))
    return text + "; " + why;
  return text + "; the panel is in " + actual + ", the difference (red) in " + difference;
}

std::optional<Time> ScriptRunner::wakeAt() const {
  if (state_ != State::Running || phase_ == Phase::Start) return std::nullopt;
  return until_;
}

std::string ScriptRunner::where() const {
  if (script_.commands.empty()) return script_.name;
  // After the last command next_ equals the size, so it is clamped to the last one.
  const Command& c = script_.commands[std::min(next_, script_.commands.size() - 1)];
  return script_.name + ":" + std::to_string(c.line);
}

// Leaves next_ alone, so where() still names the command that failed.
void ScriptRunner::fail(const Command& c, const std::string& what) {
  failure_ = script_.name + ":" + std::to_string(c.line) + ": " + what;
  state_ = State::Failed;
}

void ScriptRunner::finish() {
  phase_ = Phase::Start;
  if (++next_ == script_.commands.size()) state_ = State::Done;
}

// A case that returns has either set a phase for poll() to follow or failed; one that breaks is
// complete and reaches finish().
void ScriptRunner::start(const Command& c) {
  Board& board = inputs_.board();
  const Time now = board.now();
  switch (c.op) {
    case Op::Wait:
      until_ = now + c.duration;
      phase_ = Phase::Waiting;
      return;
    case Op::Expect:
      // The output is not searched here; poll() does it straight away in the same call, so text
      // already received counts, even with a time-out of 0.
      until_ = now + c.duration;
      phase_ = Phase::Waiting;
      return;
    case Op::WaitLcd:
      if (!loadPicture(c)) return;
      until_ = now + c.duration;
      phase_ = Phase::Waiting;
      return;
    case Op::Key:
      inputs_.press(c.number);
      until_ = now + c.duration;
      phase_ = Phase::Holding;
      return;
    case Op::Type:
      inputs_.type(c.text);
      break;
    case Op::Adc:
      inputs_.adc(c.number, static_cast<uint16_t>(c.value));
      break;
    case Op::Reset:
      inputs_.reset();
      break;
    case Op::PowerCycle:
      inputs_.powerCycle();
      // The check in match() catches only output shorter than the old offset. Were the offset left
      // at 40, new output that had grown to 60 bytes would have its first 40 skipped.
      searchFrom_ = 0;
      break;
    case Op::Press:
      inputs_.press(c.number);
      break;
    case Op::Release:
      inputs_.release(c.number);
      break;
    case Op::Screenshot: {
      std::string why;
      if (!inputs_.screenshot(c.text, settings_.scale, &why)) {
        fail(c, "screenshot: " + why);
        return;
      }
      break;
    }
    case Op::ExpectLcd:
      if (!loadPicture(c)) return;
      if (!board.lcd().compare(picture_).same) {
        fail(c, "expect-lcd " + c.text + ": " + lcdEvidence(c));
        return;
      }
      break;
    case Op::SaveState:
    case Op::LoadState: {
      std::string why;
      const bool done =
          c.op == Op::SaveState ? inputs_.saveState(c.text, &why) : inputs_.loadState(c.text, &why);
      if (!done) {
        badInput_ = true;
        fail(c, why);
        return;
      }
      break;
    }
    case Op::VideoStart:
    case Op::VideoStop: {
      // Stands as the reason when no callback is set, as an empty std::function is tested before
      // it is called.
      std::string why = "no video recording here";
      const bool done = c.op == Op::VideoStart ? settings_.startVideo && settings_.startVideo(c.text, &why)
                                               : settings_.stopVideo && settings_.stopVideo(&why);
      if (!done) {
        badInput_ = true;
        fail(c, why);
        return;
      }
      break;
    }
    case Op::Poke:
      if (!inputs_.poke(c.number,
                        std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()))) {
        fail(c, "poke: nothing answers at some of these addresses");
        return;
      }
      break;
    case Op::SetRegister:
      inputs_.setRegister(c.number, c.value);
      break;
    case Op::Backlight:
      // Checks the backlight against the script and does not switch it.
      if (board.backlight() != (c.number != 0)) {
        fail(c, std::string("backlight is ") + (board.backlight() ? "on" : "off"));
        return;
      }
      break;
  }
  finish();
}

// Runs on through commands until one has to wait, so several can take effect at the same board
// time.
ScriptRunner::State ScriptRunner::poll() {
  while (state_ == State::Running) {
    const Command& c = script_.commands[next_];
    const Time now = inputs_.board().now();
    if (phase_ == Phase::Start) {
      start(c);
      continue;
    }
    if (c.op == Op::Expect) {
      // Looked at before the deadline, so text that is there when the time runs out still passes.
      if (auto end = match()) {
        searchFrom_ = *end;
        finish();
        continue;
      }
      if (now >= until_) {
        fail(c, "expect " + quote(c.text) + ": not seen within " + formatMilliseconds(c.duration) + " ms" +
                    serialTail(inputs_.board().serialOutput()));
      }
      break;
    }
    if (c.op == Op::WaitLcd) {
      if (lcdShown()) {
        finish();
        continue;
      }
      if (now >= until_) {
        fail(c, "wait-lcd " + c.text + ": not shown within " + formatMilliseconds(c.duration) + " ms; " +
                    lcdEvidence(c));
      }
      break;
    }
    if (now < until_) break;
    if (phase_ == Phase::Holding) {
      inputs_.release(c.number);
      // Counted from now, not from the planned release: a 100 ms key pressed at 0 but polled at
      // 103 is released then, and its gap lasts in full until 203.
      until_ = now + kKeyGap;
      phase_ = Phase::Gap;
      continue;
    }
    finish();
  }
  return state_;
}

}  // namespace dorbo::sim::script
