/*
 * Parses, sums and writes hit counts as text, and merges one run's counts into a file that other
 * processes may be updating. A merge goes from mergeInto(), which takes the lock, to
 * mergeLocked(), which reads the old counts through the locked descriptor, adds the new ones and
 * replaces the file. canAddTo() uses the same reader before the run, so both refuse the same
 * contents. Parsing is strict because the file is rewritten from the parsed counts alone: a record
 * passed over would be lost.
 */
#include "observe/Tracefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>

#include "core/Files.h"
#include "core/Version.h"

namespace dorbo::sim::observe {

namespace {

// The whole of `s` must be digits that fit T: "12" passes, while "", "12x" and a value too large
// for T fail.
template <typename T>
bool number(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "a,b".
bool pair(std::string_view s, std::string_view& first, std::string_view& second) {
  // Splits at the first comma only, so a function name with commas of its own stays whole:
  // "12,f(int, int)" gives "12" and "f(int, int)".
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  first = s.substr(0, comma);
  second = s.substr(comma + 1);
  return true;
}

// A branch's count added to a sum ("" when there was none): "-" (never
// reached) adds nothing.
void addTaken(std::string& sum, std::string_view taken) {
  // "-" and "3" make "3", "3" and "-" stay "3", and "3" and "4" make "7". "-" followed by "0"
  // becomes "0": the block was reached, the branch not taken.
  uint64_t a = 0, b = 0;
  if (sum.empty() || sum == "-") {
    sum = taken;
  } else if (taken != "-" && number(sum, a) && number(taken, b)) {
    sum = std::to_string(a + b);
  }
}

// Totals, written afresh from the counts.
const std::set<std::string_view> kRecomputed = {"FNF:", "FNH:", "LF:", "LH:", "BRF:", "BRH:"};

std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Entries missing here start from zero, so a line with count 0 is still carried over and remains
// listed as code that never ran. Where both sides know a function, the line number from `other`
// wins; mergeLocked() therefore ends up with this run's line, not the file's.
void Tracefile::add(const Tracefile& other) {
  for (const auto& [name, theirs] : other.files_) {
    FileCounts& mine = files_[name];
    for (const auto& [line, count] : theirs.lines) mine.lines[line] += count;
    for (const auto& [fn, count] : theirs.functions) {
      FileCounts::FunctionCount& f = mine.functions[fn];
      f.line = count.line;
      f.count += count.count;
    }
    for (const auto& [branch, taken] : theirs.branches) addTaken(mine.branches[branch], taken);
  }
}

std::string Tracefile::text() const {
  std::ostringstream out;
  // lcov and genhtml pass over a line they do not know.
  out << "# dorbo-sim " << versionText() << '\n';
  for (const auto& [name, file] : files_) {
    out << "TN:\nSF:" << name << '\n';
    unsigned hitFunctions = 0, hitLines = 0;
    for (const auto& [fn, f] : file.functions) out << "FN:" << f.line << ',' << fn << '\n';
    for (const auto& [fn, f] : file.functions) {
      out << "FNDA:" << f.count << ',' << fn << '\n';
      // The comparison adds 1 for a function that was called and 0 otherwise; lines and branches
      // are tallied the same way.
      hitFunctions += f.count != 0;
    }
    out << "FNF:" << file.functions.size() << "\nFNH:" << hitFunctions << '\n';
    for (const auto& [line, count] : file.lines) {
      out << "DA:" << line << ',' << count << '\n';
      hitLines += count != 0;
    }
    out << "LF:" << file.lines.size() << "\nLH:" << hitLines << '\n';
    if (!file.branches.empty()) {
      unsigned hitBranches = 0;
      for (const auto& [b, taken] : file.branches) {
        out << "BRDA:" << b.line << ',' << b.block << ',' << b.branch << ',' << taken << '\n';
        // Both "-" (never reached) and "0" (reached, not taken) count as not hit.
        hitBranches += taken != "-" && taken != "0";
      }
      out << "BRF:" << file.branches.size() << "\nBRH:" << hitBranches << '\n';
    }
    out << "end_of_record\n";
  }
  return out.str();
}

// Adds to what `out` holds already, so several records for one source file, or one line listed
// twice, are summed. On failure `out` keeps what was read before the bad line.
bool Tracefile::parse(const std::string& text, Tracefile& out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  FileCounts* file = nullptr;
  unsigned lineNumber = 0;
  auto bad = [&](const char* why) {
    *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::string_view l = line;
    std::string_view a, b;
    if (l.starts_with("SF:")) {
      // The pointer stays good while later records add files, since a std::map does not move its
      // elements.
      file = &out.files_[std::string(l.substr(3))];
    } else if (l == "end_of_record") {
      file = nullptr;
    } else if (l.starts_with("BRDA:")) {
      if (!file) return bad("a count outside a source file's record");
      // line,block,branch,taken
      std::string_view rest = l.substr(5), block, branch, taken;
      uint32_t at = 0;
      uint64_t count = 0;
      if (!pair(rest, a, rest) || !pair(rest, block, rest) || !pair(rest, branch, taken) || !number(a, at) ||
          (taken != "-" && !number(taken, count)))
        return bad("BRDA:line,block,branch,taken expected");
      addTaken(file->branches[{at, std::string(block), std::string(branch)}], taken);
    } else if (l.starts_with("DA:") || l.starts_with("FN:") || l.starts_with("FNDA:")) {
      if (!file) return bad("a count outside a source file's record");
      const bool da = l.starts_with("DA:"), fn = l.starts_with("FN:");
      // The prefix to skip is 3 characters for "DA:" and "FN:", 5 for "FNDA:".
      if (!pair(l.substr(da || fn ? 3 : 5), a, b)) return bad("two values expected");
      if (da) {
        uint32_t at = 0;
        uint64_t count = 0;
        const std::string_view hits = b.substr(0, b.find(','));  // a checksum may follow
        if (!number(a, at) || !number(hits, count)) return bad("DA:line,count expected");
        file->lines[at] += count;
      } else if (fn) {
        uint32_t at = 0;
        if (!number(a, at)) return bad("FN:line,name expected");
        // FN and FNDA fill the same entry by name, so either may come first.
        file->functions[std::string(b)].line = at;
      } else {
        uint64_t count = 0;
        if (!number(a, count)) return bad("FNDA:count,name expected");
        file->functions[std::string(b)].count += count;
      }
    } else if (l.starts_with("TN:")) {
      // A bare "TN:", as text() writes it, passes.
      if (l.size() > 3) return bad("a test's name, which the counts added here would not keep");
    } else if (!l.empty() && !l.starts_with('#') && !kRecomputed.contains(l.substr(0, l.find(':') + 1))) {
      // The key looked up ends with the colon: "LF:10" is found as "LF:" and dropped. A line
      // without a colon gives an empty key, as npos + 1 is 0, and so ends here too.
      return bad("a record of a kind that the counts added here would not keep");
    }
  }
  return true;
}

bool Tracefile::mergeInto(const std::string& path, std::string* error) const {
  // The lock is on the file itself, and the new counts replace it by a
  // rename: a run that waited for the lock of a file that another run has
  // meanwhile replaced opens the new one and waits again.
  for (;;) {
    // Closed, and the lock with it, after the rename.
    const Fd fd(open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
    // O_CREAT makes a missing file empty, which parses as no counts. O_NONBLOCK keeps the open
    // from waiting for a writer if the path is a FIFO, which readCounts() then refuses.
    if (!fd) {
      *error = systemError("cannot open", path);
      return false;
    }
    if (flock(fd.get(), LOCK_EX) != 0) {
      *error = systemError("cannot lock", path);
      return false;
    }
    struct stat locked {
    }, now{};
    // Device and inode tell whether the path still names the file that was locked. If it does not,
    // or either call fails, the descriptor closes and the loop starts over.
    const bool current = fstat(fd.get(), &locked) == 0 && stat(path.c_str(), &now) == 0 &&
                         locked.st_dev == now.st_dev && locked.st_ino == now.st_ino;
    if (current) return mergeLocked(fd.get(), path, error);
  }
}

bool Tracefile::canAddTo(const std::string& path, std::string* error) {
  struct stat st {};
  // Only a missing file is accepted here; another error of stat() is left for openInput() to meet.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;  // made at the end of the run
  const Fd fd = openInput(path, "a tracefile to add to", false, error);
  if (!fd) return false;
  Tracefile counts;
  return readCounts(fd.get(), path, counts, error);
}

bool Tracefile::readCounts(int fd, const std::string& path, Tracefile& out, std::string* error) {
  struct stat st {};
  // Asked of the descriptor, not the path, so the answer is about the very file that is read
  // below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file, so no tracefile to add to";
    return false;
  }
  const std::string tooLarge =
      path + ": larger than a tracefile may be (" + std::to_string(kMaxTracefileBytes >> 20) + " MiB)";
  // Refuses by size before reading anything; the loop below checks again as it goes.
  if (static_cast<uint64_t>(st.st_size) > kMaxTracefileBytes) {
    *error = tooLarge;
    return false;
  }
  std::string text;
  char chunk[1 << 16];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > kMaxTracefileBytes) {  // it grew since
      *error = tooLarge;
      return false;
    }
  }
  if (n < 0) {
    *error = systemError("cannot read", path);
    return false;
  }
  if (parse(text, out, error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool Tracefile::mergeLocked(int fd, const std::string& path, std::string* error) const {
  // The old counts are read and parsed in full before anything is written, so a file that cannot
  // be parsed is left as it was.
  Tracefile merged;
  if (!readCounts(fd, path, merged, error)) return false;
  merged.add(*this);
  std::string why;
  if (writeFileWhole(path, merged.text(), &why)) return true;
  *error = "cannot write " + path + ": " + why;
  return false;
}

}  // namespace dorbo::sim::observe
