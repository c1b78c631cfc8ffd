/*
 * Turns an ELF file into address-sorted tables and answers lookups in them by binary search. The
 * reader takes the loaded segments first, because holds() filters what follows: inlined call
 * sites, line rows, functions and finally the conditional instructions. The later steps look
 * things up in the earlier tables, so their order matters. debugInfoOf() keeps one result per path
 * for the life of the process, and imageCode() uses it to find which of a board's ELF files holds
 * an address.
 */
#include "observe/DebugInfo.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "board/Board.h"
#include "chip/SystemControl.h"
#include "core/Fd.h"
#include "core/Notices.h"

namespace dorbo::sim::observe {

namespace {

// One row of a line table as libdw gives it.
struct Row {
  uint32_t address;
  SourceLine source;
  bool statement;
  bool endsSequence;
};

class Files {
 public:
  uint32_t index(const std::string& name) {
    // The size before the insertion is the position the new name will take: the third distinct
    // name gets 2. A name already known keeps its first number.
    const auto [it, added] = byName_.try_emplace(name, static_cast<uint32_t>(names_.size()));
    if (added) names_.emplace_back(name);
    return it->second;
  }
  // Empties names_ while byName_ keeps its numbers, so index() must not be called after this.
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::map<std::string, uint32_t> byName_;
  std::vector<std::string> names_;
};

// A unit's file name made absolute against its compilation directory (the
// toolchain's libraries name their sources relative to where they were built).
std::string resolved(const char* name, const char* compDir) {
  std::filesystem::path p(name);
  if (p.is_relative() && compDir) p = std::filesystem::path(compDir) / p;
  // Normalised as text alone, so it works for sources that are not on this machine.
  // "/b/lib/../src/a.c" becomes "/b/src/a.c", and two spellings of one file share an index.
  return p.lexically_normal().string();
}

// The string belongs to the Dwarf handle and is valid until dwarf_end. On nullptr, resolved()
// leaves a relative name relative.
const char* compDirOf(Dwarf_Die* unit) {
  Dwarf_Attribute attribute;
  return dwarf_attr(unit, DW_AT_comp_dir, &attribute) ? dwarf_formstring(&attribute) : nullptr;
}

// Deeper than any compiler nests scopes; a file that nests more is not followed.
constexpr int kMaxScopeDepth = 256;

struct Unit {
  Dwarf_Files* files;
  const char* compDir;
};

// Records nothing when the call has no file or line, or when its line is 0, which DWARF uses for
// "no source line".
void addCallSite(Dwarf_Die* inlined, const Unit& unit, Files& files, std::vector<CallSite>& out) {
  Dwarf_Attribute attribute;
  Dwarf_Word file = 0, line = 0;
  if (!dwarf_attr(inlined, DW_AT_call_file, &attribute) || dwarf_formudata(&attribute, &file) != 0) return;
  if (!dwarf_attr(inlined, DW_AT_call_line, &attribute) || dwarf_formudata(&attribute, &line) != 0) return;
  const char* name = unit.files ? dwarf_filesrc(unit.files, file, nullptr, nullptr) : nullptr;
  if (!name || line == 0) return;
  const SourceLine site{files.index(resolved(name, unit.compDir)), static_cast<uint32_t>(line)};
  Dwarf_Addr base = 0, begin = 0, end = 0;
  // Inlined code can lie in several pieces, and each non-empty one becomes its own CallSite.
  // dwarf_ranges returns the offset to pass in next, 0 after the last piece and -1 on an error;
  // both end the loop.
  for (ptrdiff_t at = 0; (at = dwarf_ranges(inlined, at, &base, &begin, &end)) > 0;) {
    if (begin < end) out.push_back(CallSite{static_cast<uint32_t>(begin), static_cast<uint32_t>(end), site});
  }
}

// The inlined calls among the scopes below `die`.
void gatherCallSites(Dwarf_Die* die, const Unit& unit, Files& files, std::vector<CallSite>& out, int depth) {
  Dwarf_Die child;
  if (depth > kMaxScopeDepth || dwarf_child(die, &child) != 0) return;
  do {
    if (dwarf_tag(&child) == DW_TAG_inlined_subroutine) addCallSite(&child, unit, files, out);
    // Descends through scopes of other kinds too, since inlined calls sit inside functions and
    // lexical blocks. A call inlined within an inlined call gets its own entry, so the entries
    // overlap.
    if (dwarf_haschildren(&child)) gatherCallSites(&child, unit, files, out, depth + 1);
  } while (dwarf_siblingof(&child, &child) == 0);
}

// The rows of every unit's line table, each sequence in address order, and
// the call sites of inlined code.
bool readRows(const std::string& path, Files& files, std::vector<Row>& rows, std::vector<CallSite>& callSites,
              std::string* error) {
  // libdw reads through this descriptor, so it has to stay open until dwarf_end below.
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    *error = "cannot open " + path;
    return false;
  }
  Dwarf* dwarf = dwarf_begin(fd.get(), DWARF_C_READ);
  if (!dwarf) {
    *error = path + ": no debug information (" + dwarf_errmsg(-1) + ")";
    return false;
  }
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  // Gives 0 for a unit, 1 after the last and -1 on an error. Either of the latter ends the loop,
  // and the rows gathered so far are kept.
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    // The unit's DIE comes right after its header. A unit without a readable line table is passed
    // over whole, its inlined calls included.
    if (dwarf_offdie(dwarf, offset + headerSize, &unit) && dwarf_getsrclines(&unit, &lines, &count) == 0) {
      const char* compDir = compDirOf(&unit);
      Dwarf_Files* sources = nullptr;
      size_t sourceCount = 0;
      if (dwarf_getsrcfiles(&unit, &sources, &sourceCount) != 0) sources = nullptr;
      gatherCallSites(&unit, Unit{sources, compDir}, files, callSites, 0);
      for (size_t i = 0; i < count; ++i) {
        Dwarf_Line* line = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int number = 0;
        bool statement = false, end = false;
        const char* file = line ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
        if (!file || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0) continue;
        dwarf_linebeginstatement(line, &statement);
        dwarf_lineendsequence(line, &end);
        // The row that ends a sequence is kept as well: its address is one past the last
        // instruction and gives the row before it its end.
        rows.push_back(Row{static_cast<uint32_t>(address),
                           SourceLine{files.index(resolved(file, compDir)), static_cast<uint32_t>(number)},
                           statement, end});
      }
    }
    offset = next;
  }
  dwarf_end(dwarf);
  return true;
}

}  // namespace

