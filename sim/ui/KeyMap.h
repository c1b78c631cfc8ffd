// How the PC keyboard stands in for the handheld's keypad, and what each key
// is labelled with on screen. Shared by the window and the terminal.
#pragma once
#include <optional>
#include <string>

namespace dorbo::sim::ui {

enum class PcKey { Up, Down, Left, Right, Enter, Escape, Backspace, F1, F2, F3, F4, F5, F6, F7, F8, F9 };

// Keys of the emulator itself rather than of the keypad.
enum class Action { SaveState, LoadState, Rewind, Video };
// "F6 save  F7 load  F8 rewind", for the screen.
constexpr const char* kActionKeys = "F6 save  F7 load  F8 rewind";

std::optional<unsigned> keyFor(PcKey key);
std::optional<Action> actionFor(PcKey key);
// The key whose code is this printable character ('2', 'r', '*', ...).
std::optional<unsigned> keyForCharacter(char c);
// "OK", "F1", an arrow, or the key's character (UTF-8).
std::string keyLabel(unsigned position);

}  // namespace dorbo::sim::ui
