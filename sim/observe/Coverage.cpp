#include "observe/Coverage.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>

#include "board/Board.h"
#include "core/Notices.h"

namespace dorbo::sim::observe {

namespace {
// Conditional instructions this close together share a probe.
constexpr uint32_t kProbeGap = 64;
}  // namespace

void Coverage::blockRuns(uint32_t address, uint32_t bytes, bool thumb, uint64_t, bool resumes) {
  if (resumes && current_) return;  // counted with the block it goes on with
  const uint64_t key = blockKey(address, bytes, thumb);
  auto it = blocks_.find(key);
  if (it == blocks_.end()) {
    // Before any code of an image runs its probes are set (the first block
    // of all is the vector table's, which has no condition).
    if (board_->elfFiles().size() != probedFiles_) probeNewImages();
    it = blocks_.emplace(key, resolve(address, bytes, thumb)).first;
  }
  ++it->second.count;
  ++run_;
  current_ = &it->second;
}

void Coverage::probeNewImages() {
  const std::vector<std::string>& files = board_->elfFiles();
  for (; probedFiles_ < files.size(); ++probedFiles_) {
    const DebugInfo* image = debugInfoOf(files[probedFiles_], board_->notices());
    if (!image) continue;
    // Close instructions share one probe: each probe costs every instruction.
    const std::vector<ConditionalInstruction>& all = image->conditionals();
    for (size_t first = 0, next = 0; first < all.size(); first = next) {
      for (next = first + 1; next < all.size() && all[next].address - all[next - 1].address <= kProbeGap;
           ++next) {
      }
      const std::span<const ConditionalInstruction> group(all.data() + first, next - first);
      probes_.push_back(
          board_->addProbeRange(group.front().address, group.back().address, [this, group](uint32_t at) {
            const auto c =
                std::lower_bound(group.begin(), group.end(), at,
                                 [](const ConditionalInstruction& x, uint32_t a) { return x.address < a; });
            if (c != group.end() && c->address == at) passes(at, c->condition);
          }));
    }
  }
}

void Coverage::detach() {
  for (const Board::ProbeId id : probes_) board_->removeProbe(id);
  probes_.clear();
  current_ = nullptr;
}

void Coverage::passes(uint32_t address, uint8_t condition) {
  if (!current_ || !conditionPasses(condition, board_->reg(Reg::CPSR))) return;
  for (Line& l : current_->lines) {
    if (!l.conditional || l.lastRun == run_) continue;
    if (std::find(l.instructions.begin(), l.instructions.end(), address) == l.instructions.end()) continue;
    ++l.passes;
    l.lastRun = run_;
  }
}

bool conditionPasses(uint8_t condition, uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  const bool base[] = {z, c, n, v, c && !z, n == v, n == v && !z, true};  // EQ CS MI VS HI GE GT AL
  const bool holds = base[condition >> 1 & 7];
  return condition & 1 ? !holds : holds;  // the odd ones: NE CC PL VC LS LT LE NV
}

Coverage::Block Coverage::resolve(uint32_t address, uint32_t bytes, bool thumb) const {
  Block block;
  const ImageCode code = imageCode(*board_, address);
  block.address = code.address;
  block.image = code.image;
  if (!block.image) return block;
  const uint32_t step = thumb ? kThumbBytes : kArmBytes;
  const auto credit = [&](SourceLine source, uint32_t at, bool entered) {
    auto same = std::find_if(block.lines.begin(), block.lines.end(),
                             [&](const Line& l) { return l.source == source; });
    if (same == block.lines.end()) same = block.lines.insert(same, Line{source, false, true, {}});
    same->entered = same->entered || entered;
    same->conditional = same->conditional && block.image->isConditional(at);
    same->instructions.push_back(at - code.address + address);  // where it runs
  };
  for (uint32_t at = code.address; at - code.address < bytes; at += step) {
    const LineRange* r = block.image->rangeAt(at);
    if (!r) continue;
    credit(r->source, at, r->statement && r->begin == at);
    for (const SourceLine& site : block.image->callSitesAt(at)) credit(site, at, false);
  }
  for (Line& l : block.lines) {
    if (!l.conditional) l.instructions.clear();
  }
  return block;
}

Tracefile Coverage::tracefile(std::set<std::string>* missing) const {
  struct Hits {
    uint64_t entered = 0, most = 0;
  };
  std::map<const DebugInfo*, std::map<std::pair<uint32_t, uint32_t>, Hits>> lines;  // (file, line)
  std::map<const DebugInfo*, std::map<uint32_t, uint64_t>> starts;                  // block address -> runs
  for (const auto& [key, block] : blocks_) {
    if (!block.image) continue;
    auto& hits = lines[block.image];
    for (const Line& l : block.lines) {
      Hits& h = hits[{l.source.file, l.source.line}];
      const uint64_t count = l.conditional ? l.passes : block.count;
      if (l.entered) h.entered += count;
      h.most = std::max(h.most, count);
    }
    starts[block.image][block.address] += block.count;
  }
  Tracefile out;
  for (const auto& [image, hits] : lines) {
    // Every line with code, once; an image's counts add to another's (a
    // header's inline code in the firmware and in an application).
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> counts;
    const auto count = [&](SourceLine s) {
      const auto h = hits.find({s.file, s.line});
      counts[{s.file, s.line}] = h == hits.end() ? 0 : std::max(h->second.entered, h->second.most);
    };
    for (const LineRange& r : image->ranges()) {
      count(r.source);
      for (const SourceLine& site : image->callSitesAt(r.begin)) count(site);
    }
    for (const auto& [where, n] : counts) {
      if (!image->present(where.first)) {
        if (missing) missing->insert(image->files()[where.first]);
        continue;
      }
      out.files()[image->files()[where.first]].lines[where.second] += n;
    }
    const auto& entries = starts[image];
    for (const Function& f : image->functions()) {
      if (f.source.line == 0 || !image->present(f.source.file)) continue;
      const auto e = entries.find(f.address);
      FileCounts::FunctionCount& fc = out.files()[image->files()[f.source.file]].functions[f.name];
      fc.line = f.source.line;
      fc.count += e == entries.end() ? 0 : e->second;
    }
  }
  return out;
}

namespace {

constexpr const char* kCoverageVariable = "DORBO_COVERAGE";

// Never destroyed: written when the process ends, after the boards are gone
// (their CPUs no longer call the observers).
std::vector<std::unique_ptr<Coverage>>& watched() {
  static auto& list = *new std::vector<std::unique_ptr<Coverage>>;
  return list;
}

// The boards are gone by now, and their notices with them: what is said here
// goes where lines go that nobody has given a place.
void writeWatched() {
  const Notices atExit;
  Tracefile all;
  std::set<std::string> missing;
  for (const auto& c : watched()) all.add(c->tracefile(&missing));
  sayMissing(missing, atExit);
  std::string error;
  if (!all.mergeInto(std::getenv(kCoverageVariable), &error)) atExit.say("coverage: " + error);
}

}  // namespace

void sayMissing(const std::set<std::string>& missing, const Notices& notices) {
  if (missing.empty()) return;
  notices.say("coverage: " + std::to_string(missing.size()) +
              (missing.size() == 1 ? " source file is" : " source files are") +
              " not on this machine, left out of the tracefile");
}

void coverFromEnvironment(Board& board) {
  const char* file = std::getenv(kCoverageVariable);
  if (!file || !*file) return;
  if (watched().empty()) std::atexit(writeWatched);
  watched().push_back(std::make_unique<Coverage>(board));
  board.addObserver(watched().back().get());
}

}  // namespace dorbo::sim::observe