std::unique_ptr<DebugInfo> DebugInfo::read(const std::string& path, std::string* error) {
  const auto image = readImage(path, 0, error);
  if (!image) return nullptr;
  auto info = std::unique_ptr<DebugInfo>(new DebugInfo);
  info->path_ = path;
  for (const Segment& s : image->segments)
    info->segments_.emplace_back(s.address, s.address + static_cast<uint32_t>(s.bytes.size()));
  // holds() searches segments_ by address, so they must be complete and sorted before the
  // filtering below.
  std::sort(info->segments_.begin(), info->segments_.end());

  Files files;
  std::vector<Row> rows;
  std::vector<CallSite> callSites;
  if (!readRows(path, files, rows, callSites, error)) return nullptr;
  info->files_ = files.take();
  // present_ runs parallel to files_. With the error code, a path that cannot be examined counts
  // as absent instead of throwing.
  for (const std::string& f : info->files_) {
    std::error_code ec;
    info->present_.push_back(std::filesystem::is_regular_file(f, ec));
  }
  for (const CallSite& c : callSites) {
    // Inlined into code the linker dropped, or past what is loaded: not kept.
    if (!info->holds(c.begin) || !info->holds(c.end - 1)) continue;
    info->callSites_.push_back(c);
    // Bounds how far callSitesAt() has to walk back.
    info->longestCallSite_ = std::max(info->longestCallSite_, c.end - c.begin);
  }
  std::sort(info->callSites_.begin(), info->callSites_.end(),
            [](const CallSite& a, const CallSite& b) { return a.begin < b.begin; });
  // A row holds the addresses up to the next row of its sequence; rows of
  // code the linker dropped point outside the loaded segments.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const Row &row = rows[i], &next = rows[i + 1];
    if (row.endsSequence || next.address <= row.address || !info->holds(row.address)) continue;
    info->ranges_.push_back(LineRange{row.address, next.address, row.source, row.statement});
  }
  std::sort(info->ranges_.begin(), info->ranges_.end(),
            [](const LineRange& a, const LineRange& b) { return a.begin < b.begin; });
  // Overlaps (the same code described twice) keep the first row.
  std::vector<LineRange> kept;
  for (const LineRange& r : info->ranges_) {
    // Drops the later row whole, even where it reaches further. Without overlaps, rangeAt() has
    // only one candidate to check.
    if (!kept.empty() && r.begin < kept.back().end) continue;
    kept.push_back(r);
  }
  info->ranges_ = std::move(kept);

  for (const Symbol& s : image->symbols.sized()) {
    if (!s.function || !info->holds(s.address())) continue;
    // Needs the final ranges_. Nothing here sorts functions_, so functionAt() relies on sized()
    // giving the symbols by address.
    const LineRange* r = info->rangeAt(s.address());
    info->functions_.push_back(Function{s.name, demangle(s.name), s.address(), s.size,
                                        r ? r->source : SourceLine{}, s.function && (s.value & 1u)});
  }
  info->symbols_ = image->symbols;
  // Last, because it uses ranges_, present_, functions_ and symbols_.
  info->findConditionals(*image);
  return info;
}

