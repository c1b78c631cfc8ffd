// dorbo-sim as a program: its help, its exit statuses, its one-line messages
// for bad input, and headless runs of the firmware with scripts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "SimProcess.h"
#include "board/LcdImage.h"
#include "script/Script.h"
#include "session/Options.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool oneLine(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

// Processor time (user and system) of the children this test has waited for.
double childCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// --help shows every row of the option table and every script word, each
// usage at the start of a line; the rest of the text is not in the tables.
TEST(Cli, HelpListsOptionsAndScriptCommands) {
  const Outcome r = runSim({"--help"});
  EXPECT_EQ(r.status, 0);
  const auto listed = [&](std::string_view usage) {
    return r.out.find("\n  " + std::string(usage)) != std::string::npos;
  };
  for (const auto& row : sim::session::optionTable()) {
    const std::string name(row.name);
    // Only a short form may be left out.
    EXPECT_TRUE(!row.help.empty() || !name.starts_with("--")) << name;
    for (const auto& [usage, text] : row.help) {
      EXPECT_TRUE(usage.starts_with(name)) << usage;
      EXPECT_TRUE(listed(usage)) << usage;
      EXPECT_NE(r.out.find(text.substr(0, text.find('\n'))), std::string::npos) << usage;
    }
    // The usage names a value exactly when the option takes one.
    if (!row.help.empty()) {
      EXPECT_EQ(row.help.front().usage.starts_with(name + " "), row.takesValue) << name;
    }
  }
  for (const auto& word : sim::script::words()) {
    EXPECT_NE(r.out.find(std::string(word.word)), std::string::npos) << word.word;
    if (!word.usage.empty()) {
      EXPECT_TRUE(word.usage.starts_with(word.word)) << word.usage;
      EXPECT_TRUE(listed(word.usage)) << word.usage;
    }
  }
  const std::string defaultImage = firmwareElf();
  for (const char* words : {"Usage: dorbo-sim [OPTIONS] [IMAGE]", "F6 saves the board state and F7",
                            "holding F8 runs time backwards", "Limits (", defaultImage.c_str()}) {
    EXPECT_NE(r.out.find(words), std::string::npos) << words;
  }
}

// Each row of the option table asks for its value or refuses one as the
// table says, with status 2 and one line.
TEST(Cli, EveryOptionTakesAValueOrNoneAsItsRowSays) {
  for (const auto& row : sim::session::optionTable()) {
    const std::string name(row.name);
    if (!row.takesValue && !name.starts_with("--")) continue;  // a short form has no =VALUE
    const Outcome r = row.takesValue ? runSim({"--headless", name}) : runSim({"--headless", name + "=1"});
    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(name + (row.takesValue ? " needs a value" : " takes no value")), std::string::npos)
        << r.err;
  }
}

