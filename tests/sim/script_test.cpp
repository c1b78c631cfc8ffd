// The script language: what each good line means, why each bad line is
// refused, and that times and texts survive a round trip through the recorder.
#include "script/Script.h"

#include <gtest/gtest.h>

#include "board/Keypad.h"

namespace dorbo::sim::script {
namespace {

// Feeds single lines to parseLine and whole texts to parseScript, and compares every field of the
// resulting command or a part of the error message. Times are whole picoseconds, which this helper
// makes from milliseconds, so the comparisons are exact. The last tests go the other way:
// formatMilliseconds and quote produce text that the parser must turn back into the same time or
// bytes.
constexpr Time ms(uint64_t n) { return n * kPsPerMs; }

// The command a line must give. The number is a key position, an ADC channel or the backlight's
// on/off; the value belongs to adc alone. Fields a command does not use are expected to be empty
// or zero, and are checked too.
struct Good {
  const char* line;
  Op op;
  std::string text;
  Time duration;
  unsigned number;
  unsigned value;
};

TEST(ScriptParse, GoodLines) {
  const unsigned ok = *Keypad::position("ok");
  const unsigned two = *Keypad::position("2");
  // A last word that reads as a time is taken off the text, as in "expect \r\n> 300", but "expect
  // 42" keeps it because no text would be left. Without a time, expect and wait-lcd get 5000 ms
  // and key gets 100 ms. A "#" inside a word or quotes is text. The string with the zero byte
  // needs its length given, or it would end at that byte.
  const Good cases[] = {
      {"wait 250", Op::Wait, "", ms(250), 0, 0},
      {"  wait 0.000000001  # one picosecond", Op::Wait, "", 1, 0, 0},
      {"wait 1.5", Op::Wait, "", ms(1) + ms(1) / 2, 0, 0},
      {"type D 80000000\\r", Op::Type, "D 80000000\r", 0, 0, 0},
      {"type a#b", Op::Type, "a#b", 0, 0, 0},
      {"type \"  two  # words\\\"\"", Op::Type, "  two  # words\"", 0, 0, 0},
      {"type \\x00\\xff\\t\\n\\\\", Op::Type, std::string("\0\xff\t\n\\", 5), 0, 0, 0},
      {"expect Dorbo Base 0.02 (GCC)", Op::Expect, "Dorbo Base 0.02 (GCC)", ms(5000), 0, 0},
      {"expect \\r\\n> 300", Op::Expect, "\r\n>", ms(300), 0, 0},
      {"expect \"value 42\"", Op::Expect, "value 42", ms(5000), 0, 0},
      {"expect \"ok\" 20", Op::Expect, "ok", ms(20), 0, 0},
      {"expect 42", Op::Expect, "42", ms(5000), 0, 0},
      {"adc 5 1023", Op::Adc, "", 0, 5, 1023},
      {"reset", Op::Reset, "", 0, 0, 0},
      {"power-cycle # cold", Op::PowerCycle, "", 0, 0, 0},
      {"press ok", Op::Press, "", 0, ok, 0},
      {"release 2", Op::Release, "", 0, two, 0},
      {"key ok", Op::Key, "", ms(100), ok, 0},
      {"key pos:20 40", Op::Key, "", ms(40), 20, 0},
      {"screenshot out/menu.png", Op::Screenshot, "out/menu.png", 0, 0, 0},
      {"expect-lcd ref/menu.png", Op::ExpectLcd, "ref/menu.png", 0, 0, 0},
      {"wait-lcd ref/menu.png", Op::WaitLcd, "ref/menu.png", ms(5000), 0, 0},
      {"wait-lcd menu.png 250.5", Op::WaitLcd, "menu.png", ms(250) + ms(1) / 2, 0, 0},
      {"backlight on", Op::Backlight, "", 0, 1, 0},
      {"backlight off", Op::Backlight, "", 0, 0, 0},
      {"save-state out/menu.state", Op::SaveState, "out/menu.state", 0, 0, 0},
      {"load-state menu.state", Op::LoadState, "menu.state", 0, 0, 0},
  };
  for (const auto& g : cases) {
    SCOPED_TRACE(g.line);
    std::string error;
    // The 7 is arbitrary; it only has to come back as the command's line number.
    const auto c = parseLine(g.line, 7, &error);
    ASSERT_TRUE(c.has_value()) << error;
    EXPECT_EQ(c->op, g.op);
    EXPECT_EQ(c->line, 7u);
    EXPECT_EQ(c->text, g.text);
    EXPECT_EQ(c->duration, g.duration);
    EXPECT_EQ(c->number, g.number);
    EXPECT_EQ(c->value, g.value);
  }
}

// No command and no error is how parseLine reports a line to skip. A caller must look at the error
// text to tell it from a bad line.
TEST(ScriptParse, BlankAndCommentLinesAreNoCommands) {
  for (const char* line : {"", "   ", "\t\r", "# a comment", "   # indented comment"}) {
    std::string error;
    EXPECT_FALSE(parseLine(line, 1, &error).has_value()) << line;
    EXPECT_EQ(error, "") << line;
  }
}

TEST(ScriptParse, BadLinesSayWhy) {
  // A time takes one to nine digits after the point, since the ninth is a picosecond: 0.000000001
  // is accepted above, while ten digits or a bare "1." are refused. A missing ADC value gets the
  // same message as one out of range.
  const std::pair<const char*, const char*> cases[] = {
      {"jump 3", "unknown command 'jump'"},
      {"wait", "wait: MS missing"},
      {"wait ten", "wait: bad time 'ten'"},
      {"wait -5", "wait: bad time"},
      {"wait 1.0000000001", "wait: bad time"},
      {"wait 1.", "wait: bad time"},
      {"type", "type: TEXT is empty"},
      {"type \\q", "type: unknown escape '\\q'"},
      {"type \\x4", "type: \\x needs two hex digits"},
      {"type \\xg0", "type: \\x needs two hex digits"},
      {"type abc\\", "type: lone '\\'"},
      {"type \"open", "type: missing closing quote"},
      {"type \"a\" b", "type: unexpected text after the closing quote"},
      {"expect \"a\" soon", "expect: bad time 'soon'"},
      {"expect", "expect: TEXT is empty"},
      {"adc 8 100", "adc: channel N must be 0 to 7"},
      {"adc 1 1024", "adc: VALUE must be 0 to 1023"},
      {"adc 1", "adc: VALUE must be 0 to 1023"},
      {"reset now", "reset: takes no arguments"},
      {"press", "press: KEY missing"},
      {"press enter", "press: unknown key 'enter'"},
      {"press pos:42", "press: unknown key 'pos:42'"},
      {"release ok ok", "release: one KEY expected"},
      {"key ok long", "key: bad hold time 'long'"},
      {"screenshot", "screenshot: one FILE.png expected"},
      {"expect-lcd a.png b.png", "expect-lcd: one FILE.png expected"},
      {"wait-lcd", "wait-lcd: FILE.png expected"},
      {"wait-lcd a.png soon", "wait-lcd: bad time 'soon'"},
      {"wait-lcd a.png 10 20", "wait-lcd: bad time '10 20'"},
      {"backlight dim", "backlight: on or off expected"},
  };
  for (const auto& [line, why] : cases) {
    std::string error;
    EXPECT_FALSE(parseLine(line, 1, &error).has_value()) << line;
    // Searches for a part, so a message may say more than the table does.
    EXPECT_NE(error.find(why), std::string::npos) << line << " gave: " << error;
  }
}

TEST(ScriptParse, ScriptNamesTheFirstBadLine) {
  Script script;
  const auto bad = parseScript("wait 10\n# fine\n\nkey ok\nkey nokey\nwait x\n", "menu.txt", script);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->line, 5u);
  EXPECT_EQ(bad->message, "menu.txt:5: key: unknown key 'nokey'");

