#include "observe/DebugInfo.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "board/Board.h"
#include "chip/SystemControl.h"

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
  uint32_t index(const char* name) {
    const auto [it, added] = byName_.try_emplace(name, static_cast<uint32_t>(names_.size()));
    if (added) names_.emplace_back(name);
    return it->second;
  }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::map<std::string, uint32_t> byName_;
  std::vector<std::string> names_;
};

// The rows of every unit's line table, each sequence in address order.
bool readRows(const std::string& path, Files& files, std::vector<Row>& rows, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path;
    return false;
  }
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (!dwarf) {
    close(fd);
    *error = path + ": no debug information (" + dwarf_errmsg(-1) + ")";
    return false;
  }
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_offdie(dwarf, offset + headerSize, &unit) && dwarf_getsrclines(&unit, &lines, &count) == 0) {
      for (size_t i = 0; i < count; ++i) {
        Dwarf_Line* line = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int number = 0;
        bool statement = false, end = false;
        const char* file = line ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
        if (!file || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0) continue;
        dwarf_linebeginstatement(line, &statement);
        dwarf_lineendsequence(line, &end);
        rows.push_back(Row{static_cast<uint32_t>(address),
                           SourceLine{files.index(file), static_cast<uint32_t>(number)}, statement, end});
      }
    }
    offset = next;
  }
  dwarf_end(dwarf);
  close(fd);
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
  std::sort(info->segments_.begin(), info->segments_.end());

  Files files;
  std::vector<Row> rows;
  if (!readRows(path, files, rows, error)) return nullptr;
  info->files_ = files.take();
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
    if (!kept.empty() && r.begin < kept.back().end) continue;
    kept.push_back(r);
  }
  info->ranges_ = std::move(kept);

  for (const Symbol& s : image->symbols.sized()) {
    if (!s.function || !info->holds(s.address())) continue;
    const LineRange* r = info->rangeAt(s.address());
    info->functions_.push_back(
        Function{s.name, demangle(s.name), s.address(), s.size, r ? r->source : SourceLine{}});
  }
  info->symbols_ = image->symbols;
  return info;
}

const LineRange* DebugInfo::rangeAt(uint32_t address) const {
  const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                   [](uint32_t a, const LineRange& r) { return a < r.begin; });
  if (it == ranges_.begin()) return nullptr;
  const LineRange& r = *(it - 1);
  return address < r.end ? &r : nullptr;
}

const Function* DebugInfo::functionAt(uint32_t address) const {
  const auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                                   [](uint32_t a, const Function& f) { return a < f.address; });
  if (it == functions_.begin()) return nullptr;
  const Function& f = *(it - 1);
  return address - f.address < f.size ? &f : nullptr;
}

bool DebugInfo::holds(uint32_t address) const {
  const auto it = std::upper_bound(segments_.begin(), segments_.end(), std::make_pair(address, UINT32_MAX));
  return it != segments_.begin() && address < (it - 1)->second;
}

const DebugInfo* debugInfoOf(const std::string& path) {
  static std::mutex mutex;
  // Never destroyed: observers may write their results while the process ends.
  static auto& cache = *new std::map<std::string, std::unique_ptr<DebugInfo>>;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = cache.find(path);
  if (found != cache.end()) return found->second.get();
  std::string error;
  auto info = DebugInfo::read(path, &error);
  if (!info) std::fprintf(stderr, "dorbo-sim: %s\n", error.c_str());
  return cache.emplace(path, std::move(info)).first->second.get();
}

ImageCode imageCode(Board& board, uint32_t address) {
  if (address < SystemControl::kVectorAliasSize) {
    if (const auto base = board.systemControl().vectorAliasBase()) address += *base;
  }
  const std::vector<std::string>& files = board.elfFiles();
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const DebugInfo* info = debugInfoOf(*it);
    if (info && info->holds(address)) return ImageCode{info, address};
  }
  return ImageCode{nullptr, address};
}

}  // namespace dorbo::sim::observe