namespace {

constexpr uint32_t kThumbBytes = 2;
constexpr uint32_t kArmBytes = 4;
constexpr uint32_t kAlways = 0xE;  // the condition field of an unconditional instruction
constexpr uint32_t kArmConditionShift = 28;
constexpr uint32_t kThumbBranchMask = 0xF000, kThumbConditionalBranch = 0xD000;
constexpr uint32_t kThumbConditionShift = 8, kConditionMask = 0xF;

// The bytes at [address, address + n) of the image, false where it holds none.
bool bytesAt(const Image& image, uint32_t address, uint32_t n, uint8_t* out) {
  for (const Segment& s : image.segments) {
    // The subtraction is unsigned: an address below the segment wraps to a huge offset and fails
    // the first test. Once that passes, the second cannot wrap.
    if (address - s.address < s.bytes.size() && s.bytes.size() - (address - s.address) >= n) {
      std::memcpy(out, s.bytes.data() + (address - s.address), n);
      return true;
    }
  }
  return false;
}

// The condition of the instruction at `address`, kAlways when it has none.
uint32_t conditionAt(const Image& image, uint32_t address, bool thumb) {
  if (thumb) {
    uint16_t half = 0;
    if (!bytesAt(image, address, kThumbBytes, reinterpret_cast<uint8_t*>(&half))) return kAlways;
    if ((half & kThumbBranchMask) != kThumbConditionalBranch) return kAlways;
    // 0xD1FE passes the mask as 0xD000 and yields condition 1 (NE).
    return (half >> kThumbConditionShift) & kConditionMask;  // 0xE, 0xF: undefined, SWI
  }
  uint32_t word = 0;
  if (!bytesAt(image, address, kArmBytes, reinterpret_cast<uint8_t*>(&word))) return kAlways;
  return word >> kArmConditionShift;  // 0xF (never, on this core) taken as no condition
}

}  // namespace

// Keeps a stretch only when its instructions are conditional throughout. Stretches are visited by
// rising address, so conditionals_ comes out sorted as isConditional() needs.
void DebugInfo::findConditionals(const Image& image) {
  for (size_t first = 0, next = 0; first < ranges_.size(); first = next) {
    // A stretch: rows of one line, each beginning where the one before ends.
    for (next = first + 1; next < ranges_.size() && ranges_[next].begin == ranges_[next - 1].end &&
                           ranges_[next].source == ranges_[first].source;
         ++next) {
    }
    // Lines of sources that are not here are not reported: not worth a probe.
    if (!present_[ranges_[first].source.file]) continue;
    const uint32_t begin = ranges_[first].begin, end = ranges_[next - 1].end;
    bool thumb = false;
    // The state at the start decides how the whole stretch is decoded. Assembly labels may have no
    // covering function, hence the symbol; with neither, ARM is assumed.
    if (const Function* f = functionAt(begin)) {
      thumb = f->thumb;
    } else if (const Symbol* s = symbolAt(begin)) {
      thumb = s->function && (s->value & 1u);
    }
    const uint32_t step = thumb ? kThumbBytes : kArmBytes;
    std::vector<ConditionalInstruction> stretch;
    for (uint32_t at = begin; at < end && end - at >= step; at += step) {
      const uint32_t condition = conditionAt(image, at, thumb);
      // Takes in 0xE and 0xF. One unconditional instruction is enough to show that the line ran,
      // so the whole stretch is discarded.
      if (condition >= kAlways) {
        stretch.clear();
        break;
      }
      stretch.push_back(ConditionalInstruction{at, static_cast<uint8_t>(condition)});
    }
    conditionals_.insert(conditionals_.end(), stretch.begin(), stretch.end());
  }
}

