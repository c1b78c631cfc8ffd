/*
 * Turns PC keys and typed characters into keypad positions or emulator actions, and positions back
 * into screen labels. Named keys go through a constant table to a keypad name, which Keypad turns
 * into a position; characters are compared with the code of each position instead. No state is
 * kept between calls.
 */
#include "ui/KeyMap.h"

#include <string_view>
#include <utility>

#include "board/Keypad.h"

namespace dorbo::sim::ui {

namespace {

constexpr std::pair<PcKey, std::string_view> kPcKeys[] = {
    {PcKey::Up, "up"},    {PcKey::Down, "down"},   {PcKey::Left, "left"},      {PcKey::Right, "right"},
    {PcKey::Enter, "ok"}, {PcKey::Escape, "back"}, {PcKey::Backspace, "back"}, {PcKey::F1, "f1"},
    {PcKey::F2, "f2"},    {PcKey::F3, "f3"},       {PcKey::F4, "f4"},          {PcKey::F5, "f5"},
};

constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"ok", "OK"},     {"back", "Back"},   {"left", "\u2190"}, {"right", "\u2192"},
    {"up", "\u2191"}, {"down", "\u2193"}, {"f1", "F1"},       {"f2", "F2"},
    {"f3", "F3"},     {"f4", "F4"},       {"f5", "F5"},
};

constexpr std::pair<PcKey, Action> kActions[] = {
    {PcKey::F6, Action::SaveState},
    {PcKey::F7, Action::LoadState},
    {PcKey::F8, Action::Rewind},
    {PcKey::F9, Action::Video},
};

constexpr char kFirstPrintable = 0x21;
constexpr char kLastPrintable = 0x7E;

}  // namespace

// F6 to F9 are not in kPcKeys, so they give nullopt here; actionFor knows them.
std::optional<unsigned> keyFor(PcKey key) {
  for (const auto& [k, name] : kPcKeys) {
    if (k == key) return Keypad::position(name);
  }
  return std::nullopt;
}

std::optional<Action> actionFor(PcKey key) {
  for (const auto& [k, action] : kActions) {
    if (k == key) return action;
  }
  return std::nullopt;
}

std::optional<unsigned> keyForCharacter(char c) {
  // Space (0x20) is out of range, and so are bytes from 0x80 up: negative where char is signed,
  // above 0x7E where it is not.
  if (c < kFirstPrintable || c > kLastPrintable) return std::nullopt;
  const unsigned code = static_cast<unsigned char>(c);
  for (unsigned pos = 0; pos < Keypad::kPositions; ++pos) {
    if (Keypad::code(pos) == code) return pos;
  }
  return std::nullopt;
}

std::string keyLabel(unsigned position) {
  const std::string name = Keypad::keyName(position);
  for (const auto& [n, label] : kLabels) {
    if (n == name) return std::string(label);
  }
  // A name without an entry in kLabels serves as its own label.
  return name;
}

}  // namespace dorbo::sim::ui
