// The pieces of the front ends that need no display: key decoding, the key
// map, the terminal picture's size and colours, the console pane, the window's
// layout, and the options of the command line.
#include <gtest/gtest.h>

#include "board/Keypad.h"
#include "board/LcdImage.h"
#include "session/Options.h"
#include "ui/ConsoleLog.h"
#include "ui/KeyMap.h"
#include "ui/TerminalInput.h"
#include "ui/TerminalPicture.h"
#include "ui/WindowLayout.h"

namespace dorbo::sim::ui {

// The command line belongs to the session; its tests sit with the front ends it chooses.
using namespace session;
namespace {

using Kind = TerminalKey::Kind;

TEST(TerminalKeys, SequencesOfCommonTerminals) {
  // One string may hold several keys, and they must come out in order. An escape byte alone is the
  // Escape key, but before [ or O it begins a sequence. Both 0x7F and 0x08 are Backspace, since
  // terminals differ in which they send. In the Character entries PcKey::Enter only fills the
  // field ahead of the character; no Enter was pressed.
  const std::pair<std::string, std::vector<TerminalKey>> cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {{Kind::Pc, PcKey::Up}, {Kind::Pc, PcKey::Down}, {Kind::Pc, PcKey::Right}, {Kind::Pc, PcKey::Left}}},
      {"\x1bOA\x1bOP\x1b[15~\x1b[[E",
       {{Kind::Pc, PcKey::Up}, {Kind::Pc, PcKey::F1}, {Kind::Pc, PcKey::F5}, {Kind::Pc, PcKey::F5}}},
      {"\x1b", {{Kind::Pc, PcKey::Escape}}},
      {"\r\x7f\x08", {{Kind::Pc, PcKey::Enter}, {Kind::Pc, PcKey::Backspace}, {Kind::Pc, PcKey::Backspace}}},
      {"\t\x11", {{Kind::Tab}, {Kind::Quit}}},
      {"r*", {{Kind::Character, PcKey::Enter, 'r'}, {Kind::Character, PcKey::Enter, '*'}}},
      {"\x1b[99~x", {{Kind::Character, PcKey::Enter, 'x'}}},  // unknown sequence dropped
  };
  for (const auto& [bytes, keys] : cases) {
    // A failure prints the number of bytes, as the raw sequences would act on the terminal that
    // shows the log.
    EXPECT_EQ(decodeTerminalKeys(bytes), keys) << bytes.size();
  }
}

TEST(KeyMapping, PcKeysAndCharactersReachTheirPositions) {
  EXPECT_EQ(keyFor(PcKey::Enter), Keypad::position("ok"));
  EXPECT_EQ(keyFor(PcKey::Escape), Keypad::position("back"));
  EXPECT_EQ(keyFor(PcKey::Backspace), Keypad::position("back"));
  EXPECT_EQ(keyFor(PcKey::Down), Keypad::position("down"));
  EXPECT_EQ(keyFor(PcKey::F5), Keypad::position("f5"));
  // Goes through the whole keypad, so a key added without a character or a label shows up here.
  for (unsigned pos = 0; pos < Keypad::kPositions; ++pos) {
    const uint8_t code = Keypad::code(pos);
    if (code > ' ' && code < 0x7F) {
      // The way back from character to position works only while no two positions share a
      // printable code: the lookup can give just one of them, and the other would fail here.
      EXPECT_EQ(keyForCharacter(static_cast<char>(code)), pos);
      EXPECT_EQ(keyLabel(pos), std::string(1, static_cast<char>(code)));
    } else {
      EXPECT_GT(keyLabel(pos).size(), 1u) << pos;  // "OK", "F1" or an arrow
    }
  }
  EXPECT_FALSE(keyForCharacter('t').has_value());  // only the upper-case T is a key
  EXPECT_FALSE(keyForCharacter(' ').has_value());
}

TEST(TerminalPicture, FitsAndKeepsTheShape) {
  // A cell shows two pixels, one above the other, so the whole panel is 128 x 80 cells and the
  // shape is 8 to 5. With 23 rows the width is 23 * 8 / 5 = 36.8, cut to 36; with 40 columns the
  // height is 40 * 5 / 8 = 25. In a 1 x 1 room the height would come to 0 and is kept at 1.
  const std::pair<std::pair<unsigned, unsigned>, CellSize> cases[] = {
      {{200, 100}, {128, 80}},  // room for every pixel
      {{80, 23}, {36, 23}},     // a classic terminal: height limits
      {{40, 100}, {40, 25}},    // narrow: width limits
      {{1, 1}, {1, 1}},
  };
  for (const auto& [room, want] : cases) {
    const CellSize got = fitPicture(room.first, room.second);
    EXPECT_EQ(got.columns, want.columns) << room.first << "x" << room.second;
    EXPECT_EQ(got.rows, want.rows) << room.first << "x" << room.second;
  }
}

