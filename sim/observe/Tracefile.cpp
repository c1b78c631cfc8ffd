#include "observe/Tracefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <string_view>

#include "core/Version.h"

namespace dorbo::sim::observe {

namespace {

template <typename T>
bool number(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "a,b".
bool pair(std::string_view s, std::string_view& first, std::string_view& second) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  first = s.substr(0, comma);
  second = s.substr(comma + 1);
  return true;
}

std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

void Tracefile::add(const Tracefile& other) {
  for (const auto& [name, theirs] : other.files_) {
    FileCounts& mine = files_[name];
    for (const auto& [line, count] : theirs.lines) mine.lines[line] += count;
    for (const auto& [fn, count] : theirs.functions) {
      FileCounts::FunctionCount& f = mine.functions[fn];
      f.line = count.line;
      f.count += count.count;
    }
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
      hitFunctions += f.count != 0;
    }
    out << "FNF:" << file.functions.size() << "\nFNH:" << hitFunctions << '\n';
    for (const auto& [line, count] : file.lines) {
      out << "DA:" << line << ',' << count << '\n';
      hitLines += count != 0;
    }
    out << "LF:" << file.lines.size() << "\nLH:" << hitLines << "\nend_of_record\n";
  }
  return out.str();
}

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
      file = &out.files_[std::string(l.substr(3))];
    } else if (l == "end_of_record") {
      file = nullptr;
    } else if (l.starts_with("DA:") || l.starts_with("FN:") || l.starts_with("FNDA:")) {
      if (!file) return bad("a count outside a source file's record");
      const bool da = l.starts_with("DA:"), fn = l.starts_with("FN:");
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
        file->functions[std::string(b)].line = at;
      } else {
        uint64_t count = 0;
        if (!number(a, count)) return bad("FNDA:count,name expected");
        file->functions[std::string(b)].count += count;
      }
    }
    // TN, FNF, FNH, LF, LH are recomputed; branch records are not kept.
  }
  return true;
}

bool Tracefile::mergeInto(const std::string& path, std::string* error) const {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = systemError("cannot open", path);
    return false;
  }
  const bool ok = mergeLocked(fd, path, error);
  if (close(fd) != 0 && ok) {  // and the lock with it
    *error = systemError("cannot write", path);
    return false;
  }
  return ok;
}

bool Tracefile::canAddTo(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // made at the end of the run
    *error = systemError("cannot open", path);
    return false;
  }
  Tracefile counts;
  const bool ok = readCounts(fd, path, counts, error);
  close(fd);
  return ok;
}

bool Tracefile::readCounts(int fd, const std::string& path, Tracefile& out, std::string* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file, so no tracefile to add to";
    return false;
  }
  std::string text;
  char chunk[1 << 16];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  if (n < 0) {
    *error = systemError("cannot read", path);
    return false;
  }
  if (parse(text, out, error)) return true;
  *error = path + ": " + *error;
  return false;
}

bool Tracefile::mergeLocked(int fd, const std::string& path, std::string* error) const {
  if (flock(fd, LOCK_EX) != 0) {
    *error = systemError("cannot lock", path);
    return false;
  }
  Tracefile merged;
  if (!readCounts(fd, path, merged, error)) return false;
  merged.add(*this);
  const std::string text = merged.text();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    *error = systemError("cannot write", path);
    return false;
  }
  return true;
}

}  // namespace dorbo::sim::observe
