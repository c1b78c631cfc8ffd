// The emulator's script language: one command a line, '#' (at the start or
// after a blank) begins a comment. Scripts drive the handheld from outside as
// a person at the keypad and the serial line would, and check what it shows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"

namespace dorbo::sim::script {

enum class Op {
  Wait,         // wait MS
  Type,         // type TEXT
  Expect,       // expect TEXT [MS]
  Adc,          // adc N VALUE
  Reset,        // reset
  PowerCycle,   // power-cycle
  Press,        // press KEY
  Release,      // release KEY
  Key,          // key KEY [MS]
  Screenshot,   // screenshot FILE.png
  ExpectLcd,    // expect-lcd FILE.png
  WaitLcd,      // wait-lcd FILE.png [MS]
  Backlight,    // backlight on|off
  SaveState,    // save-state FILE
  LoadState,    // load-state FILE
  Poke,         // poke ADDRESS HEX (a debugger's memory write)
  SetRegister,  // set-register N VALUE (a debugger's register write)
  VideoStart,   // video-start FILE.gif
  VideoStop,    // video-stop
};

struct Command {
  Op op = Op::Wait;
  unsigned line = 0;  // 1-based line in the script
  std::string text;   // Type, Expect, Poke: the bytes; Screenshot, ExpectLcd, WaitLcd, SaveState, LoadState,
                      // VideoStart: the path
  Time duration = 0;  // Wait, Key (hold time), Expect and WaitLcd (time-out)
  unsigned number = 0;  // Adc: channel; Press, Release, Key: key position; Backlight: 1 = on;
                        // Poke: address; SetRegister: register (0-15, 16 cpsr, 17 spsr)
  unsigned value = 0;   // Adc: level; SetRegister: value
};

struct Script {
  std::string name;  // for messages: the file as given
  std::vector<Command> commands;
};

constexpr Time kDefaultExpectTimeout = 5000 * kPsPerMs;  // of expect and wait-lcd
constexpr Time kDefaultKeyHold = 100 * kPsPerMs;
// After a `key` the keypad stays idle this long, so that the next key is a new press.
constexpr Time kKeyGap = 100 * kPsPerMs;
constexpr unsigned kAdcMax = 1023;
// The largest script file read; a longer one (or an endless device) is refused unread.
constexpr size_t kMaxScriptBytes = 16 * 1024 * 1024;

struct ParseError {
  unsigned line;
  std::string message;  // "<name>:<line>: <what is wrong>"
};

// Parses a whole script; the first bad line is the error.
std::optional<ParseError> parseScript(std::string_view source, std::string name, Script& out);
// One line; nullopt for a blank or comment line. *error says what is wrong.
std::optional<Command> parseLine(std::string_view line, unsigned number, std::string* error);

// "1.5" -> 1.5 ms in picoseconds; at most nine decimals, so every time is exact.
// A script word and how --help shows it; a word without usage is shown in
// another's (release in press's).
struct WordHelp {
  std::string_view word;
  std::string_view usage;
  std::string_view help;
};
std::vector<WordHelp> words();

std::optional<Time> parseMilliseconds(std::string_view text);
// The inverse, shortest exact form ("1.5", "100").
std::string formatMilliseconds(Time t);
// The escapes of `type` and `expect`: \r \n \t \\ \" \xNN.
std::optional<std::string> unescape(std::string_view text, std::string* error);
// A quoted TEXT that parses back to the same bytes.
std::string quote(std::string_view bytes);

}  // namespace dorbo::sim::script