TEST(TerminalPicture, UpperAndLowerPixelsGiveForegroundAndBackground) {
  LcdImage lcd;
  for (unsigned x = 0; x < LcdImage::kWidth; ++x) lcd.setLevel(x, 0, 3);  // top row black
  // At this size each cell holds exactly two pixels. Cell row 0 takes the black pixel row 0 as its
  // foreground and the white row 1 as its background; cell row 1 takes rows 2 and 3, both white.
  const auto rows = drawPicture(lcd, {LcdImage::kWidth, LcdImage::kHeight / 2}, ColourMode::TrueColour);
  ASSERT_EQ(rows.size(), LcdImage::kHeight / 2);
  const auto black = LcdImage::colour(3, false);
  const auto white = LcdImage::colour(0, false);
  auto rgb = [](LcdImage::Rgb c) {
    return std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
  };
  // Found at position 0: the row sets its colour before it draws anything, and so does not depend
  // on what was drawn before it.
  EXPECT_EQ(rows[0].find("\x1b[38;2;" + rgb(black)), 0u);
  EXPECT_NE(rows[0].find("\x1b[48;2;" + rgb(white)), std::string::npos);
  EXPECT_EQ(rows[1].find("\x1b[38;2;" + rgb(white)), 0u);

  const auto palette = drawPicture(lcd, {64, 40}, ColourMode::Palette256);
  EXPECT_EQ(palette[0].find("\x1b[38;5;"), 0u);
  // In palette mode no 24-bit colour may slip in.
  EXPECT_EQ(palette[0].find(";2;"), std::string::npos);
}

TEST(ConsolePane, LineEndsInAnyFormAndControlBytes) {
  ConsoleLog log(3);
  // Five lines go in: an empty one, the banner, "> D 0", the one with the bell byte and "next".
  // The log holds three, so the first two drop off although tail asks for ten. A lone \n and a
  // lone \r each end a line, and the bell becomes a dot.
  log.add("\r\nDorbo Base 0.02 (GCC)\r\n> D 0\n\x07ok\rnext");
  const auto lines = log.tail(10);
  ASSERT_EQ(lines.size(), 3u);  // only three kept
  EXPECT_EQ(lines[0], "> D 0");
  EXPECT_EQ(lines[1], ".ok");
  EXPECT_EQ(lines[2], "next");
  // The newest line counts even while it has no line end yet.
  EXPECT_EQ(log.tail(1).front(), "next");
}

// A trace line stays whole: it goes before the serial line still being
// written, which goes on after it; the oldest lines still drop off.
TEST(ConsolePane, ANoteGoesBeforeTheUnfinishedLine) {
  ConsoleLog log(3);
  log.add("Restart bei 8");
  log.note("[ 1.000000 ms] data abort");
  // Completes the line begun before the note. The \r\n is one line end, otherwise an empty line
  // would stand before the prompt.
  log.add("200001E\r\n> ");
  EXPECT_EQ(log.tail(10),
            (std::deque<std::string>{"[ 1.000000 ms] data abort", "Restart bei 8200001E", "> "}));
  // The note goes in before the open prompt and makes four lines, so the oldest, the first note,
  // is dropped.
  log.note("[ 2.000000 ms] key dropped");
  EXPECT_EQ(log.tail(10),
            (std::deque<std::string>{"Restart bei 8200001E", "[ 2.000000 ms] key dropped", "> "}));
}

TEST(WindowLayoutTest, KeysDoNotOverlapAndAreFoundWhereDrawn) {
  for (unsigned scale : {1u, 3u, 5u}) {
    const WindowLayout layout(scale);
    for (unsigned p = 0; p < Keypad::kPositions; ++p) {
      const Rect r = layout.key(p);
      // Hit testing has to agree with the drawn rectangles: if another key's area took this
      // centre, keyAt would give the wrong position.
      EXPECT_EQ(layout.keyAt(r.x + r.w / 2, r.y + r.h / 2), p);
      EXPECT_FALSE(layout.lcd().contains(r.x, r.y));
      EXPECT_LE(r.x + r.w, layout.width());
      // Keys end at or above the status rows, so the text there is not drawn over them.
      EXPECT_LE(r.y + r.h, layout.status().y);
    }
    EXPECT_FALSE(layout.keyAt(layout.lcd().x + 1, layout.lcd().y + 1).has_value());
    EXPECT_EQ(layout.lcd().w, static_cast<int>(LcdImage::kWidth * scale));
  }
}

