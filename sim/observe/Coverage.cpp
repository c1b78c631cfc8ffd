#include "observe/Coverage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "board/Board.h"

namespace dorbo::sim::observe {

void Coverage::blockRuns(uint32_t address, uint32_t bytes, bool thumb, uint64_t, bool resumes) {
  if (resumes) return;  // counted with the block it goes on with
  const uint64_t key = blockKey(address, bytes, thumb);
  auto it = blocks_.find(key);
  if (it == blocks_.end()) it = blocks_.emplace(key, resolve(address, bytes, thumb)).first;
  ++it->second.count;
}

Coverage::Block Coverage::resolve(uint32_t address, uint32_t bytes, bool thumb) const {
  Block block;
  const ImageCode code = imageCode(*board_, address);
  block.address = code.address;
  block.image = code.image;
  if (!block.image) return block;
  const uint32_t step = thumb ? kThumbBytes : kArmBytes;
  for (uint32_t at = code.address; at - code.address < bytes; at += step) {
    const LineRange* r = block.image->rangeAt(at);
    if (!r) continue;
    const bool entered = r->statement && r->begin == at;
    const auto same = std::find_if(block.lines.begin(), block.lines.end(),
                                   [&](const Line& l) { return l.source == r->source; });
    if (same == block.lines.end()) {
      block.lines.push_back(Line{r->source, entered});
    } else {
      same->entered = same->entered || entered;
    }
  }
  return block;
}

Tracefile Coverage::tracefile() const {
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
      if (l.entered) h.entered += block.count;
      h.most = std::max(h.most, block.count);
    }
    starts[block.image][block.address] += block.count;
  }
  Tracefile out;
  for (const auto& [image, hits] : lines) {
    // Every line with code, once; an image's counts add to another's (a
    // header's inline code in the firmware and in an application).
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> counts;
    for (const LineRange& r : image->ranges()) {
      const auto h = hits.find({r.source.file, r.source.line});
      counts[{r.source.file, r.source.line}] =
          h == hits.end() ? 0 : std::max(h->second.entered, h->second.most);
    }
    for (const auto& [where, count] : counts)
      out.files()[image->files()[where.first]].lines[where.second] += count;
    const auto& entries = starts[image];
    for (const Function& f : image->functions()) {
      if (f.source.line == 0) continue;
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

void writeWatched() {
  Tracefile all;
  for (const auto& c : watched()) all.add(c->tracefile());
  std::string error;
  if (!all.mergeInto(std::getenv(kCoverageVariable), &error))
    std::fprintf(stderr, "coverage: %s\n", error.c_str());
}

}  // namespace

void coverFromEnvironment(Board& board) {
  const char* file = std::getenv(kCoverageVariable);
  if (!file || !*file) return;
  if (watched().empty()) std::atexit(writeWatched);
  watched().push_back(std::make_unique<Coverage>(board));
  board.cpu().addObserver(watched().back().get());
}

}  // namespace dorbo::sim::observe
