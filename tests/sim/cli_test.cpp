// dorbo-sim as a program: its help, its exit statuses, its one-line messages
// for bad input, and headless runs of the firmware with scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "SimProcess.h"
#include "board/LcdImage.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool oneLine(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

TEST(Cli, HelpListsOptionsAndScriptCommands) {
  const Outcome r = runSim({"--help"});
  EXPECT_EQ(r.status, 0);
  const std::string defaultImage = firmwareElf();
  for (const char* word : {"Usage: dorbo-sim [OPTIONS] [IMAGE]",
                           "--flash2 FILE",
                           "--run-for MS",
                           "--check-stacks",
                           "--script FILE",
                           "--serial-out FILE",
                           "--trace LIST",
                           "--mips N",
                           "--screenshot FILE.png",
                           "--scale N",
                           "--app FILE",
                           "--ui window|terminal|none",
                           "--speed X",
                           "--gdb PORT",
                           "--gdb-wait",
                           "--record FILE",
                           "expect TEXT [MS]",
                           "expect-lcd FILE.png",
                           "key KEY [MS]",
                           "power-cycle",
                           defaultImage.c_str()}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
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
      {{"--headless", "--script", (dir / "none.txt").string()}, "cannot read script"},
      {{"--headless", "--wat"}, "unknown option --wat"},
      {{"--ui"}, "--ui needs a value"},
      {{"--headless", "--battery", "1024"}, "--battery 1024: 0 to 1023 expected"},
      {{"--headless", "--serial", "file:" + (dir / "no/such/dir/out").string()}, "no directory"},
  };
  for (const auto& c : cases) {
    const Outcome r = runSim(c.args);
    EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
    EXPECT_TRUE(oneLine(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("dorbo-sim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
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
  EXPECT_NE(traced.err.find("ms] reset at 0x00000000"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("ms] UART0 TXD 0x44"), std::string::npos) << traced.err;  // the 'D' of the banner

  // The stack guard watches the whole boot into the main menu and finds nothing.
  const Outcome guarded = runSim({"--headless", "--run-for", "3500", "--check-stacks"});
  EXPECT_EQ(guarded.status, 0) << guarded.err;
  EXPECT_EQ(guarded.out, "\r\nDorbo Base 0.02 (GCC)\r\n>");
}

// --speed paces virtual time to the wall clock: a run cannot end before its
// virtual length divided by the factor has passed, and at any factor it ends
// (above about 25 the idle wait alone used to pass the lag limit, and virtual
// time stood still for good).
TEST(Cli, SpeedPacesTheRun) {
  const auto dir = scratchDir("cli-speed");
  struct Case {
    const char* speed;
    const char* runFor;
    double atLeastSeconds;
    double atMostSeconds;
  };
  const Case cases[] = {
      {"1", "600", 0.6, 20},    {"4", "2000", 0.5, 20},    {"26", "100", 0.0, 20},
      {"30", "1000", 0.03, 20}, {"100", "2000", 0.02, 20}, {"1000", "3000", 0.0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--speed ") + c.speed + " --run-for " + c.runFor);
    const auto start = std::chrono::steady_clock::now();
    BackgroundSim sim({"--headless", "--serial", "none", "--speed", c.speed, "--run-for", c.runFor}, dir);
    const int status = sim.waitExit(std::chrono::milliseconds(static_cast<int>(c.atMostSeconds * 1000)));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0) << sim.err();
    EXPECT_GE(took, c.atLeastSeconds);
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
  EXPECT_TRUE(oneLine(fail.err)) << fail.err;
  EXPECT_NE(fail.err.find("fail.txt:3: expect \"Dorbo\": not seen within 200 ms"), std::string::npos)
      << fail.err;

  // The splash picture comes with the light on.
  write(dir / "light.txt", "wait 500\nbacklight off\n");
  const Outcome light = runSim({"--headless", "--script", (dir / "light.txt").string()});
  EXPECT_EQ(light.status, 1);
  EXPECT_NE(light.err.find("light.txt:2: backlight is on"), std::string::npos) << light.err;

  write(dir / "lcd.txt", "wait 3500\nexpect-lcd other.png\n");
  sim::LcdImage blank;
  ASSERT_TRUE(blank.writePng((dir / "other.png").string()));
  const Outcome lcd = runSim({"--headless", "--script", (dir / "lcd.txt").string()});
  EXPECT_EQ(lcd.status, 1);
  EXPECT_NE(lcd.err.find("lcd.txt:2: expect-lcd other.png"), std::string::npos) << lcd.err;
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
