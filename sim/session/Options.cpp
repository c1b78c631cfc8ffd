/*
 * Turns the command line into an Options and builds the --help text, both from one table of rows.
 * parseArgs walks the arguments, finds the row for each option and runs its setter, which checks
 * the value and either stores it in the Options or hands back an error text. Rules that span two
 * options are checked once all arguments are read, so their order on the command line does not
 * matter there. helpText joins fixed prose with the usage lines of the same rows, the script words
 * and a list of limits computed from the constants of other modules.
 */
#include "session/Options.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>

#include "board/Image.h"
#include "board/LcdImage.h"
#include "board/Placement.h"
#include "board/StateFile.h"
#include "chip/Uart.h"
#include "core/Trace.h"
#include "debug/GdbPoints.h"
#include "debug/GdbProtocol.h"
#include "io/Outbox.h"
#include "observe/Tracefile.h"
#include "script/Script.h"
#include "serial/SerialPort.h"

namespace dorbo::sim::session {

using script::kAdcMax;
using script::parseMilliseconds;

namespace {

// Converts the whole of s or nothing: std::from_chars skips no leading blanks, takes no plus sign
// and ignores the locale, and an out-of-range number comes back as an error. For a double it does
// accept "inf" and "nan", so callers have to check the range themselves.
template <typename T>
std::optional<T> number(std::string_view s) {
  T v{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The comparison with the end of the text refuses trailing characters: "12x" converts to 12 but
  // leaves ptr at the x, so the result is empty.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// With %g the bounds of --speed come out short: 1e-6 as "1e-06" and 1e6 as "1e+06", where
// std::to_string would print a fixed six decimals. The longest %g result is far below 32
// characters.
std::string factor(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// Parsed as unsigned and narrowed only after the range check, so 70000 is refused instead of
// wrapping to 4464. Port 0 is refused too. Serves both --serial tcp:PORT and --gdb.
std::optional<uint16_t> port(std::string_view s) {
  auto p = number<unsigned>(s);
  if (!p || *p == 0 || *p > 65535) return std::nullopt;
  return static_cast<uint16_t>(*p);
}

constexpr std::string_view kWaitSuffix = ",wait";

// Reads the value of --serial; an empty result means it has none of the accepted forms, and the
// setter then supplies the message.
std::optional<SerialSpec> serialSpec(std::string_view s) {
  using Kind = SerialSpec::Kind;
  // These two compare the whole value, suffix included, so "stdio,wait" and "none,wait" match
  // nothing below either and are refused.
  if (s == "stdio") return SerialSpec{Kind::Stdio, 0, {}};
  if (s == "none") return SerialSpec{Kind::None, 0, {}};
  // The two where the other side comes later may wait for it.
  const bool wait = s.ends_with(kWaitSuffix);
  // The value without its suffix: "tcp:2000,wait" becomes "tcp:2000" with wait true, and the port
  // is then read from "2000".
  const std::string_view line = wait ? s.substr(0, s.size() - kWaitSuffix.size()) : s;
  if (line == "pty") return SerialSpec{Kind::Pty, 0, {}, wait};
  if (line.starts_with("tcp:")) {
    auto p = port(line.substr(4));
    if (!p) return std::nullopt;
    return SerialSpec{Kind::Tcp, *p, {}, wait};
  }
  // Tests s and not the shortened line, because a file name may itself end in ",wait" and must be
  // kept whole. The size check refuses "file:" with no path after it.
  if (s.starts_with("file:") && s.size() > 5) return SerialSpec{Kind::File, 0, std::string(s.substr(5))};
  return std::nullopt;
}

// The table is built on the first call and lives until the program ends, so the references and
// spans handed out stay valid. A row with a section opens a group in --help and the rows after it
// belong to that group until the next section, so a new row's place decides its heading. The array
// size must be raised along with a new row, or the code does not compile.
const std::array<OptionSpec, 28>& rows() {
  static const std::array<OptionSpec, 28> table{{
      {"--flash2",
       true,
       [](Options& o, std::string_view v) {
         o.flash2 = v;
         return std::string();
       },
       "Images",
       {{"--flash2 FILE", ".elf or .bin for flash bank 2 at 0x82000000"}}},
      {"--app",
       true,
       [](Options& o, std::string_view v) {
         // Appends where other value options overwrite, so each --app adds one more image, kept in
         // command line order.
         o.apps.emplace_back(v);
         return std::string();
       },
       {},
       {{"--app FILE",
         "application image (.elf or .bin) placed at the address\n"
         "its header names, in bank 0 or 2; may be repeated"}}},
      {"--ui",
       true,
       [](Options& o, std::string_view v) {
         // UiKind::Default has no name here: it stays in the Options only when neither --ui nor
         // --headless is given, which lets later code tell "not chosen" from "none".
         static constexpr std::pair<std::string_view, UiKind> kKinds[] = {
             {"window", UiKind::Window}, {"terminal", UiKind::Terminal}, {"none", UiKind::None}};
         for (const auto& [name, kind] : kKinds) {
           if (v == name) {
             o.ui = kind;
             return std::string();
           }
         }
         return std::string("window, terminal or none expected");
       },
       "Front end",
       {{"--ui window|terminal|none",
         "the window when a display is available, else the\n"
         "terminal when standard output is one, else none"}}},
      {"--headless",
       false,
       [](Options& o, std::string_view) {
         // Writes the same field as --ui, so of the two the later one on the command line wins.
         o.ui = UiKind::None;
         return std::string();
       },
       {},
       {{"--headless", "the same as --ui none"}}},
      {"--scale",
       true,
       [](Options& o, std::string_view v) {
         auto n = number<unsigned>(v);
         // The scale stays an unset optional when the option is absent, since the window and the
         // screenshots have different defaults.
         if (!n || *n == 0 || *n > kMaxScale)
           return std::string("1 to ") + std::to_string(kMaxScale) + " expected";
         o.scale = *n;
         return std::string();
       },
       {},
       {{"--scale N",
         "LCD pixel size in the window (default 3) and in\n"
         "screenshots (default 1); 1 to 16"}}},
      {"--speed",
       true,
       [](Options& o, std::string_view v) {
         auto x = number<double>(v);
         // Written as a negated "within the bounds" so that "nan" is refused: each comparison with
         // a NaN is false, and the negation turns that into an error. Testing for below or above
         // the bounds instead would let it through.
         if (!x || !(*x >= kMinSpeed && *x <= kMaxSpeed))
           return "a factor of " + factor(kMinSpeed) + " to " + factor(kMaxSpeed) + " expected";
         o.speed = *x;
         return std::string();
       },
       {},
       {{"--speed X", "virtual time at X times the wall clock, " + factor(kMinSpeed) + " to " +
                          factor(kMaxSpeed) +
                          "\n"
                          "(default 1 in the window and the terminal, and when\n"
                          "neither can be had and neither --run-for nor --script\n"
                          "ends the run; as fast as possible with --headless)"}}},
      {"--run-for",
       true,
       [](Options& o, std::string_view v) {
         // A failed parse leaves runFor empty, and that same emptiness selects the error text in
         // the next line.
         o.runFor = parseMilliseconds(v);
         return o.runFor ? std::string() : std::string("milliseconds expected");
       },
       "Run",
       {{"--run-for MS",
         "end after MS virtual milliseconds (with a script: not\n"
         "before the script has ended)"}}},
      {"--script",
       true,
       [](Options& o, std::string_view v) {
         o.script = v;
         return std::string();
       },
       {},
       {{"--script FILE", "carry out an emulator script (see below)"}}},
      {"--record",
       true,
       [](Options& o, std::string_view v) {
         o.record = v;
         return std::string();
       },
       {},
       {{"--record FILE",
         "write every input of the run as a script with its\n"
         "virtual times; --script FILE replays it exactly"}}},
      {"--screenshot",
       true,
       [](Options& o, std::string_view v) {
         o.screenshot = v;
         return std::string();
       },
       {},
       {{"--screenshot FILE.png", "the LCD at the end of the run"}}},
      {"--video",
       true,
       [](Options& o, std::string_view v) {
         o.video = v;
         return std::string();
       },
       {},
       {{"--video FILE.gif",
         "the LCD as an animated GIF in virtual time, from the\n"
         "start to the end: a frame for each change of the\n"
         "picture or the backlight, at most one per 20 ms, at\n"
         "the screenshots' scale; the same run gives the same file"}}},
      {"--save-state",
       true,
       [](Options& o, std::string_view v) {
         o.saveState = v;
         return std::string();
       },
       {},
       {{"--save-state FILE",
         "the board state at the end of the run (CPU, every block,\n"
         "RAM, flash, panel, keys, clock, serial bytes in flight)"}}},
      {"--load-state",
       true,
       [](Options& o, std::string_view v) {
         o.loadState = v;
         return std::string();
       },
       {},
       {{"--load-state FILE",
         "start from a state saved with the same images in flash\n"
         "(exit 2 for a state of other images, another version or\n"
         "a damaged one)"}}},
      {"--history",
       false,
       [](Options& o, std::string_view) {
         o.history = true;
         return std::string();
       },
       {},
       {{"--history",
         "keep the last minute of the run to go back in (always\n"
         "on in the window and the terminal and with --gdb)"}}},
      {"--mips",
       true,
       [](Options& o, std::string_view v) {
         auto n = number<unsigned>(v);
         // Zero has to be ruled out before the remainder is taken, as dividing by zero is
         // undefined. The remainder keeps the cycles per instruction whole: 4 leaves 2 and is
         // refused, and 60 leaves 30 and is refused as well. The divisors in the message are
         // written by hand and go with kCoreMHz at 30.
         if (!n || *n == 0 || kCoreMHz % *n != 0) {
           return std::string("N must divide the ") + std::to_string(kCoreMHz) +
                  " MHz core clock (1, 2, 3, 5, 6, 10, 15 or 30)";
         }
         // For --mips 10 this is 30 / 10 = 3 cycles for each instruction; --mips 30 gives 1, the
         // same as the default.
         o.cyclesPerInstruction = kCoreMHz / *n;
         // Remembered separately because cyclesPerInstruction is 1 both by default and after
         // --mips 30. parseArgs needs to know that the option was given to check it against
         // --cycles.
         o.mipsGiven = true;
         return std::string();
       },
       {},
       {{"--mips N",
         "with --cycles flat (which it implies): instructions per\n"
         "virtual microsecond at the 30 MHz core clock: 30\n"
         "(default), 15, 10, 6, 5, 3, 2 or 1"}}},
      {"--cycles",
       true,
       [](Options& o, std::string_view v) {
         if (v != "model" && v != "flat") return std::string("model or flat expected");
         // An explicit "model" stores false, which differs from leaving the optional unset:
         // parseArgs refuses --mips with the first and accepts it with the second.
         o.flatCycles = v == "flat";
         return std::string();
       },
       {},
       {{"--cycles model|flat",
         "what an instruction takes: the ARM7TDMI-S's cycles with\n"
         "the bus timing the firmware sets (model, the default),\n"
         "or one cycle each (flat; --mips sets how many)"}}},
      {"--battery",
       true,
       [](Options& o, std::string_view v) {
         auto n = number<unsigned>(v);
         // Zero is a valid level here, unlike for --scale. The bound is tested on the unsigned
         // value before the cast to 16 bits, so a large number cannot wrap into the range.
         if (!n || *n > kAdcMax) return std::string("0 to ") + std::to_string(kAdcMax) + " expected";
         o.battery = static_cast<uint16_t>(*n);
         return std::string();
       },
       {},
       {{"--battery LEVEL",
         "the battery input (AIN5) at LEVEL, 0-1023 (default 850,\n"
         "a charged battery); scripts may change it with adc 5"}}},
      {"--check-stacks",
       false,
       [](Options& o, std::string_view) {
         o.checkStacks = true;
         return std::string();
       },
       {},
       {{"--check-stacks",
         "stop at the first instruction that moves a mode's stack\n"
         "pointer out of its stack, naming mode, pc and symbol\n"
         "(exit 1); every instruction is watched, so runs are slower"}}},
      {"--coverage",
       true,
       [](Options& o, std::string_view v) {
         o.coverage = v;
         return std::string();
       },
       {},
       {{"--coverage FILE.info",
         "add the times each source line of the firmware and of\n"
         "the applications ran to FILE (an lcov tracefile, made\n"
         "when missing; genhtml shows it)"}}},
      {"--profile",
       true,
       [](Options& o, std::string_view v) {
         o.profile = v;
         return std::string();
       },
       {},
       {{"--profile FILE",
         "write the instructions of every function, its own and\n"
         "with what it calls, in callgrind's format\n"
         "(callgrind_annotate FILE, kcachegrind FILE)"}}},
      {"--trace",
       true,
       [](Options& o, std::string_view v) {
         unsigned mask = 0;
         // Trace::parse delivers its bits through mask, so it has to run before mask is stored.
         // The result is kept in a variable because it also chooses the return value.
         const bool known = Trace::parse(v, mask);
         o.trace = mask;
         return known
                    ? std::string()
                    : std::string(
                          "comma list of exc, irq, uart, timer, vic, unimpl, fault, firmware, all expected");
       },
       {},
       {{"--trace LIST",
         "comma list of exc, irq, uart, timer, vic, unimpl, fault\n"
         "(warm starts and why, applications' results), firmware\n"
         "(what the firmware drops: events, keys, serial output,\n"
         "received characters), all; to standard error with\n"
         "virtual time stamps. Default: fault in the window and\n"
         "the terminal, nothing headless"}}},
      {"--serial",
       true,
       [](Options& o, std::string_view v) {
         auto s = serialSpec(v);
         // Stored only on success, so a refused value leaves the earlier setting in place.
         if (s) o.serial = *s;
         return s ? std::string()
                  : std::string("stdio, pty[,wait], tcp:PORT[,wait], file:PATH or none expected");
       },
       "Serial line (UART0, raw bytes both ways)",
       {{"--serial stdio|pty|tcp:PORT|file:PATH|none",
         "stdio (default): standard output and input; pty: a\n"
         "pseudo-terminal whose path is printed; tcp:PORT: listen\n"
         "on 127.0.0.1:PORT; file:PATH: output to PATH"},
        {"--serial pty,wait, --serial tcp:PORT,wait",
         "the same, with the CPU held at reset until the\n"
         "pseudo-terminal is opened or a client connects, so that\n"
         "nothing the firmware sends is lost"}}},
      {"--serial-out",
       true,
       [](Options& o, std::string_view v) {
         // Shares its field with --serial, and the later of the two wins. The value is taken as a
         // plain file name without looking for the forms of --serial, so "tcp:2000" here names a
         // file.
         o.serial = v == "-" ? SerialSpec{SerialSpec::Kind::Stdio, 0, {}}
                             : SerialSpec{SerialSpec::Kind::File, 0, std::string(v)};
         return std::string();
       },
       {},
       {{"--serial-out FILE", "output to FILE, - for standard output"}}},
      {"--gdb",
       true,
       [](Options& o, std::string_view v) {
         o.gdbPort = port(v);
         return o.gdbPort ? std::string() : std::string("port 1-65535 expected");
       },
       "Debugger",
       {{"--gdb PORT", "GDB remote stub on 127.0.0.1:PORT"}}},
      {"--gdb-wait",
       false,
       [](Options& o, std::string_view) {
         // Only noted here; whether --gdb was given as well is checked after the loop, so the two
         // may come in either order.
         o.gdbWait = true;
         return std::string();
       },
       {},
       {{"--gdb-wait", "hold the CPU at reset until the debugger continues"}}},
      {"--help",
       false,
       [](Options&, std::string_view) { return std::string(); },
       {},
       {{"--help", "this text"}}},
      {"--version",
       false,
       [](Options&, std::string_view) { return std::string(); },
       {},
       {{"--version", "the version of dorbo-sim"}}},
      // Short for --help, not listed.
      {"-h", false, [](Options&, std::string_view) { return std::string(); }, {}, {}},
  }};
  return table;
}

}  // namespace

// Stops at the first bad argument and returns with the error set. The Options are then only partly
// filled: neither the checks on pairs of options nor the default image have been applied, so a
// caller must look at error before using them.
ParsedArgs parseArgs(int argc, const char* const* argv, const std::string& defaultImage) {
  ParsedArgs result;
  Options& o = result.options;
  // Tracks that an IMAGE argument was seen instead of testing the name for being empty, so even an
  // empty argument counts as the one image allowed.
  bool haveImage = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inlineValue;
    // Splits "--scale=4" into "--scale" and "4" at the first '=', so a value may contain further
    // ones. Only arguments with two dashes are split; an image path with '=' in it stays whole.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // A lone "-" is taken as an image name, while everything else with a leading dash has to be a
    // known option.
    if (!arg.starts_with("-") || arg == "-") {
      if (haveImage) {
        result.error = "more than one IMAGE given: " + std::string(argv[i]);
        return result;
      }
      o.image = arg;
      haveImage = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& s : rows()) {
      // Names must match in full, so abbreviations are unknown options. There is no early exit: if
      // two rows had the same name, the later would be used.
      if (s.name == arg) spec = &s;
    }
    if (!spec) {
      result.error = "unknown option " + std::string(arg) + " (see --help)";
      return result;
    }
    // Parsing goes on after this, so a bad argument further along still sets error next to help or
    // version, and the caller decides which counts.
    if (arg == "--help" || arg == "-h") result.help = true;
    if (arg == "--version") result.version = true;
    std::string_view value;
    if (spec->takesValue) {
      // Tests whether there was an '=', not whether text follows it: "--script=" passes an empty
      // value to the setter and does not use up the next argument.
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        // Takes the next argument whatever it looks like and steps the loop past it. This is what
        // lets "--serial-out -" work, but it also means "--script --history" names a script called
        // "--history".
        value = argv[++i];
      } else {
        result.error = std::string(arg) + " needs a value";
        return result;
      }
    } else if (inlineValue) {
      // Without this a flag written as "--history=no" would be switched on and its value silently
      // ignored.
      result.error = std::string(arg) + " takes no value";
      return result;
    }
    // Setters without a value get an empty view and ignore it. Since they run in command line
    // order, repeating a single-valued option keeps the last value, yet each earlier one must have
    // been good too.
    if (auto why = spec->set(o, value); !why.empty()) {
      result.error = std::string(arg) + " " + std::string(value) + ": " + why;
      return result;
    }
  }
  if (o.gdbWait && !o.gdbPort) result.error = "--gdb-wait needs --gdb PORT";
  // Comparing the optional with false is true only when --cycles model was given; an unset one
  // does not equal false. So --mips alone passes. The test has to come before the next line, which
  // sets flatCycles and would hide the conflict. If the --gdb-wait check failed too, this message
  // replaces that one.
  if (o.mipsGiven && o.flatCycles == false) result.error = "--mips needs --cycles flat";
  if (o.mipsGiven) o.flatCycles = true;
  // The default is filled in last, so an IMAGE anywhere on the command line takes precedence.
  if (!haveImage) o.image = defaultImage;
  return result;
}

// The span points into the static table, so it may be kept as long as the program runs.
std::span<const OptionSpec> optionTable() { return rows(); }

namespace {

// One entry of --help: the usage, then its text from the help column on;
// a usage that reaches the column has its text start on the next line.
void appendHelpRow(std::string& out, std::string_view usage, std::string_view text) {
  // "--app FILE" gives a lead of 12 characters, padded to 24 with its text beside it. "--ui
  // window|terminal|none" gives 27, so its text starts on the line below.
  std::string lead = "  " + std::string(usage);
  // Returning before the padding keeps blanks off the end of the line.
  if (text.empty()) {
    out += lead + "\n";
    return;
  }
  // A lead of exactly kHelpColumn characters also gets its own line, since no blank would be left
  // between it and the text.
  if (lead.size() < kHelpColumn) {
    lead.resize(kHelpColumn, ' ');
  } else {
    out += lead + "\n";
    lead.assign(kHelpColumn, ' ');
  }
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    out += lead;
    // On the last line end is npos and the length is huge; substr cuts it to what remains, so no
    // special case is needed.
    out += text.substr(start, end - start);
    out += '\n';
    if (end == std::string_view::npos) return;
    start = end + 1;
    // From the second line on the lead is all blanks, which lines continuation text up under the
    // first line and drops the usage.
    lead.assign(kHelpColumn, ' ');
  }
}

// The options and script words, each under the heading of its group.
std::string tablesText() {
  std::string out;
  for (const auto& row : rows()) {
    if (!row.section.empty()) out += std::string(row.section) + ":\n";
    // A row can have several entries, as --serial does with its waiting forms, or none, as -h
    // does, which is how the short form stays out of the list.
    for (const auto& [usage, text] : row.help) appendHelpRow(out, usage, text);
  }
  out += "\nScript commands, one a line; '#' at the start or after a blank begins a comment:\n";
  for (const auto& word : script::words()) {
    // Script words with an empty usage are left out, much like an option row without help entries.
    if (!word.usage.empty()) appendHelpRow(out, word.usage, word.help);
  }
  return out;
}

// Whole-number division: 4096 bytes print as "4 KiB", but 1536 would print as "1 KiB". A limit
// that is not a multiple of the unit would be shown too low, here and in mib.
std::string kib(size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }
std::string mib(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// What the emulator holds at most of what comes from outside.
std::string limitsText() {
  // The largest picture in pixels, width by height, each multiplied by the largest scale.
  const std::string largestPicture = std::to_string(LcdImage::kWidth * LcdImage::kMaxScale) + " x " +
                                     std::to_string(LcdImage::kHeight * LcdImage::kMaxScale);
  // The figures that come from constants follow a change of those constants by themselves; the
  // prose around them, with its line breaks and indentation, is laid out by hand and may need
  // adjusting when a figure gets longer.
  return "Limits (input past them is refused or dropped, never held without bound):\n"
         "  images                a .bin up to a flash bank (" +
         mib(flash::kBankSize) +
         "), an ELF file up\n"
         "                        to " +
         mib(kMaxElfFile) +
         ", checked before the file is read\n"
         "  state files           up to " +
         mib(statefile::kMaxFileBytes) +
         ", checked the same way\n"
         "  tracefiles            --coverage adds to one up to " +
         mib(observe::kMaxTracefileBytes) +
         "\n"
         "  scripts               up to " +
         mib(script::kMaxScriptBytes) +
         ", checked the same way; images,\n"
         "                        states, scripts and pictures are read from regular\n"
         "                        files (images, states, scripts: or character devices),\n"
         "                        never from a pipe that could keep the run waiting\n"
         "  --speed               " +
         factor(kMinSpeed) + " to " + factor(kMaxSpeed) +
         "\n"
         "  serial input          " +
         kib(Uart::kRxLineLimit) +
         " wait for the line's rate; more is dropped,\n"
         "                        as a real line loses it (--trace uart counts it)\n"
         "  serial output         " +
         kib(serial::SerialPort::kLineBacklog) +
         " (and as much in the kernel) wait for a client that\n"
         "                        does not keep up; then it is dropped, the run goes on;\n"
         "                        a pseudo-terminal loses the bytes instead\n"
         "  debugger output       " +
         kib(io::Outbox::kDefaultLimit) +
         " wait for a debugger that does not read; then it\n"
         "                        is dropped, the run goes on\n"
         "  GDB packets           " +
         std::to_string(debug::gdb::kPacketSize) +
         " bytes (qSupported PacketSize); longer: refused\n"
         "  breakpoints           " +
         std::to_string(debug::GdbPoints::kMaxBreakpoints) + " and " +
         std::to_string(debug::GdbPoints::kMaxWatchpoints) +
         " watchpoints from a debugger; an insert past\n"
         "                        them gets an error reply (E03)\n"
         "  expect-lcd, wait-lcd  the panel at scale 1 to " +
         std::to_string(LcdImage::kMaxScale) + " (up to " + largestPicture +
         "),\n"
         "                        checked from the header when the script is read\n\n";
}

}  // namespace

// Assembles the text in reading order: usage with the default image's path, the option and script
// tables, notes on script words and keys, the limits, then the exit statuses. It returns the text
// and prints nothing.
std::string helpText(const std::string& defaultImage) {
  // Raw strings keep the backslashes and quotes of the escape list as typed. A closing parenthesis
  // directly followed by a double quote would end the literal, so the prose must not contain that
  // pair. The line breaks next to the joins are part of the output and make the blank lines
  // between sections.
  return R"(Usage: dorbo-sim [OPTIONS] [IMAGE]
Runs a firmware image on the emulated Dorbo handheld (LPC2220, 128 x 160 LCD,
42-key keypad, serial port). IMAGE is an .elf or a raw .bin for flash bank 0
at 0x80000000; without it the firmware installed with dorbo-sim runs (in
../share/dorbo from the program's directory):
  )" + defaultImage +
         R"(

)" + tablesText() +
         R"(TEXT is the rest of the line or "quoted"; escapes \r \n \t \\ \" \xNN. A
trailing number after unquoted expect TEXT is its MS. KEY is ok, back, left,
right, up, down, f1-f5 (in any case), the character of a key (2, r, *, ...)
or pos:N (0-41).

Keys in the window and the terminal: arrows, Enter (ok), Escape or Backspace
(back), F1-F5 and the characters of the keys. Window: a key stays down as long
as its host key. Terminal (which gives no releases): each key is a tap; Tab
switches typing between the keypad and the serial console, Ctrl-Q quits.
F6 saves the board state and F7 loads it: the file of --load-state, else
dorbo-sim.state in the working directory; never the --save-state file, which
only the end of the run writes (where they would be one file, F6 and F7 use its
name with .f6 added); the status line names the file written.
F8: holding F8 runs time backwards a frame at a time, up to a minute back.
F9 starts and ends a video of the LCD (the file of --video, else dorbo-sim.gif).

)" + limitsText() +
         R"(Exit status: 0 at a normal end, 1 when a script check fails, the CPU halts or
output cannot be written (a full disk, say), 2 for bad usage or input
(unreadable, oversized or misplaced image, bad script line, output path
without its directory), 130 or 143 when SIGINT or SIGTERM stops a script
before its end (the message names the script's line).
)";
}

}  // namespace dorbo::sim::session
