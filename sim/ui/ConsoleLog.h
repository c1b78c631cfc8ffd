// The last lines of the serial output, as a console pane shows them: line
// ends in any of the usual forms, control bytes shown as '.'.
#pragma once
#include <deque>
#include <string>
#include <string_view>

namespace dorbo::sim::ui {

class ConsoleLog {
 public:
  explicit ConsoleLog(size_t keepLines = 500) : keep_(keepLines) {}
  void add(std::string_view bytes);
  // A line of the emulator's own (a trace line), kept whole: it goes before
  // the serial line still unfinished.
  void note(std::string_view line);
  // The last `count` lines, the unfinished one included, oldest first.
  std::deque<std::string> tail(size_t count) const;

 private:
  size_t keep_;
  std::deque<std::string> lines_{""};
  bool afterCr_ = false;
};

}  // namespace dorbo::sim::ui
