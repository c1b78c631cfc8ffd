// Text from outside (a script's line, a file name) made safe to show: a
// terminal that is told it must not take it as its own escapes.
#pragma once
#include <string>
#include <string_view>

namespace dorbo::sim {

// The bytes as they are, except control bytes other than line feed and tab
// (NUL, escape, DEL, ...) and bytes that are not UTF-8, each of which becomes \xNN.
std::string printable(std::string_view bytes);

}  // namespace dorbo::sim
