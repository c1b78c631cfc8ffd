#include "observe/Profile.h"

#include <cstdio>
#include <sstream>

#include "board/Board.h"
#include "core/Files.h"

namespace dorbo::sim::observe {

namespace {

// A call stack deeper than this has lost returns (a restart, a context
// switched under it): the oldest frames go.
constexpr size_t kMaxDepth = 1024;
// A return may skip a few frames that were never left by a return of their own.
constexpr size_t kReturnSearch = 4;

struct CallPattern {
  uint32_t mask, value;
};
// ARM: BL (any condition but 0xF, which is BLX with an offset), BLX offset, BLX register.
constexpr CallPattern kArmBl{0x0F000000, 0x0B000000};
constexpr CallPattern kArmBlxImmediate{0xFE000000, 0xFA000000};
constexpr CallPattern kArmBlxRegister{0x0FFFFFF0, 0x012FFF30};
constexpr CallPattern kArmMovLrPc{0x0FFFFFFF, 0x01A0E00F};  // then a branch: ARMv4T's indirect call
constexpr uint32_t kArmNever = 0xF0000000;
// Thumb: the second half of BL or BLX after its first, and BLX register.
constexpr CallPattern kThumbBlPrefix{0xF800, 0xF000};
constexpr CallPattern kThumbBlSuffix{0xF800, 0xF800};
constexpr CallPattern kThumbBlxSuffix{0xF800, 0xE800};
constexpr CallPattern kThumbBlxRegister{0xFF87, 0x4780};

bool is(uint32_t word, CallPattern p) { return (word & p.mask) == p.value; }

// The return address of an exception entered from `at`, by the entry's kind
// (as the handlers return: past a SWI or an undefined instruction, to the
// instruction itself otherwise).
uint32_t returnAddress(Exception e, uint32_t at, bool thumb) {
  const bool past = e == Exception::SoftwareInterrupt || e == Exception::Undefined;
  return past ? at + (thumb ? kThumbBytes : kArmBytes) : at;
}

}  // namespace

bool Profile::endsInCall(uint32_t address, uint32_t bytes, bool thumb) {
  const uint32_t end = address + bytes;
  if (thumb) {
    if (bytes < kThumbBytes) return false;
    const uint32_t last = board_.read16(end - kThumbBytes);
    if (is(last, kThumbBlxRegister)) return true;
    return bytes >= 2 * kThumbBytes && (is(last, kThumbBlSuffix) || is(last, kThumbBlxSuffix)) &&
           is(board_.read16(end - 2 * kThumbBytes), kThumbBlPrefix);
  }
  if (bytes < kArmBytes) return false;
  const uint32_t last = board_.read32(end - kArmBytes);
  if (is(last, kArmBlxImmediate)) return true;
  if ((last & kArmNever) == kArmNever) return false;
  if (is(last, kArmBl) || is(last, kArmBlxRegister)) return true;
  return bytes >= 2 * kArmBytes && is(board_.read32(end - 2 * kArmBytes), kArmMovLrPc);
}

Profile::Fn* Profile::functionAt(uint32_t address) {
  const ImageCode code = imageCode(board_, address);
  const DebugInfo* image = code.image;
  const Function* f = image ? image->functionAt(code.address) : nullptr;
  if (!f) {
    // Code outside the sized functions (an assembly function without a size,
    // a vector, a literal pool run into): named by the symbol below it, as a
    // debugger names it, and placed by its line.
    const Symbol* s = image ? image->symbolAt(code.address) : nullptr;
    Fn& fn = unknown_[s ? s->address() : address];
    if (fn.name.empty()) {
      char name[16];
      std::snprintf(name, sizeof name, "0x%08X", address);
      fn.name = s ? demangle(s->name) : name;
      fn.image = image;
      const LineRange* line = image ? image->rangeAt(s ? s->address() : code.address) : nullptr;
      if (line) fn.source = line->source;
    }
    return &fn;
  }
  Fn& fn = functions_[f];
  if (fn.name.empty()) {
    fn.name = f->shownName;
    fn.image = image;
    fn.source = f->source;
  }
  return &fn;
}

Profile::BlockInfo& Profile::info(uint32_t address, uint32_t bytes, bool thumb) {
  const uint64_t key = blockKey(address, bytes, thumb);
  auto it = blocks_.find(key);
  if (it != blocks_.end()) return it->second;
  const BlockInfo b{functionAt(address), endsInCall(address, bytes, thumb),
                    bytes == (thumb ? kThumbBytes : kArmBytes)};
  return blocks_.emplace(key, b).first->second;
}

void Profile::push(Frame frame) {
  if (stack_.size() == kMaxDepth) stack_.erase(stack_.begin());
  stack_.push_back(frame);
}

void Profile::pop(uint64_t executed) {
  const Frame f = stack_.back();
  stack_.pop_back();
  if (!f.caller || !f.callee) return;
  CallCost& c = f.caller->calls[f.callee];
  ++c.calls;
  c.inclusive += executed - f.start;
}

void Profile::blockRuns(uint32_t address, uint32_t bytes, bool thumb, uint64_t executed, bool resumes) {
  if (current_) current_->self += executed - last_;
  last_ = executed;
  if (resumes && current_) {
    // The same block, its call or return still to come. (An observer added
    // between slices sees the rest of that block as its first.)
    previousEnd_ = address + bytes;
    return;
  }
  BlockInfo& b = info(address, bytes, thumb);
  bool returned = false;
  for (size_t k = 0; k < kReturnSearch && k < stack_.size(); ++k) {
    if (stack_[stack_.size() - 1 - k].returnTo != address) continue;
    for (size_t n = 0; n <= k; ++n) pop(executed);
    returned = true;
    naming_ = false;
    break;
  }
  // A return to elsewhere in the caller than past the call (a switch
  // helper returns into its table's case): the callee was left for its
  // caller without a call.
  if (!returned && !stack_.empty() && !previousCalls_ && b.fn != current_ && current_ &&
      stack_.back().callee == current_ && stack_.back().caller == b.fn) {
    pop(executed);
    returned = true;
    naming_ = false;
  }
  if (!returned && previousCalls_ && address != previousEnd_) {
    push(Frame{previousEnd_, current_, b.fn, executed});
    naming_ = b.veneer;
  } else if (!returned && naming_ && !stack_.empty()) {
    stack_.back().callee = b.fn;
    naming_ = b.veneer;
  }
  current_ = b.fn;
  previousEnd_ = address + bytes;
  previousCalls_ = b.endsInCall;
}

void Profile::exceptionEntered(Exception e, uint32_t at, uint64_t executed) {
  previousCalls_ = false;
  if (e == Exception::Reset) {
    // Nothing that ran before returns.
    while (!stack_.empty()) pop(executed);
    naming_ = false;
    return;
  }
  // Taken where a call returns to, before the block there ran: the call
  // has returned.
  if (!stack_.empty() && stack_.back().returnTo == at) pop(executed);
  const bool thumb = board_.reg(Reg::SPSR) & psr::kThumb;
  push(Frame{returnAddress(e, at, thumb), current_, nullptr, executed});
  naming_ = true;
}

std::string Profile::callgrind(uint64_t executed) const {
  // Calls still open, as if they returned now; the block running, up to now.
  std::map<const Fn*, std::map<const Fn*, CallCost>> open;
  for (const Frame& f : stack_) {
    if (!f.caller || !f.callee) continue;
    CallCost& c = open[f.caller][f.callee];
    ++c.calls;
    c.inclusive += executed - f.start;
  }
  std::vector<const Fn*> all;
  for (const auto& [key, fn] : functions_) all.push_back(&fn);
  for (const auto& [key, fn] : unknown_) all.push_back(&fn);
  uint64_t total = 0;
  auto selfOf = [&](const Fn* fn) { return fn->self + (fn == current_ ? executed - last_ : 0); };
  for (const Fn* fn : all) total += selfOf(fn);

  auto object = [](const Fn* fn) { return fn->image ? fn->image->path() : std::string("???"); };
  auto file = [](const Fn* fn) {
    return fn->image && fn->source.line ? fn->image->files()[fn->source.file] : std::string("???");
  };
  std::ostringstream out;
  out << "# callgrind format\nversion: 1\ncreator: dorbo-sim\npositions: line\nevents: Instructions\n"
      << "summary: " << total << "\n\n";
  for (const Fn* fn : all) {
    const auto more = open.find(fn);
    if (selfOf(fn) == 0 && fn->calls.empty() && more == open.end()) continue;
    out << "ob=" << object(fn) << "\nfl=" << file(fn) << "\nfn=" << fn->name << '\n'
        << fn->source.line << ' ' << selfOf(fn) << '\n';
    std::map<const Fn*, CallCost> calls = fn->calls;
    if (more != open.end()) {
      for (const auto& [callee, c] : more->second) {
        calls[callee].calls += c.calls;
        calls[callee].inclusive += c.inclusive;
      }
    }
    for (const auto& [callee, c] : calls) {
      out << "cob=" << object(callee) << "\ncfi=" << file(callee) << "\ncfn=" << callee->name
          << "\ncalls=" << c.calls << ' ' << callee->source.line << '\n'
          << fn->source.line << ' ' << c.inclusive << '\n';
    }
    out << '\n';
  }
  return out.str();
}

bool Profile::write(const std::string& path, std::string* error) const {
  std::string why;
  if (writeFileWhole(path, callgrind(board_.instructionsExecuted()), &why)) return true;
  *error = "cannot write " + path + ": " + why;
  return false;
}

}  // namespace dorbo::sim::observe