TEST(Cli, BadInputGivesStatusTwoAndOneLine) {
  const auto dir = scratchDir("cli-bad-input");
  write(dir / "text.elf", "this is no image at all\n");
  {
    std::ofstream big(dir / "big.bin", std::ios::binary);
    big << std::string(4 * 1024 * 1024 + 1, '\xff');
  }
  write(dir / "bad.txt", "wait 10\n# comment\nkey nokey\n");
  write(dir / "empty.bin", "");

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--headless", (dir / "missing.elf").string()}, "missing.elf"},
      {{"--headless", (dir / "text.elf").string()}, "text.elf"},
      {{"--headless", (dir / "big.bin").string()}, "big.bin"},
      {{"--headless", "--flash2", (dir / "big.bin").string()}, "big.bin"},
      {{"--headless", "--flash2", (dir / "empty.bin").string()}, "empty.bin"},
      {{"--headless", "--app", (dir / "missing.elf").string()}, "missing.elf"},
      {{"--headless", "--script", (dir / "bad.txt").string()}, "bad.txt:3: key: unknown key 'nokey'"},
      {{"--headless", "--script", (dir / "none.txt").string()}, "cannot open " + (dir / "none.txt").string()},
      {{"--headless", "--wat"}, "unknown option --wat"},
      {{"--ui"}, "--ui needs a value"},
      {{"--headless", "--battery", "1024"}, "--battery 1024: 0 to 1023 expected"},
      {{"--headless", "--serial", "file:" + (dir / "no/such/dir/out").string()}, "no directory"},
      {{"--headless", "--serial", "stdio,wait"}, "--serial stdio,wait: stdio, pty[,wait], tcp:PORT[,wait]"},
      {{"--headless", "--serial", "tcp:0,wait"}, "--serial tcp:0,wait: stdio"},
  };
  for (const auto& c : cases) {
    const Outcome r = runSim(c.args);
    EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("dorbo-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A run cut in two at a saved state gives what the whole run gives: the
// serial output of both halves and the LCD at the end, from the command
// line and from a script; a state that does not belong ends the run with 2.
TEST(Cli, StatesCutARunInTwoHalvesThatAddUp) {
  const auto dir = scratchDir("cli-states");
  const std::string state = (dir / "menu.state").string();
  const Outcome whole =
      runSim({"--headless", "--run-for", "5500", "--screenshot", (dir / "whole.png").string()});
  ASSERT_EQ(whole.status, 0) << whole.err;

  // Keeping a history (a state at every key and serial byte, and now and
  // then) changes nothing of a run with keys and the monitor.
  for (const char* script : {"menu.txt", "monitor.txt"}) {
    const std::string path = sourceDir() + "/tests/scripts/" + script;
    const Outcome plain =
        runSim({"--headless", "--script", path, "--screenshot", (dir / "plain.png").string()});
    const Outcome kept =
        runSim({"--headless", "--history", "--script", path, "--screenshot", (dir / "kept.png").string()});
    ASSERT_EQ(plain.status, 0) << script << ": " << plain.err;
    ASSERT_EQ(kept.status, 0) << script << ": " << kept.err;
    EXPECT_EQ(kept.out, plain.out) << script;
    EXPECT_EQ(readFile(dir / "kept.png"), readFile(dir / "plain.png")) << script;
  }

  const Outcome first = runSim({"--headless", "--run-for", "3500", "--save-state", state});
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome second = runSim({"--headless", "--load-state", state, "--run-for", "2000", "--screenshot",
                                 (dir / "second.png").string()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out + second.out, whole.out);
  EXPECT_EQ(readFile(dir / "second.png"), readFile(dir / "whole.png"));

  // In a script: go back to the state and the banner comes again; the LCD
  // at the end is the same.
  write(dir / "again.txt",
        "wait 3500\nsave-state " + state + "\nwait 2000\nload-state " + state + "\nwait 2000\n");
  const Outcome again = runSim(
      {"--headless", "--script", (dir / "again.txt").string(), "--screenshot", (dir / "again.png").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, whole.out);
  EXPECT_EQ(readFile(dir / "again.png"), readFile(dir / "whole.png"));

  write(dir / "bad.txt", "wait 10\nload-state " + (dir / "again.txt").string() + "\n");
  // The good state spoilt: another format version in its header, a bit
  // flipped in the middle, the end cut off.
  const std::string good = readFile(state);
  const auto spoilt = [&](const char* name, const std::function<void(std::string&)>& spoil) {
    std::string bytes = good;
    spoil(bytes);
    write(dir / name, bytes);
    return (dir / name).string();
  };
  constexpr size_t kVersionAt = 8;
  const std::string hello = buildDir() + "/sdk/apps/hello/hello.elf";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case refused[] = {
      {{"--headless", "--app", hello, "--load-state", state}, "other images"},
      {{"--headless", "--load-state", spoilt("version.state", [](std::string& b) { b[kVersionAt] ^= 0x02; })},
       "the state is of format version"},
      {{"--headless", "--load-state", spoilt("bit.state", [](std::string& b) { b[b.size() / 2] ^= 0x10; })},
       "the state is damaged: its checksum does not match"},
      {{"--headless", "--load-state", spoilt("cut.state", [](std::string& b) { b.resize(b.size() - 1); })},
       "the state is damaged"},
      {{"--headless", "--load-state", (dir / "none.state").string()}, "cannot open"},
      {{"--headless", "--script", (dir / "bad.txt").string()},
       "bad.txt:2: " + (dir / "again.txt").string() + ": not a dorbo-sim state"},
      {{"--headless", "--run-for", "1", "--save-state", (dir / "no/such/dir.state").string()},
       "no directory"},
  };
  for (const Case& c : refused) {
    const Outcome r = runSim(c.args);
    EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const bool loadsAtStart = std::find(c.args.begin(), c.args.end(), "--load-state") != c.args.end();
    if (loadsAtStart) {
      EXPECT_EQ(r.out, "") << c.says << ": the board ran";
    }
  }
}

TEST(Cli, HeadlessBootPrintsTheBannerAndEndsAtTheGivenTime) {
  const Outcome r = runSim({"--headless", "--run-for", "2000"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The banner, then the command monitor's prompt.
  EXPECT_EQ(r.out, "\r\nDorbo Base 0.02 (GCC)\r\n>");
  EXPECT_EQ(r.err, "");

  // The trace goes to standard error, stamped with virtual time.
  const Outcome traced =
      runSim({"--headless", "--run-for", "100", "--serial", "none", "--trace", "exc,uart"});
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_EQ(traced.out, "");
  EXPECT_NE(traced.err.find("ms] power-on reset: supervisor mode at 0x00000000\n"), std::string::npos)
      << traced.err;
  EXPECT_EQ(traced.err.find("invalid mode"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("ms] UART0 TXD 0x44"), std::string::npos) << traced.err;  // the 'D' of the banner

  // The stack guard watches the whole boot into the main menu and finds nothing.
  const Outcome guarded = runSim({"--headless", "--run-for", "3500", "--check-stacks"});
  EXPECT_EQ(guarded.status, 0) << guarded.err;
  EXPECT_EQ(guarded.out, "\r\nDorbo Base 0.02 (GCC)\r\n>");
}

// --speed paces virtual time to the wall clock: a run cannot end before its
// virtual length divided by the factor has passed, while the board has
// nothing due it sleeps (a loop that waited by spinning would take a whole
// core), and at any factor it ends (above about 25 the idle wait alone once
// passed the lag limit, and virtual time stood still for good).
TEST(Cli, SpeedPacesTheRun) {
  const auto dir = scratchDir("cli-speed");
  struct Case {
    const char* speed;
    const char* runFor;
    double atLeastSeconds;
    // Processor time over wall time, start-up included: waiting by spinning
    // takes all of it, sleeping little beyond the start (which the sanitizers
    // make some 0.5 s).
    double mostCpuShare;
  };
  const Case cases[] = {
      {"0.1", "200", 2.0, 0.5},   {"1", "600", 0.6, 1.0},    {"4", "2000", 0.5, 1.0},
      {"26", "100", 0.0, 1.0},    {"30", "1000", 0.03, 1.0}, {"100", "2000", 0.02, 1.0},
      {"1000", "3000", 0.0, 1.0},
  };
  constexpr auto kEndsWithin = std::chrono::seconds(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--speed ") + c.speed + " --run-for " + c.runFor);
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = childCpuSeconds();
    BackgroundSim sim({"--headless", "--serial", "none", "--speed", c.speed, "--run-for", c.runFor}, dir);
    const int status = sim.waitExit(kEndsWithin);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = childCpuSeconds() - cpuBefore;
    EXPECT_EQ(status, 0) << sim.err();
    EXPECT_GE(took, c.atLeastSeconds);
    EXPECT_LE(cpu, c.mostCpuShare * took) << cpu << " s of processor time in " << took << " s";
  }
}

TEST(Cli, SerialToAFileAndScreenshotAtScale) {
  const auto dir = scratchDir("cli-screenshot");
  const auto shot = dir / "end.png";
  const Outcome r = runSim({"--headless", "--run-for", "4000", "--serial-out", (dir / "serial.txt").string(),
                            "--screenshot", shot.string(), "--scale", "2", firmwareElf()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(readFile(dir / "serial.txt").find("Dorbo Base 0.02 (GCC)"), std::string::npos);
  std::string why;
  const auto png = sim::readPng(shot.string(), &why);
  ASSERT_TRUE(png.has_value()) << why;
  EXPECT_EQ(png->width, 2 * sim::LcdImage::kWidth);
  EXPECT_EQ(png->height, 2 * sim::LcdImage::kHeight);
}

TEST(Cli, ScriptChecksPassOrFailWithTheirLine) {
  const auto dir = scratchDir("cli-script");
  write(dir / "pass.txt",
        "expect \"Dorbo Base 0.02 (GCC)\\r\\n\" 1000\n"
        "wait 3500\n"
        "screenshot " +
            (dir / "menu.png").string() +
            "\n"
            "expect-lcd menu.png\n");
  const Outcome pass = runSim({"--headless", "--script", (dir / "pass.txt").string()});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(pass.err, "");

  // After a power cycle and a reset the firmware starts again; the serial
  // line carries every start's banner.
  write(dir / "restart.txt",
        "expect \"Dorbo Base 0.02 (GCC)\" 1000\nwait 200\npower-cycle\n"
        "expect \"Dorbo Base 0.02 (GCC)\" 1000\nwait 200\nreset\n"
        "expect \"Dorbo Base 0.02 (GCC)\" 1000\n");
  const Outcome restart = runSim({"--headless", "--script", (dir / "restart.txt").string(), "--serial-out",
                                  (dir / "restart.serial").string()});
  EXPECT_EQ(restart.status, 0) << restart.err;
  const std::string starts = readFile(dir / "restart.serial");
  size_t banners = 0;
  for (size_t at = 0; (at = starts.find("Dorbo Base 0.02 (GCC)", at)) != std::string::npos; ++at) ++banners;
  EXPECT_EQ(banners, 3u) << starts;

  write(dir / "fail.txt", "expect Dorbo 1000\n\nexpect Dorbo 200\n");
  const Outcome fail = runSim({"--headless", "--script", (dir / "fail.txt").string()});
  EXPECT_EQ(fail.status, 1);
  // The failure, then what the serial line had said: the banner's lines.
  EXPECT_EQ(fail.err, "dorbo-sim: " + (dir / "fail.txt").string() +
                          ":3: expect \"Dorbo\": not seen within 200 ms; the last 3 lines of serial output:\n"
                          "  \"\"\n  \"Dorbo Base 0.02 (GCC)\"\n  \">\"\n");

  // The splash picture comes with the light on.
  write(dir / "light.txt", "wait 500\nbacklight off\n");
  const Outcome light = runSim({"--headless", "--script", (dir / "light.txt").string()});
  EXPECT_EQ(light.status, 1);
  EXPECT_NE(light.err.find("light.txt:2: backlight is on"), std::string::npos) << light.err;

  write(dir / "lcd.txt", "wait 3500\nexpect-lcd other.png\n");
  sim::LcdImage blank;
  ASSERT_TRUE(blank.writePng((dir / "other.png").string()));
  const Outcome lcd = runSim({"--headless", "--script", (dir / "lcd.txt").string()}, "/dev/null", dir);
  EXPECT_EQ(lcd.status, 1);
  EXPECT_NE(lcd.err.find("lcd.txt:2: expect-lcd other.png"), std::string::npos) << lcd.err;
}

// An expect that times out shows the last ten lines the serial line carried
// (the unfinished last line counts), each quoted as expect takes text.
TEST(Cli, ExpectTimeOutShowsTheLastSerialLines) {
  const auto dir = scratchDir("cli-expect-tail");
  struct Case {
    const char* name;
    const char* script;
    const char* says;  // after "<script>:<line>: "
  };
  const Case cases[] = {
      // A memory display of 256 bytes: sixteen lines and the prompt.
      {"dump", "wait 3500\ntype \"d m 40 13f\\r\"\nexpect \"never sent\" 1000\n",
       "3: expect \"never sent\": not seen within 1000 ms; the last 10 lines of serial output:"},
      {"silent", "expect \"Dorbo\" 0.001\n",
       "1: expect \"Dorbo\": not seen within 0.001 ms; no serial output since the last power-on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path script = dir / (std::string(c.name) + ".txt"),
                   serial = dir / (std::string(c.name) + ".serial");
    write(script, c.script);
    const Outcome r = runSim({"--headless", "--script", script.string(), "--serial-out", serial.string()});
    EXPECT_EQ(r.status, 1);
    const std::string said = readFile(serial);
    std::vector<std::string> lines;
    for (size_t at = 0; at < said.size();) {
      const size_t end = std::min(said.find('\n', at), said.size());
      std::string line = said.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      at = end + 1;
    }
    std::string tail;
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
      tail += "\n  " + sim::script::quote(lines[i]);
    EXPECT_EQ(r.err, "dorbo-sim: " + script.string() + ":" + c.says + tail + "\n");
  }
}

// A failing expect-lcd and a wait-lcd that times out leave the panel as it
// was and a picture of the difference in the working directory, named in the
// message with the number of pixels that differ; a wait-lcd that sees its
// picture goes on at once.
TEST(Cli, LcdChecksWaitAndLeaveTheirEvidence) {
  const auto dir = scratchDir("cli-lcd-evidence");
  const fs::path menu = dir / "menu.png";
  ASSERT_EQ(
      runSim({"--headless", "--serial", "none", "--run-for", "3500", "--screenshot", menu.string()}).status,
      0);

  // From power-on the panel reaches the menu picture while its clock shows
  // 00:00:03; a wait that went on past the match would see the next second.
  write(dir / "wait.txt", "wait-lcd menu.png 10000\nexpect-lcd menu.png\nwait-lcd menu.png 0\n");
  const Outcome waited =
      runSim({"--headless", "--serial", "none", "--script", (dir / "wait.txt").string()}, "/dev/null", dir);
  EXPECT_EQ(waited.status, 0) << waited.err;

  struct Case {
    const char* name;
    const char* script;
    const char* says;
  };
  const Case cases[] = {
      {"expect", "wait 3500\nkey down\nwait 300\nexpect-lcd ../menu.png\n", ":4: expect-lcd ../menu.png: "},
      {"wait", "wait 3500\nkey down\nwait-lcd ../menu.png 700\n",
       ":3: wait-lcd ../menu.png: not shown within 700 ms; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = dir / c.name;
    fs::create_directories(work);
    write(work / "check.txt", c.script);
    const fs::path end = work / "end.png";
    const Outcome r =
        runSim({"--headless", "--serial", "none", "--script", "check.txt", "--screenshot", end.string()},
               "/dev/null", work);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("dorbo-sim: check.txt" + std::string(c.says), 0), 0u) << r.err;
    unsigned differing = 0;
    const size_t count = r.err.find(" pixels differ; first at (");
    ASSERT_NE(count, std::string::npos) << r.err;
    differing = static_cast<unsigned>(std::stoul(r.err.substr(r.err.rfind(' ', count - 1) + 1)));
    EXPECT_NE(r.err.find("the panel is in menu.actual.png, the difference (red) in menu.diff.png"),
              std::string::npos)
        << r.err;

    std::string why;
    const auto want = sim::readPng(menu.string(), &why);
    const auto actual = sim::readPng((work / "menu.actual.png").string(), &why);
    const auto diff = sim::readPng((work / "menu.diff.png").string(), &why);
    const auto atEnd = sim::readPng(end.string(), &why);
    ASSERT_TRUE(want && actual && diff && atEnd) << why;
    EXPECT_EQ(*actual, *atEnd) << "the panel when the check failed";
    ASSERT_EQ(diff->width, want->width);
    ASSERT_EQ(diff->height, want->height);
    unsigned red = 0, misplaced = 0;
    for (size_t i = 0; i < diff->rgb.size(); i += 3) {
      const bool isRed = diff->rgb[i] == 255 && diff->rgb[i + 1] == 0 && diff->rgb[i + 2] == 0;
      const bool differs =
          !std::equal(want->rgb.begin() + i, want->rgb.begin() + i + 3, actual->rgb.begin() + i);
      red += isRed;
      misplaced += isRed != differs;
    }
    EXPECT_GT(differing, 0u);
    EXPECT_EQ(red, differing) << "one red pixel for each that differs";
    EXPECT_EQ(misplaced, 0u);
  }

  // A picture that cannot be compared is bad input, found when the script is
  // read (before the run), and named with its line.
  ASSERT_TRUE(
      sim::writePng((dir / "narrow.png").string(), {100, 160, std::vector<uint8_t>(100 * 160 * 3, 0)}));
  struct Unusable {
    const char* line;
    const char* says;  // after "<script>:1: "
    const char* why;
  };
  const Unusable unusable[] = {
      {"wait-lcd missing.png", "wait-lcd missing.png: ", "missing.png: No such file or directory"},
      {"expect-lcd narrow.png", "expect-lcd narrow.png: ", "100 x 160 is not the 128 x 160 panel"},
      {"wait-lcd narrow.png 10", "wait-lcd narrow.png: ", "100 x 160 is not the 128 x 160 panel"},
  };
  for (const auto& [line, says, why] : unusable) {
    write(dir / "unusable.txt", std::string(line) + "\n");
    const Outcome r =
        runSim({"--headless", "--serial", "none", "--script", "unusable.txt"}, "/dev/null", dir);
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_EQ(r.err.rfind("dorbo-sim: unusable.txt:1: " + std::string(says), 0), 0u) << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
  }
}

// Applications at their headers' addresses and a raw bank-2 image at the
// bank's start, as the command monitor's memory display shows them.
TEST(Cli, ImagesLandWhereTheyBelong) {
  const auto dir = scratchDir("cli-images");
  const std::string apps = buildDir() + "/sdk/apps/";
  write(dir / "apps.txt",
        "wait 3500\n"  // one line each (a start above the end would show 256 bytes)
        "type \"d m 10000 10007\\r\"\nexpect \"80010000: 44 4F 52 42 4F 41 50 50\" 2000\n"
        "type \"d x 0 f\\r\"\nexpect \"82000000: 44 4F 52 42 4F 41 50 50\" 2000\n");
  const Outcome both = runSim({"--headless", "--serial", "none", "--script", (dir / "apps.txt").string(),
                               "--app", apps + "hello/hello.elf", "--app", apps + "game/snake.elf"});
  EXPECT_EQ(both.status, 0) << both.err;

  write(dir / "raw.bin", "second flash!");
  write(dir / "raw.txt", "wait 3500\ntype \"d x 0 f\\r\"\nexpect \"second flash!\" 2000\n");
  const Outcome raw = runSim({"--headless", "--serial", "none", "--script", (dir / "raw.txt").string(),
                              "--flash2", (dir / "raw.bin").string()});
  EXPECT_EQ(raw.status, 0) << raw.err;
}

// The flash images the build packs (bank 0: the firmware and Hello past it;
// bank 2: Snake), given as a device would be flashed, run as the firmware
// with those applications loaded from their ELF files: the same serial
// output and the same app finder list, which differs from one without them.
TEST(Cli, PackedFlashImagesRunAsTheImagesTheyHold) {
  const auto dir = scratchDir("cli-packed");
  const std::string apps = buildDir() + "/sdk/apps/";
  write(dir / "finder.txt", "wait 3500\nkey down\nkey down\nkey down\nkey down\nkey ok\nwait 500\n");
  const auto run = [&](const std::string& name, std::vector<std::string> images) {
    std::vector<std::string> args = {"--headless",
                                     "--script",
                                     (dir / "finder.txt").string(),
                                     "--serial-out",
                                     (dir / (name + ".serial")).string(),
                                     "--screenshot",
                                     (dir / (name + ".png")).string()};
    args.insert(args.end(), images.begin(), images.end());
    const Outcome r = runSim(args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  };
  run("packed", {buildDir() + "/flash/bank0.bin", "--flash2", buildDir() + "/flash/bank2.bin"});
  run("elf", {"--app", apps + "hello/hello.elf", "--app", apps + "game/snake.elf"});
  run("none", {});
  EXPECT_EQ(readFile(dir / "packed.serial"), readFile(dir / "elf.serial"));
  const std::string packed = readFile(dir / "packed.png");
  EXPECT_FALSE(packed.empty());
  EXPECT_TRUE(packed == readFile(dir / "elf.png")) << "the app finder lists Hello and Snake";
  EXPECT_FALSE(packed == readFile(dir / "none.png"));

  // Past the firmware's room only an application or erased flash may follow.
  std::vector<uint8_t> bank0(0x10000 + 16, 0xFF);
  const std::vector<uint8_t> firmware = [&] {
    std::ifstream in(buildDir() + "/firmware/dorbo-base.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  std::copy(firmware.begin(), firmware.end(), bank0.begin());
  bank0[0x10004] = 0x12;
  std::ofstream(dir / "stray.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bank0.data()), static_cast<std::streamsize>(bank0.size()));
  const Outcome stray = runSim({"--headless", "--run-for", "10", (dir / "stray.bin").string()});
  EXPECT_EQ(stray.status, 2);
  EXPECT_NE(stray.err.find("the firmware ends at 0x80010004; it must end below 0x80010000"),
            std::string::npos)
      << stray.err;
}

// A faulting application: headless runs say nothing of it unless asked
// (--trace), and then one line on standard error before the report goes out.
TEST(Cli, TheFaultTraceIsOffHeadlessUnlessAskedFor) {
  const auto dir = scratchDir("cli-fault");
  write(dir / "fault.txt",
        "wait 3000\nkey down\nkey down\nkey down\nkey down\nkey ok\nwait 1500\nkey ok\n"
        "expect \"wegen invalid Instruction\" 2000\n");
  const std::string app = buildDir() + "/sdk/apps/faulty/faulty-undefined.elf";
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "--trace fault" : "no --trace");
    std::vector<std::string> args{
        "--headless", "--serial", "none", "--app", app, "--script", (dir / "fault.txt").string()};
    if (asked) args.insert(args.end(), {"--trace", "fault"});
    const Outcome r = runSim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const bool said =
        r.err.find("] undefined instruction in user mode at dorbo_main (0x") != std::string::npos;
    EXPECT_EQ(said, asked) << r.err;
  }
}

// Started where it has neither a display nor a terminal (from an IDE, over
// ssh without one), with nothing that ends the run, dorbo-sim says so and
// keeps to the wall clock as a front end would; --headless, or a bound on the
// run, lets it go as fast as it can.
TEST(Cli, WithoutDisplayOrTerminalAnUnboundedRunSaysSoAndKeepsToTheWallClock) {
  const auto dir = scratchDir("cli-nowhere");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    std::vector<std::string> args;
    bool paced;
  };
  const Case cases[] = {{{}, true}, {{"--headless"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no --ui" : c.args[0]);
    std::vector<std::string> args{"--serial", "none", "--record", (dir / "run.script").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BackgroundSim sim(args, dir);
    constexpr auto kWall = std::chrono::milliseconds(1500);
    std::this_thread::sleep_for(kWall);
    sim.stop();
    ASSERT_EQ(sim.waitExit(std::chrono::milliseconds(5000)), 0) << sim.err();
    EXPECT_EQ(sim.err().find("neither a display nor a terminal: headless at 1x") != std::string::npos,
              c.paced)
        << sim.err();
    // The recording ends with the run's virtual time.
    const std::string recording = readFile(dir / "run.script");
    const size_t wait = recording.rfind("wait ");
    ASSERT_NE(wait, std::string::npos) << recording;
    const double ms = std::stod(recording.substr(wait + 5));
    if (c.paced) {
      EXPECT_LT(ms, 4 * kWall.count()) << recording;
    } else {
      EXPECT_GT(ms, 4 * kWall.count()) << "the idle menu runs far faster than the wall clock";
    }
  }
}

TEST(Cli, ScriptsInTheTreeRun) {
  for (const auto& entry : fs::directory_iterator(fs::path(sourceDir()) / "tests" / "scripts")) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().string());
    const Outcome r = runSim({"--headless", "--serial", "none", "--script", entry.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace
}  // namespace dorbo::testing
