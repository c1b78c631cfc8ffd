// Lines for the user from the emulator's libraries, said as things happen: a
// client dropped, an image without debug information, sources left out of a
// tracefile. Library code does not print them: it says them here, and whoever
// owns the terminal says where they go (dorbo-sim: the front end's console or
// standard error; a test or the Python module: a list of its own). Each line
// is whole, without its newline, in the words the user knows it by.
#pragma once
#include <functional>
#include <string_view>
#include <utility>

namespace dorbo::sim {

class Notices {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Where lines go from now on; none: standard error.
  void setSink(Sink sink) { sink_ = std::move(sink); }
  void say(std::string_view line) const;

  // A line and its newline on standard error: where lines go that nobody
  // has given a place.
  static void toStandardError(std::string_view line);

 private:
  Sink sink_;
};

}  // namespace dorbo::sim