// The argv here leaves out the program name; the test puts it in front, as parseArgs expects it
// first.
struct ArgCase {
  std::vector<const char*> argv;
  std::string error;  // part of the message; empty: accepted
};

// The window's status rows at the default scale: a notice or a fault line
// too wide is shortened in its middle, never past the room, its start and end kept.
TEST(WindowLayoutTest, TextTooWideKeepsItsStartAndEnd) {
  const WindowLayout layout(3);
  const int room = layout.statusRow(1).w - 32;
  constexpr int kGlyph = 9;  // pixels a character at the label size takes, roughly
  // The measure is handed to fitText, so no font is needed. It counts bytes, so a two-byte
  // character is 18 wide.
  auto width = [](const std::string& t) { return static_cast<int>(t.size()) * kGlyph; };
  const std::string saved = "state saved to /home/someone/projects/handheld/states/after-the-menu-test.state";
  const std::string fault =
      "[ 5507.133433 ms] data abort in user mode at dorbo_main+0x4 (0x82000020), application \"Faulty read\" "
      "running: warm start; the report will say \"Restart bei 82000028 wegen data Abort, \"";
  // Without this a wider layout could let the long text fit, and the shortening would go untested.
  ASSERT_LT(room, width(fault)) << "the case is one that does not fit";
  for (const std::string& text : {saved, fault, std::string("short"), std::string(400, 'x')}) {
    const std::string fitted = fitText(text, room, width);
    EXPECT_LE(width(fitted), room) << fitted;
    if (width(text) <= room) {
      EXPECT_EQ(fitted, text);
      continue;
    }
    // None of the texts has three dots of its own, so the first "..." is the cut.
    const size_t dots = fitted.find("...");
    ASSERT_NE(dots, std::string::npos) << fitted;
    EXPECT_EQ(text.substr(0, dots), fitted.substr(0, dots)) << "the start is kept";
    EXPECT_TRUE(text.ends_with(fitted.substr(dots + 3))) << "the end is kept";
    // At most one character more than necessary may go. In a room of 100, for example, 11
    // characters (99) or 10 (90) pass, but 9 (81) do not, as 81 is not above 82.
    EXPECT_GT(width(fitted), room - 2 * kGlyph) << "no more is cut than needed";
  }
  // UTF-8 is cut between characters.
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\xC3\xA4";  // ä
  const std::string fitted = fitText(text, 50 * kGlyph, width);
  // Steps over whole two-byte characters; half a character at the start of the tail would put
  // every later pair out of step.
  for (size_t at = fitted.find("...") + 3; at < fitted.size(); at += 2)
    EXPECT_EQ(fitted.substr(at, 2), "\xC3\xA4");
  // Halving and doubling gives back only an even number, so the start must also end on a whole
  // character: 22 stays 22, but 23 would become 22.
  EXPECT_EQ(fitted.find("..."), fitted.find("...") / 2 * 2) << fitted;
}

