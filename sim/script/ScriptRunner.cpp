#include "script/ScriptRunner.h"

#include "board/Board.h"
#include "script/Inputs.h"
#include "script/ScriptFiles.h"

namespace dorbo::sim::script {

ScriptRunner::ScriptRunner(Inputs& inputs, Script script, Settings settings)
    : inputs_(inputs), script_(std::move(script)), settings_(std::move(settings)) {
  if (script_.commands.empty()) state_ = State::Done;
}

std::string ScriptRunner::resolve(const std::string& path) const {
  return resolveInScriptDir(settings_.scriptDir, path);
}

std::optional<size_t> ScriptRunner::match() const {
  const std::string& out = inputs_.board().serialOutput();
  // A power cycle starts the output afresh.
  const size_t from = searchFrom_ <= out.size() ? searchFrom_ : 0;
  const size_t at = out.find(script_.commands[next_].text, from);
  if (at == std::string::npos) return std::nullopt;
  return at + script_.commands[next_].text.size();
}

bool ScriptRunner::ready() const {
  return state_ == State::Running && phase_ == Phase::Waiting && script_.commands[next_].op == Op::Expect &&
         match().has_value();
}

std::optional<Time> ScriptRunner::wakeAt() const {
  if (state_ != State::Running || phase_ == Phase::Start) return std::nullopt;
  return until_;
}

void ScriptRunner::fail(const Command& c, const std::string& what) {
  failure_ = script_.name + ":" + std::to_string(c.line) + ": " + what;
  state_ = State::Failed;
}

void ScriptRunner::finish() {
  phase_ = Phase::Start;
  if (++next_ == script_.commands.size()) state_ = State::Done;
}

void ScriptRunner::start(const Command& c) {
  Board& board = inputs_.board();
  const Time now = board.now();
  switch (c.op) {
    case Op::Wait:
      until_ = now + c.duration;
      phase_ = Phase::Waiting;
      return;
    case Op::Expect:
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
      if (!board.lcd().writePng(c.text, settings_.scale, &why)) {
        fail(c, "screenshot: " + why);
        return;
      }
      break;
    }
    case Op::ExpectLcd: {
      std::string why;
      if (!board.lcd().matchesPng(resolve(c.text), &why)) {
        fail(c, "expect-lcd " + c.text + ": " + why);
        return;
      }
      break;
    }
    case Op::Backlight:
      if (board.backlight() != (c.number != 0)) {
        fail(c, std::string("backlight is ") + (board.backlight() ? "on" : "off"));
        return;
      }
      break;
  }
  finish();
}

ScriptRunner::State ScriptRunner::poll() {
  while (state_ == State::Running) {
    const Command& c = script_.commands[next_];
    const Time now = inputs_.board().now();
    if (phase_ == Phase::Start) {
      start(c);
      continue;
    }
    if (c.op == Op::Expect) {
      if (auto end = match()) {
        searchFrom_ = *end;
        finish();
        continue;
      }
      if (now >= until_) {
        fail(c, "expect " + quote(c.text) + ": not seen within " + formatMilliseconds(c.duration) + " ms");
      }
      break;
    }
    if (now < until_) break;
    if (phase_ == Phase::Holding) {
      inputs_.release(c.number);
      until_ = now + kKeyGap;
      phase_ = Phase::Gap;
      continue;
    }
    finish();
  }
  return state_;
}

}  // namespace dorbo::sim::script
