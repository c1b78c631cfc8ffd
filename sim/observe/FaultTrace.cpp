#include "observe/FaultTrace.h"

#include <cstdio>
#include <cstring>

#include "board/Image.h"
#include "core/Trace.h"
#include "cpu/Cpu.h"
#include "observe/Apps.h"

namespace dorbo::sim::observe {

namespace {

// The firmware's common restart path (r0: the cause bits, lr: the address it
// records), its record, and the table of cause texts its report prints from:
// pairs of the cause bit and the text's address, in the report's order.
constexpr const char* kRestart = "Restart";
constexpr const char* kErrors = "Errors";
constexpr const char* kCauseTexts = "_ZN12_GLOBAL__N_1L10CauseTextsE";  // (anonymous namespace)::CauseTexts
constexpr uint32_t kCauseEntryBytes = 8;
constexpr size_t kLongestReport = 256;  // a text without its end is cut here

// The mode each exception that can end in a warm start is taken in.
struct FatalRule {
  Exception exception;
  Mode mode;
};
constexpr FatalRule kFatal[] = {
    {Exception::Undefined, Mode::Undefined},
    {Exception::PrefetchAbort, Mode::Abort},
    {Exception::DataAbort, Mode::Abort},
    {Exception::SoftwareInterrupt, Mode::Supervisor},
};
// The SDK's way to end an application with a reason (service 8 from this
// function, reason in r0, detail in r1), and what each reason's detail is.
constexpr const char* kSdkEnd = "dorbo_app_end";
constexpr uint32_t kSoftReset = 8;
enum class Detail { Address, Status };
struct EndRule {
  uint32_t why;
  const char* text;
  Detail detail;
};
constexpr EndRule kSdkEnds[] = {
    {1, "division by zero", Detail::Address},
    {2, "abort() called", Detail::Address},
    {3, "exit", Detail::Status},
    {4, "failed assertion", Detail::Address},
};
// A service number is the low bits of the SWI instruction.
constexpr uint32_t kArmSwiNumber = 0x00FFFFFF;
constexpr uint32_t kThumbSwiNumber = 0xFF;

const FatalRule* fatalRule(Exception e) {
  for (const FatalRule& r : kFatal) {
    if (r.exception == e) return &r;
  }
  return nullptr;
}

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

}  // namespace

FaultTrace::FaultTrace(Board& board, const Apps& apps) : board_(board), apps_(apps) {
  board_.addObserver(this);
  if (const auto restart = board_.symbol(kRestart)) {
    restartProbe_ = board_.addProbe(*restart, [this] { restarted(); });
  }
}

FaultTrace::~FaultTrace() {
  board_.removeObserver(this);
  if (restartProbe_) board_.removeProbe(*restartProbe_);
}

void FaultTrace::appReturned(Board& board, const std::string& name, int32_t result) {
  char line[160];
  std::snprintf(line, sizeof line, "application \"%s\" returned %d (0x%08X)", name.c_str(), result,
                static_cast<uint32_t>(result));
  board.trace().log(TraceCat::Fault, board.now(), line);
}

void FaultTrace::exceptionEntered(Exception e, uint32_t at, uint64_t) {
  if (e == Exception::Reset) last_.reset();
  if (!fatalRule(e)) return;
  // In one read: one is made at every service call.
  const auto [spsr, r0, r1] = board_.cpu().regs<3>({Cpu::kSpsr, 0, 1});
  last_ = Taken{e, at, spsr & psr::kModeMask, (spsr & psr::kThumb) != 0, r0, r1};
  if (!restartProbe_ && e != Exception::SoftwareInterrupt) {
    board_.trace().log(TraceCat::Fault, board_.now(), whatHappened(*last_));
  }
}

std::optional<std::string> FaultTrace::sdkEnd(const Taken& t) const {
  const std::string in = board_.describe(t.at);
  if (in.rfind(kSdkEnd, 0) != 0 || (in.size() > std::strlen(kSdkEnd) && in[std::strlen(kSdkEnd)] != '+'))
    return std::nullopt;
  const uint32_t number =
      t.thumb ? board_.read16(t.at) & kThumbSwiNumber : board_.read32(t.at) & kArmSwiNumber;
  if (number != kSoftReset) return std::nullopt;
  for (const EndRule& r : kSdkEnds) {
    if (r.why != t.r0) continue;
    if (r.detail == Detail::Status)
      return std::string(r.text) + "(" + std::to_string(static_cast<int32_t>(t.r1)) + ")" +
             apps_.whileRunning();
    return std::string(r.text) + " at " + board_.place(t.r1) + apps_.whileRunning();
  }
  return "the application's end (reason " + std::to_string(t.r0) + ") at " + board_.place(t.at) +
         apps_.whileRunning();
}

std::string FaultTrace::whatHappened(const Taken& t) const {
  if (t.exception == Exception::SoftwareInterrupt) {
    if (auto end = sdkEnd(t)) return *end;
  }
  std::string text(exceptionName(t.exception));
  if (t.exception == Exception::SoftwareInterrupt) {
    const uint32_t number =
        t.thumb ? board_.read16(t.at) & kThumbSwiNumber : board_.read32(t.at) & kArmSwiNumber;
    text += " (service " + std::to_string(number) + ")";
  }
  char where[64];
  std::snprintf(where, sizeof where, " in %s mode at ", std::string(modeName(t.fromMode)).c_str());
  text += where + board_.place(t.at);
  return text + apps_.whileRunning();
}

void FaultTrace::restarted() {
  const uint32_t mode = board_.reg(Reg::CPSR) & psr::kModeMask;
  const uint32_t cause = board_.reg(Reg::R0);
  const uint32_t errAddr = board_.reg(Reg::LR);
  const auto errorsAt = board_.symbol(kErrors);
  if (!errorsAt) return;
  const uint32_t errors = board_.read32(*errorsAt) | cause;
  std::string text;
  const FatalRule* rule = last_ ? fatalRule(last_->exception) : nullptr;
  if (rule && static_cast<uint32_t>(rule->mode) == mode) {
    text = whatHappened(*last_);
  } else if (mode == static_cast<uint32_t>(Mode::User)) {
    // Library code asked for it (a program exit, a raised exception, abort_me).
    text = "warm start asked for in user mode, returning to " + board_.place(errAddr & ~1u);
    text += apps_.whileRunning();
  } else {
    return;  // the cold start's way through (cause 0, nothing reported)
  }
  last_.reset();
  board_.trace().log(TraceCat::Fault, board_.now(), text + ": warm start; " + reportText(errors, errAddr));
}

std::string FaultTrace::reportText(uint32_t errors, uint32_t errAddr) const {
  const Symbol* table = board_.symbols().find(kCauseTexts);
  if (!table) return "restart record Errors 0x" + hex8(errors) + ", ErrAddr 0x" + hex8(errAddr);
  std::string causes;
  for (uint32_t at = table->address(); at + kCauseEntryBytes <= table->address() + table->size;
       at += kCauseEntryBytes) {
    if (!(errors & board_.read32(at))) continue;
    for (uint32_t c = board_.read32(at + sizeof(uint32_t)); causes.size() < kLongestReport; ++c) {
      const char ch = static_cast<char>(board_.read8(c));
      if (ch == '\0') break;
      causes += ch;
    }
  }
  return "the report will say \"Restart bei " + hex8(errAddr) + " wegen " + causes + "\"";
}

}  // namespace dorbo::sim::observe
