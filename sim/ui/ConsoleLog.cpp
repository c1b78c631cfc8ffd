/*
 * Cuts serial bytes into lines and keeps the newest keep_ of them. The last element of lines_ is
 * the line still being written, so the deque must never be empty and keep_ must be at least 1.
 */
#include "ui/ConsoleLog.h"

namespace dorbo::sim::ui {

void ConsoleLog::add(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      // The CR of a CR LF pair has already opened the new line. The flag outlives the call, so a
      // pair split between two calls still counts once.
      if (!afterCr_) lines_.emplace_back();
      afterCr_ = false;
      continue;
    }
    if (c == '\r') {
      lines_.emplace_back();
      afterCr_ = true;
      continue;
    }
    afterCr_ = false;
    const auto u = static_cast<unsigned char>(c);
    lines_.back() += u >= 0x20 && u < 0x7F ? c : '.';
  }
  while (lines_.size() > keep_) lines_.pop_front();
}

void ConsoleLog::note(std::string_view line) {
  lines_.insert(lines_.end() - 1, std::string(line));
  while (lines_.size() > keep_) lines_.pop_front();
}

std::deque<std::string> ConsoleLog::tail(size_t count) const {
  const size_t from = lines_.size() > count ? lines_.size() - count : 0;
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

}  // namespace dorbo::sim::ui