TEST(CommandLine, OptionsAndTheirErrors) {
  // The limits of --speed are themselves accepted, and the next whole number above is not. Port
  // 70000 is beyond the 16 bits of a port. 15 MIPS divides 30 MHz and 7 does not; even 15 is
  // refused beside --cycles model.
  const ArgCase cases[] = {
      {{"--headless", "--run-for", "1500.5", "fw.elf"}, ""},
      {{"--serial", "tcp:5555", "--gdb=3333", "--gdb-wait"}, ""},
      {{"--serial", "file:/tmp/x", "--app", "a.elf", "--app", "b.bin", "--mips", "15"}, ""},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--run-for"}, "--run-for needs a value"},
      {{"--run-for", "soon"}, "--run-for soon: milliseconds expected"},
      {{"--ui", "web"}, "--ui web: window, terminal or none expected"},
      {{"--serial", "tcp:0"}, "--serial tcp:0"},
      {{"--serial", "tcp:70000"}, "--serial tcp:70000"},
      {{"--serial", "usb"}, "stdio, pty[,wait], tcp:PORT[,wait], file:PATH or none expected"},
      {{"--serial", "stdio,wait"}, "--serial stdio,wait"},
      {{"--serial", "pty,"}, "--serial pty,"},
      {{"--trace", "exc,foo"}, "--trace exc,foo"},
      {{"--mips", "7"}, "N must divide the 30 MHz core clock"},
      {{"--cycles", "slow"}, "model or flat expected"},
      {{"--cycles", "model", "--mips", "15"}, "--mips needs --cycles flat"},
      {{"--speed", "0"}, "--speed 0: a factor of 1e-06 to 1e+06 expected"},
      {{"--speed", "nan"}, "--speed nan: a factor of"},
      {{"--speed", "1000001"}, "--speed 1000001: a factor of"},
      {{"--speed", "1000000"}, ""},
      {{"--speed", "0.000001"}, ""},
      {{"--scale", "17"}, "1 to 16 expected"},
      {{"--gdb-wait"}, "--gdb-wait needs --gdb PORT"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"a.elf", "b.elf"}, "more than one IMAGE given: b.elf"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"dorbo-sim"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const auto parsed = parseArgs(static_cast<int>(argv.size()), argv.data(), "default.elf");
    // Accepted cases need their own branch: an empty string is found in any message, so the search
    // below would pass whatever the error was.
    if (c.error.empty()) {
      EXPECT_EQ(parsed.error, "") << c.argv[0];
    } else {
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.argv[0] << " gave: " << parsed.error;
      EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
  }
}

TEST(CommandLine, ValuesLandWhereTheyBelong) {
  const char* argv[] = {"dorbo-sim", "--headless", "--run-for", "1500.5", "--serial-out", "-",
                        "--mips",    "15",         "--scale",   "2",      "--app",        "a.elf",
                        "--app",     "b.bin",      "--gdb",     "3333"};
  const auto p = parseArgs(static_cast<int>(std::size(argv)), argv, "default.elf");
  ASSERT_EQ(p.error, "");
  const Options& o = p.options;
  EXPECT_EQ(o.image, "default.elf");
  EXPECT_EQ(o.ui, UiKind::None);
  // The fraction survives: 1500.5 ms is 1500 whole milliseconds and half of one, worked out in
  // integers so that the comparison is exact.
  EXPECT_EQ(o.runFor, 1500 * kPsPerMs + kPsPerMs / 2);
  EXPECT_EQ(o.serial.kind, SerialSpec::Kind::Stdio);
  // 30 MHz at 15 million instructions a second leaves 2 cycles for each.
  EXPECT_EQ(o.cyclesPerInstruction, 2u);
  EXPECT_EQ(o.flatCycles, true) << "--mips implies --cycles flat";
  EXPECT_EQ(o.scale, 2u);
  // A repeated --app adds to the list, in the order given, and does not replace the one before.
  EXPECT_EQ(o.apps, (std::vector<std::string>{"a.elf", "b.bin"}));
  EXPECT_EQ(o.gdbPort, 3333);
  // An option not given stays empty, so it can be told apart from a speed that was asked for.
  EXPECT_FALSE(o.speed.has_value());

  const char* tcp[] = {"dorbo-sim", "--serial", "tcp:4444", "fw.bin"};
  const auto t = parseArgs(4, tcp, "default.elf");
  EXPECT_EQ(t.options.serial.kind, SerialSpec::Kind::Tcp);
  EXPECT_EQ(t.options.serial.port, 4444);
  EXPECT_FALSE(t.options.serial.wait);
  // An image on the command line takes the place of the default passed to parseArgs.
  EXPECT_EQ(t.options.image, "fw.bin");

  // Where the other side comes later the line may wait for it.
  struct Waiting {
    const char* value;
    SerialSpec::Kind kind;
    uint16_t port;
  };
  // The suffix must come off before the port is read, and the port must survive it. A
  // pseudo-terminal has no port, so 0 is expected there.
  for (const Waiting w : {Waiting{"tcp:4444,wait", SerialSpec::Kind::Tcp, 4444},
                          Waiting{"pty,wait", SerialSpec::Kind::Pty, 0}}) {
    // This argv and the p below hide the outer ones of the same names; the checks in the loop see
    // only this case.
    const char* argv[] = {"dorbo-sim", "--serial", w.value};
    const auto p = parseArgs(3, argv, "default.elf");
    EXPECT_EQ(p.error, "") << w.value;
    EXPECT_EQ(p.options.serial.kind, w.kind) << w.value;
    EXPECT_EQ(p.options.serial.port, w.port) << w.value;
    EXPECT_TRUE(p.options.serial.wait) << w.value;
  }
}

}  // namespace
}  // namespace dorbo::sim::ui