bool DebugInfo::isConditional(uint32_t address) const {
  // Only addresses are compared; the 0 is a filler.
  return std::binary_search(conditionals_.begin(), conditionals_.end(), ConditionalInstruction{address, 0},
                            [](const auto& a, const auto& b) { return a.address < b.address; });
}

std::vector<SourceLine> DebugInfo::callSitesAt(uint32_t address) const {
  std::vector<const CallSite*> found;
  auto it = std::upper_bound(callSites_.begin(), callSites_.end(), address,
                             [](uint32_t a, const CallSite& c) { return a < c.begin; });
  while (it != callSites_.begin()) {
    --it;
    // Sites further back begin even earlier and none is longer than longestCallSite_, so none can
    // reach the address. With a longest of 0x20 and address 0x150, the walk stops at the first
    // begin at or below 0x130.
    if (address - it->begin >= longestCallSite_) break;
    if (address < it->end) found.push_back(&*it);
  }
  // An inlined call lies within the one around it, so the shorter range is the inner one.
  std::sort(found.begin(), found.end(),
            [](const CallSite* a, const CallSite* b) { return a->end - a->begin < b->end - b->begin; });
  std::vector<SourceLine> sites;
  for (const CallSite* c : found) sites.push_back(c->site);
  return sites;
}

const LineRange* DebugInfo::rangeAt(uint32_t address) const {
  const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                   [](uint32_t a, const LineRange& r) { return a < r.begin; });
  if (it == ranges_.begin()) return nullptr;
  // The last row beginning at or before the address. With [0x100, 0x104) and [0x108, 0x10C), 0x106
  // picks the first and fails its end check.
  const LineRange& r = *(it - 1);
  return address < r.end ? &r : nullptr;
}

const Function* DebugInfo::functionAt(uint32_t address) const {
  const auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                                   [](uint32_t a, const Function& f) { return a < f.address; });
  if (it == functions_.begin()) return nullptr;
  const Function& f = *(it - 1);
  // The search guarantees f.address <= address, so this cannot wrap, and no end address is
  // computed that could overflow.
  return address - f.address < f.size ? &f : nullptr;
}

bool DebugInfo::holds(uint32_t address) const {
  // UINT32_MAX sorts the key behind a segment that begins exactly at the address, so that segment
  // is still the candidate.
  const auto it = std::upper_bound(segments_.begin(), segments_.end(), std::make_pair(address, UINT32_MAX));
  return it != segments_.begin() && address < (it - 1)->second;
}

const DebugInfo* debugInfoOf(const std::string& path, const Notices& notices) {
  static std::mutex mutex;
  // Never destroyed: observers may write their results while the process ends.
  static auto& cache = *new std::map<std::string, std::unique_ptr<DebugInfo>>;
  // Held through the read, so a second thread asking for the same file waits for the result
  // instead of reading it again.
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = cache.find(path);
  if (found != cache.end()) return found->second.get();
  std::string error;
  auto info = DebugInfo::read(path, &error);
  if (!info) notices.say("dorbo-sim: " + error);
  // A failure is stored as nullptr too, which keeps the file from being tried and reported again.
  // Entries are never removed, so the returned pointer stays valid.
  return cache.emplace(path, std::move(info)).first->second.get();
}

ImageCode imageCode(Board& board, uint32_t address) {
  if (address < SystemControl::kVectorAliasSize) {
    // With a base of 0x40000000, address 0x18 becomes 0x40000018. The moved address is also what
    // is returned when no image holds it.
    if (const auto base = board.systemControl().vectorAliasBase()) address += *base;
  }
  const std::vector<std::string>& files = board.elfFiles();
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const DebugInfo* info = debugInfoOf(*it, board.notices());
    if (info && info->holds(address)) return ImageCode{info, address};
  }
  return ImageCode{nullptr, address};
}

}  // namespace dorbo::sim::observe
