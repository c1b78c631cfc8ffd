/*
 * Splits a run of terminal bytes into key events, in the order they came. What follows an ESC is
 * measured first and then looked up whole, so an unknown sequence is consumed without giving a
 * key. Nothing is carried over from one call to the next.
 */
#include "ui/TerminalInput.h"

#include <utility>

namespace dorbo::sim::ui {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kCtrlQ = 0x11;
constexpr char kDelete = 0x7F;
constexpr char kCtrlH = 0x08;

// Sequences after ESC, as xterm, tmux and the Linux console send them.
constexpr std::pair<std::string_view, PcKey> kSequences[] = {
    {"[A", PcKey::Up},   {"[B", PcKey::Down},  {"[C", PcKey::Right}, {"[D", PcKey::Left}, {"OA", PcKey::Up},
    {"OB", PcKey::Down}, {"OC", PcKey::Right}, {"OD", PcKey::Left},  {"OP", PcKey::F1},   {"OQ", PcKey::F2},
    {"OR", PcKey::F3},   {"OS", PcKey::F4},    {"[11~", PcKey::F1},  {"[12~", PcKey::F2}, {"[13~", PcKey::F3},
    {"[14~", PcKey::F4}, {"[15~", PcKey::F5},  {"[[A", PcKey::F1},   {"[[B", PcKey::F2},  {"[[C", PcKey::F3},
    {"[[D", PcKey::F4},  {"[[E", PcKey::F5},   {"[17~", PcKey::F6},  {"[18~", PcKey::F7}, {"[19~", PcKey::F8},
    {"[20~", PcKey::F9},
};

// Length of the escape sequence at the start of s (after ESC): up to its final byte.
size_t sequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == 'O') return std::min<size_t>(2, s.size());
  if (s[0] != '[') return 0;
  size_t i = 1;
  // The second '[' would itself count as a final byte, and the letter after it would then be left
  // over as a typed character.
  if (i < s.size() && s[i] == '[') return std::min<size_t>(3, s.size());
  while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
  // For "[15~" the loop stops at i = 3, giving 4; the min keeps a sequence that is cut short
  // within s.
  return std::min(i + 1, s.size());
}

}  // namespace

std::vector<TerminalKey> decodeTerminalKeys(std::string_view bytes) {
  using Kind = TerminalKey::Kind;
  std::vector<TerminalKey> keys;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == kEsc) {
      const size_t n = sequenceLength(bytes.substr(i + 1));
      // No sequence follows, so this is the Escape key itself; the next byte is decoded on its
      // own.
      if (n == 0) {
        keys.push_back({Kind::Pc, PcKey::Escape});
        continue;
      }
      const auto seq = bytes.substr(i + 1, n);
      for (const auto& [s, key] : kSequences) {
        if (s == seq) keys.push_back({Kind::Pc, key});
      }
      // The loop's ++i accounts for the ESC.
      i += n;
    } else if (c == '\r' || c == '\n') {
      keys.push_back({Kind::Pc, PcKey::Enter});
    } else if (c == kDelete || c == kCtrlH) {
      keys.push_back({Kind::Pc, PcKey::Backspace});
    } else if (c == '\t') {
      keys.push_back({Kind::Tab});
    } else if (c == kCtrlQ) {
      keys.push_back({Kind::Quit});
    } else {
      // Enter only fills the key's place so that c can come third.
      keys.push_back({Kind::Character, PcKey::Enter, c});
    }
  }
  return keys;
}

}  // namespace dorbo::sim::ui
