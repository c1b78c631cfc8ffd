#include "observe/Apps.h"

#include "cpu/Cpu.h"

namespace dorbo::sim::observe {

namespace {

// The application header: the entry (bit 0: Thumb) and the name's address.
constexpr uint32_t kEntryOffset = 16;
constexpr uint32_t kNameOffset = 24;
// The firmware's list looks for a name's NUL in this many bytes and shows a
// name without one within them as unreadable; the trace names it alike.
constexpr size_t kNameBytes = 64;
constexpr const char* kUnreadableName = "(unlesbar)";
constexpr const char* kMain = "main";

std::string readName(Board& board, uint32_t at) {
  std::string s;
  for (; s.size() < kNameBytes; ++at) {
    const char c = static_cast<char>(board.read8(at));
    if (c == '\0') return s;
    s += c;
  }
  return kUnreadableName;
}

}  // namespace

Apps::Apps(Board& board, Returned onReturn) : board_(board) {
  for (const uint32_t header : board.appHeaders()) {
    App& app = apps_.emplace_back();
    app.name = readName(board, board.read32(header + kNameOffset));
    const std::string name = app.name;
    auto returned = [this, name, onReturn] {
      if (onReturn) onReturn(name, static_cast<int32_t>(board_.reg(Reg::R0)));
    };
    app.calls = std::make_unique<Calls>(board, board.read32(header + kEntryOffset), nullptr, returned);
  }
  if (const auto main = board.symbol(kMain); main && !apps_.empty()) {
    mainProbe_ = board.addProbe(*main, [this] {
      for (App& app : apps_) app.calls->forget();
    });
  }
}

Apps::~Apps() {
  // The probe captures this object and must not outlive it.
  if (mainProbe_) board_.removeProbe(*mainProbe_);
}

std::string Apps::running() const {
  for (const App& app : apps_) {
    if (app.calls->inside()) return app.name;
  }
  return {};
}

std::string Apps::whileRunning() const {
  const std::string app = running();
  return app.empty() ? std::string() : ", application \"" + app + "\" running";
}

std::string Apps::context() const {
  return std::string(modeName(board_.reg(Reg::CPSR))) + " mode" + whileRunning();
}

}  // namespace dorbo::sim::observe
