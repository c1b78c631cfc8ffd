/*
 * Turns script text into Commands, and times and bytes into script notation and back.
 * parseScript() cuts the source into lines; parseLine() drops the comment, looks the first word up
 * in syntaxTable() and hands the rest to that row's parser, which fills the Command. A blank line
 * and a bad one both give no Command, and the error string alone tells them apart, so a parser
 * that fails has to set it. formatMilliseconds() and quote() write what parseMilliseconds() and
 * unescape() read back exactly, which recordings depend on.
 */
#include "script/Script.h"

#include <array>
#include <charconv>
#include <functional>

#include "board/Keypad.h"

namespace dorbo::sim::script {

namespace {

constexpr unsigned kMaxDecimals = 9;  // picoseconds per millisecond: 10^9
constexpr unsigned kAdcChannels = 8;
constexpr unsigned kRegisters = 18;     // r0-r15, cpsr, spsr
constexpr size_t kMaxPokeBytes = 4096;  // more than a debugger's packet holds

// The carriage return counts as blank, so scripts with CRLF line ends parse like others.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The line without its comment. A '#' inside quotes or glued to a word is text.
std::string_view stripComment(std::string_view line) {
  // In `type a#b` and `type "a # b"` the '#' stays; in `wait 5 # pause` the line ends before it.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      // Steps over the escaped character, so \" inside quotes does not end them.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted && (i == 0 || isBlank(line[i - 1]))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Both parts are trimmed views into the caller's text, which has to outlive them. A blank line
// gives two empty ones.
std::pair<std::string_view, std::string_view> firstWord(std::string_view s) {
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  return {s.substr(0, end), trim(s.substr(end))};
}

std::optional<unsigned> parseUnsigned(std::string_view s) {
  unsigned v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string has to be the number: "12x" stops short of the end, "-1" has no digit to
  // start with and 4294967296 overflows. All are refused.
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// 0x-prefixed hexadecimal or decimal.
std::optional<uint32_t> parseNumber(std::string_view s) {
  const bool hex = s.starts_with("0x") || s.starts_with("0X");
  // from_chars takes no 0x even in base 16. A bare "0x" leaves nothing and is refused below.
  if (hex) s.remove_prefix(2);
  uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, hex ? 16 : 10);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Bytes as pairs of hexadecimal digits ("58", "00ff7f").
std::optional<std::string> parseHexBytes(std::string_view s) {
  // Two digits make a byte, so an odd count is an error and not a short last byte; the longest
  // text allowed is 8192 digits.
  if (s.empty() || s.size() % 2 != 0 || s.size() / 2 > kMaxPokeBytes) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    const auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // from_chars accepts a single digit, so for "1g" it reports success but stops early; the end
    // pointer catches that.
    if (ec != std::errc() || ptr != s.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(v);
  }
  return bytes;
}

// A quoted string at the start of s: its bytes and what follows the closing quote.
std::optional<std::pair<std::string, std::string_view>> takeQuoted(std::string_view s, std::string* error) {
  // Starts behind the opening quote, which the caller has to have seen at s[0].
  size_t i = 1;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') ++i;
  }
  // Also reached by a text ending in \", as the skip above carries i past the closing quote it
  // lacks.
  if (i >= s.size()) {
    *error = "missing closing quote";
    return std::nullopt;
  }
  // Escapes are resolved after the end is found, so an escaped quote can't be mistaken for it.
  // `"ok\n" 200` gives the bytes of ok and a line feed, and "200" as what follows.
  auto bytes = unescape(s.substr(1, i - 1), error);
  if (!bytes) return std::nullopt;
  return std::pair{std::move(*bytes), trim(s.substr(i + 1))};
}

// TEXT for `type` and `expect`: quoted, or the rest of the line with escapes.
// `timeout` (expect only) takes a trailing MS.
std::optional<std::string> parseText(std::string_view rest, std::optional<Time>* timeout,
                                     std::string* error) {
  std::string_view tail;
  std::string bytes;
  if (!rest.empty() && rest.front() == '"') {
    auto q = takeQuoted(rest, error);
    if (!q) return std::nullopt;
    bytes = std::move(q->first);
    tail = q->second;
  } else {
    const auto lastBlank = rest.find_last_of(" \t");
    // Without quotes the last word is the time-out if it reads as one: `expect Ready 500` waits
    // 500 ms for "Ready", while `expect Ready now` looks for both words. A lone `expect 500` has
    // no blank before it and looks for "500". Text that ends in a number needs quotes.
    if (timeout && lastBlank != std::string_view::npos && parseMilliseconds(rest.substr(lastBlank + 1))) {
      tail = rest.substr(lastBlank + 1);
      rest = trim(rest.substr(0, lastBlank));
    }
    auto u = unescape(rest, error);
    if (!u) return std::nullopt;
    bytes = std::move(*u);
  }
  // Refuses "" as well as a missing TEXT.
  if (bytes.empty()) {
    *error = "TEXT is empty";
    return std::nullopt;
  }
  if (!tail.empty()) {
    // A null timeout marks `type`, which takes no time. Its unquoted text never gets a tail, so
    // just words after a closing quote end here.
    if (!timeout) {
      *error = "unexpected text after the closing quote";
      return std::nullopt;
    }
    *timeout = parseMilliseconds(tail);
    if (!*timeout) {
      *error = "bad time '" + std::string(tail) + "' (milliseconds expected)";
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<unsigned> parseKey(std::string_view name, std::string* error) {
  auto pos = Keypad::position(name);
  if (!pos) *error = name.empty() ? "KEY missing" : "unknown key '" + std::string(name) + "'";
  return pos;
}

using Parser = std::function<bool(std::string_view rest, Command& c, std::string* error)>;

bool noArguments(std::string_view rest, Command&, std::string* error) {
  if (rest.empty()) return true;
  *error = "takes no arguments";
  return false;
}

bool path(std::string_view rest, Command& c, std::string* error) {
  const auto [file, more] = firstWord(rest);
  // The name is a single word, and quotes have no meaning here: `my shot.png` is two words and is
  // refused.
  if (file.empty() || !more.empty()) {
    *error = "one FILE.png expected";
    return false;
  }
  c.text = file;
  return true;
}

// The MS that may end a line, into c.duration (`fallback` when there is none);
// `what` names it in the error.
bool optionalMilliseconds(std::string_view more, Time fallback, const char* what, Command& c,
                          std::string* error) {
  // Set before the text is looked at, so a line without a time succeeds with the fallback. After a
  // bad time the duration is 0, but the Command is then dropped.
  c.duration = fallback;
  if (more.empty()) return true;
  auto ms = parseMilliseconds(more);
  if (!ms) *error = std::string("bad ") + what + " '" + std::string(more) + "' (milliseconds expected)";
  c.duration = ms.value_or(0);
  return ms.has_value();
}

// FILE.png [MS], MS the time-out.
bool pathAndTimeout(std::string_view rest, Command& c, std::string* error) {
  const auto [file, more] = firstWord(rest);
  if (file.empty()) {
    *error = "FILE.png expected";
    return false;
  }
  c.text = file;
  return optionalMilliseconds(more, kDefaultExpectTimeout, "time", c, error);
}

bool key(std::string_view rest, Command& c, std::string* error) {
  const auto [name, more] = firstWord(rest);
  auto pos = parseKey(name, error);
  if (!pos) return false;
  c.number = *pos;
  // Shared by three commands and told apart by c.op, which parseLine() sets before it calls the
  // parser. press and release take a key and nothing more.
  if (c.op != Op::Key) {
    if (more.empty()) return true;
    *error = "one KEY expected";
    return false;
  }
  return optionalMilliseconds(more, kDefaultKeyHold, "hold time", c, error);
}

// One row per command word: how it is parsed and how the help shows it. words() lists the rows in
// the table's order, so that is the order of the help.
struct Syntax {
  std::string_view word;
  Op op;
  std::string_view usage;  // empty where another word's usage covers it
  std::string_view help;
  Parser parse;
};

// The size has to be changed with the number of rows. Too small does not compile; too large leaves
// rows with an empty word and no parser, which words() would list. The table is built at the first
// call and then stays, so references and views into it remain valid.
const std::array<Syntax, 19>& syntaxTable() {
  static const std::array<Syntax, 19> table{{
      {"wait", Op::Wait, "wait MS", "let MS virtual milliseconds pass (up to 9 decimals)",
       [](std::string_view rest, Command& c, std::string* error) {
         auto t = parseMilliseconds(rest);
         if (!t)
           *error =
               rest.empty() ? "MS missing" : "bad time '" + std::string(rest) + "' (milliseconds expected)";
         c.duration = t.value_or(0);
         return t.has_value();
       }},
      {"type", Op::Type, "type TEXT", "send TEXT on the serial line at its baud rate",
       [](std::string_view rest, Command& c, std::string* error) {
         // No place for a time-out, so a number at the end is text: `type 12 34` sends all five
         // characters.
         auto text = parseText(rest, nullptr, error);
         c.text = text.value_or("");
         return text.has_value();
       }},
      {"expect", Op::Expect, "expect TEXT [MS]",
       "wait up to MS (default 5000) until TEXT appears in the\n"
       "serial output after the previous match, else fail and\n"
       "show the last ten lines of serial output",
       [](std::string_view rest, Command& c, std::string* error) {
         std::optional<Time> timeout;
         auto text = parseText(rest, &timeout, error);
         c.text = text.value_or("");
         // parseText() leaves the time-out empty when the line has none, which is when the default
         // applies.
         c.duration = timeout.value_or(kDefaultExpectTimeout);
         return text.has_value();
       }},
      {"adc", Op::Adc, "adc N VALUE", "analogue input N (0-7) at VALUE (0-1023)",
       [](std::string_view rest, Command& c, std::string* error) {
         // The level is all that follows the channel, so `adc 5 850 1` fails on "850 1" instead of
         // losing the last word.
         const auto [channel, level] = firstWord(rest);
         const auto n = parseUnsigned(channel);
         const auto v = parseUnsigned(level);
         if (!n || *n >= kAdcChannels) {
           *error = "channel N must be 0 to 7";
           return false;
         }
         if (!v || *v > kAdcMax) {
           *error = "VALUE must be 0 to 1023";
           return false;
         }
         c.number = *n;
         c.value = *v;
         return true;
       }},
      {"reset", Op::Reset, "reset", "the reset pin", noArguments},
      {"power-cycle", Op::PowerCycle, "power-cycle", "power off and on", noArguments},
      {"press", Op::Press, "press KEY, release KEY", {}, key},
      {"release", Op::Release, {}, {}, key},
      {"key", Op::Key, "key KEY [MS]", "press, hold MS (default 100), release, 100 ms idle", key},
      {"screenshot", Op::Screenshot, "screenshot FILE.png", "the LCD now (path from the working directory)",
       path},
      {"expect-lcd", Op::ExpectLcd, "expect-lcd FILE.png",
       "fail unless the LCD shows exactly that picture (path\n"
       "from the script's directory); a failure says how many\n"
       "pixels differ and writes FILE.actual.png (the LCD) and\n"
       "FILE.diff.png (differences in red) in the working\n"
       "directory",
       path},
      {"wait-lcd", Op::WaitLcd, "wait-lcd FILE.png [MS]",
       "wait up to MS (default 5000) until the LCD shows that\n"
       "picture, else fail as expect-lcd does",
       pathAndTimeout},
      {"backlight", Op::Backlight, "backlight on|off", "fail unless the backlight is in that state",
       [](std::string_view rest, Command& c, std::string* error) {
         if (rest != "on" && rest != "off") {
           *error = "on or off expected";
           return false;
         }
         // 1 for on and 0 for off.
         c.number = rest == "on";
         return true;
       }},
      {"save-state", Op::SaveState, "save-state FILE",
       "the board state now (path from the working directory)", path},
      {"load-state", Op::LoadState, "load-state FILE",
       "go on from that state (exit 2 when it cannot be loaded)", path},
      {"video-start", Op::VideoStart, "video-start FILE.gif", "record the LCD from now on, as --video does",
       path},
      {"video-stop", Op::VideoStop, "video-stop", "end that recording and write the file", noArguments},
      {"poke", Op::Poke, "poke ADDRESS HEX",
       "write the bytes HEX (two hexadecimal digits each) at\n"
       "ADDRESS (0x... or decimal), as a debugger writes them",
       [](std::string_view rest, Command& c, std::string* error) {
         const auto [address, hex] = firstWord(rest);
         const auto a = parseNumber(address);
         auto bytes = parseHexBytes(hex);
         if (!a)
           *error = "ADDRESS expected (0x and hexadecimal digits, or decimal)";
         else if (!bytes)
           *error = "HEX expected: 1 to 4096 bytes, two hexadecimal digits each";
         // Filled in on failure too, with 0 or nothing; the result below makes parseLine() throw
         // such a Command away.
         c.number = a.value_or(0);
         c.text = bytes.value_or("");
         return a && bytes;
       }},
      {"set-register", Op::SetRegister, "set-register N VALUE",
       "set register N (0-15, 16 cpsr, 17 spsr) of the current\n"
       "mode, as a debugger does",
       [](std::string_view rest, Command& c, std::string* error) {
         const auto [number, value] = firstWord(rest);
         const auto n = parseUnsigned(number);
         const auto v = parseNumber(value);
         if (!n || *n >= kRegisters)
           *error = "N must be 0 to 17 (r0-r15, 16 cpsr, 17 spsr)";
         else if (!v)
           *error = "VALUE expected (0x and hexadecimal digits, or decimal)";
         c.number = n.value_or(0);
         c.value = v.value_or(0);
         return n && *n < kRegisters && v;
       }},
  }};
  return table;
}

}  // namespace

// The views point at string literals, so the list can be kept for as long as the program runs.
std::vector<WordHelp> words() {
  std::vector<WordHelp> out;
  for (const auto& s : syntaxTable()) out.push_back({s.word, s.usage, s.help});
  return out;
}

std::optional<Time> parseMilliseconds(std::string_view text) {
  const auto dot = text.find('.');
  // The digits before the point are required: "0.5" is a time, ".5" is not. Without a point this
  // is the whole text.
  const auto whole = parseUnsigned(text.substr(0, dot));
  if (!whole) return std::nullopt;
  // The widening comes before the product. The largest whole part, 4294967295 ms, makes about 4.3
  // x 10^18 ps, which 64 bits hold, signed or not.
  Time t = static_cast<Time>(*whole) * kPsPerMs;
  if (dot == std::string_view::npos) return t;
  const auto fraction = text.substr(dot + 1);
  // A tenth decimal would be less than a picosecond, so it is refused rather than rounded. "5." is
  // refused too.
  if (fraction.empty() || fraction.size() > kMaxDecimals) return std::nullopt;
  Time scale = kPsPerMs;
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each digit is worth a tenth of the one before: "2.5" adds 5 x 10^8 to 2 x 10^9 ps. Whole
    // numbers throughout, so nothing is rounded; the ninth decimal counts single picoseconds.
    scale /= 10;
    t += static_cast<Time>(c - '0') * scale;
  }
  return t;
}

std::string formatMilliseconds(Time t) {
  std::string s = std::to_string(t / kPsPerMs);
  Time fraction = t % kPsPerMs;
  // Whole milliseconds take no point. Leaving here also means at least one digit below isn't '0',
  // which is what stops the loop that strips zeros.
  if (fraction == 0) return s;
  std::string digits(kMaxDecimals, '0');
  // Filled from the right, so zeros in front stay: 1 ps gives "0.000000001", and 2500000000 ps
  // gives "500000000", cut to "2.5".
  for (size_t i = kMaxDecimals; i-- > 0; fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
  while (digits.back() == '0') digits.pop_back();
  return s + "." + digits;
}

std::optional<std::string> unescape(std::string_view text, std::string* error) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Moves on to the character after the backslash; if there is none, the text ends in half an
    // escape.
    if (++i == text.size()) {
      *error = "lone '\\' at the end of TEXT";
      return std::nullopt;
    }
    switch (text[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        unsigned v = 0;
        const char* first = text.data() + i + 1;
        // i stands on the 'x', so both digits lie inside the text if i + 2 does. Otherwise the
        // range given to from_chars is empty and nothing past the end is read.
        const bool twoDigits = i + 2 < text.size();
        const auto [ptr, ec] = std::from_chars(first, first + (twoDigits ? 2 : 0), v, 16);
        // The pointer check refuses "\x4g", where from_chars is content with one digit.
        if (!twoDigits || ec != std::errc() || ptr != first + 2) {
          *error = "\\x needs two hex digits";
          return std::nullopt;
        }
        out += static_cast<char>(v);
        // Leaves i on the second digit; the loop's own step goes past it.
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape '\\") + text[i] + "'";
        return std::nullopt;
    }
  }
  return out;
}

std::string quote(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, because a byte such as E9 in a signed char would be negative, and so would its index
  // into kHex.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        // Outside printable ASCII a byte becomes \x and two digits, E9 giving \xe9. unescape()
        // reads exactly two, so a letter or digit that follows isn't taken for part of the number.
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::optional<Command> parseLine(std::string_view line, unsigned number, std::string* error) {
  const auto [word, rest] = firstWord(stripComment(line));
  // Blank or comment alone: no Command, and *error left untouched, which tells the caller that
  // nothing is wrong.
  if (word.empty()) return std::nullopt;
  for (const auto& s : syntaxTable()) {
    if (s.word != word) continue;
    Command c;
    // Set before the parser runs, since key() chooses by it.
    c.op = s.op;
    c.line = number;
    if (!s.parse(rest, c, error)) {
      *error = std::string(word) + ": " + *error;
      return std::nullopt;
    }
    return c;
  }
  *error = "unknown command '" + std::string(word) + "'";
  return std::nullopt;
}

// Stops at the first bad line, with the commands before it already in `out`. No result means the
// whole script was read.
std::optional<ParseError> parseScript(std::string_view source, std::string name, Script& out) {
  out.name = std::move(name);
  out.commands.clear();
  unsigned number = 0;
  while (!source.empty()) {
    const auto end = source.find('\n');
    const auto line = source.substr(0, end);
    // Without a line feed this was the last line, and the empty source ends the loop. A line feed
    // at the very end leaves nothing behind it, so it adds no extra line.
    source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
    ++number;
    // Fresh for each line, as an empty string is the sign of a blank one.
    std::string error;
    if (auto c = parseLine(line, number, &error)) {
      out.commands.push_back(std::move(*c));
    } else if (!error.empty()) {
      return ParseError{number, out.name + ":" + std::to_string(number) + ": " + error};
    }
  }
  return std::nullopt;
}

}  // namespace dorbo::sim::script