  ASSERT_FALSE(parseScript("wait 10\r\n\r\nkey ok\r\n", "dos.txt", script).has_value());
  // The script object is used a second time: exactly two commands means that nothing from the
  // failed parse is left in it.
  ASSERT_EQ(script.commands.size(), 2u);
  EXPECT_EQ(script.commands[1].line, 3u);
}

TEST(ScriptTimes, FormatParsesBackExactly) {
  // Chosen for the decimals: 100 ms and 7 ps needs all nine, with zeros in between, and
  // 999'999'999 ps is one short of the next millisecond, where rounding would show.
  for (Time t : {Time{0}, Time{1}, ms(1), ms(100) + 7, ms(123456) + 999'999'999, Time{10} * kPsPerSecond}) {
    const auto text = formatMilliseconds(t);
    // An empty result is unequal to any time, so refused text fails here as well.
    EXPECT_EQ(parseMilliseconds(text), t) << text;
  }
  EXPECT_EQ(formatMilliseconds(ms(1) / 2), "0.5");
  EXPECT_EQ(formatMilliseconds(ms(250)), "250");
}

TEST(ScriptText, QuoteParsesBackToTheSameBytes) {
  std::string all;
  // The counter is an int because a char could not reach 256 to end the loop. The string starts
  // with a zero byte, so quote and parseLine must go by length.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The second text holds a quote, a comment mark, a backslash and a space, each with a meaning of
  // its own in a script line.
  for (const std::string& bytes : {std::string("PORTS\r"), std::string("\"#\\ x"), all}) {
    std::string error;
    const auto c = parseLine("type " + quote(bytes), 1, &error);
    ASSERT_TRUE(c.has_value()) << error;
    EXPECT_EQ(c->text, bytes);
  }
}

}  // namespace
}  // namespace dorbo::sim::script
