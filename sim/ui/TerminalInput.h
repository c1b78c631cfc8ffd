// Turns the bytes a terminal sends for keys into key events: arrows, F1-F5,
// F6-F8, Enter, Escape, Backspace, Tab, Ctrl-Q and plain characters.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/KeyMap.h"

namespace dorbo::sim::ui {

struct TerminalKey {
  enum class Kind { Pc, Character, Tab, Quit };
  Kind kind;
  PcKey pc = PcKey::Enter;  // Pc
  char character = 0;       // Character
  bool operator==(const TerminalKey&) const = default;
};

// Decodes one read's worth of bytes; an escape alone in it is the Escape key.
// Unknown escape sequences are dropped.
std::vector<TerminalKey> decodeTerminalKeys(std::string_view bytes);

}  // namespace dorbo::sim::ui
