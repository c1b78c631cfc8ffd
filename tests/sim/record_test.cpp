// A session recorded with keys and serial input from the terminal front end,
// replayed headless from the recording: the same serial output and the same
// LCD, bit for bit.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "SimProcess.h"
#include "Tmux.h"
#include "board/LcdImage.h"
#include "script/Script.h"

namespace dorbo::testing {
namespace {

using std::chrono::milliseconds;

TEST(RecordReplay, TerminalSessionReplaysExactly) {
  const auto dir = scratchDir("record-replay");
  const auto recording = dir / "session.txt";
  {
    Tmux tmux(shellQuote(simPath()) +
                  " --ui terminal --serial file:" + shellQuote((dir / "live.serial").string()) +
                  " --record " + shellQuote(recording.string()) + " --screenshot " +
                  shellQuote((dir / "live.png").string()) + " " + shellQuote(firmwareElf()),
              120, 40);
    ASSERT_TRUE(tmux.waitFor("Dorbo Base 0.02 (GCC)", milliseconds(10000))) << tmux.capture();
    std::this_thread::sleep_for(milliseconds(3500));
    tmux.keys("Down");
    std::this_thread::sleep_for(milliseconds(400));
    tmux.keys("Tab");  // typing goes to the serial console
    tmux.keys("'d m 40 5f' Enter");
    std::this_thread::sleep_for(milliseconds(600));
    tmux.keys("Tab Down");
    std::this_thread::sleep_for(milliseconds(400));
    tmux.keys("Up");
    std::this_thread::sleep_for(milliseconds(400));
    tmux.keys("C-q");
    ASSERT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
  }
  const std::string script = readFile(recording);
  EXPECT_NE(script.find("press down"), std::string::npos) << script;
  EXPECT_NE(script.find("release down"), std::string::npos) << script;
  EXPECT_NE(script.find("type \"d"), std::string::npos) << script;
  EXPECT_NE(script.find("\\r\"\n"), std::string::npos) << script;

  const Outcome replay =
      runSim({"--headless", "--script", recording.string(), "--serial-out", (dir / "replay.serial").string(),
              "--screenshot", (dir / "replay.png").string()});
  ASSERT_EQ(replay.status, 0) << replay.err;
  const std::string live = readFile(dir / "live.serial");
  EXPECT_NE(live.find("80000040:"), std::string::npos) << live;
  EXPECT_EQ(readFile(dir / "replay.serial"), live);
  const auto a = sim::LcdImage::fromPng((dir / "live.png").string());
  const auto b = sim::LcdImage::fromPng((dir / "replay.png").string());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// A recording of a scripted run, with every kind of input, replays to the
// same serial output and the same LCD frames along the way; the recorded
// script is itself valid and exact in time.
TEST(RecordReplay, ScriptedInputsRecordAndReplay) {
  const auto dir = scratchDir("record-script");
  auto shot = [&](const std::string& name) {
    std::string line = "screenshot ";
    line.append((dir / name).string()).append("\n");
    return line;
  };
  // Frames are taken where an input follows at the same instant, so that the
  // replay can take its own at the same times.
  std::ofstream(dir / "drive.txt") << "wait 3500\nkey down\n"
                                   << shot("a1.png") << "adc 5 700\ntype \"d r 0 f\\r\"\nwait 250.5\n"
                                   << shot("a2.png") << "press up\nwait 120\nrelease up\nwait 300\n"
                                   << shot("a3.png") << "reset\nwait 1500\n";
  const Outcome first =
      runSim({"--headless", "--script", (dir / "drive.txt").string(), "--record", (dir / "rec.txt").string(),
              "--serial-out", (dir / "a.serial").string(), "--screenshot", (dir / "a.png").string()});
  ASSERT_EQ(first.status, 0) << first.err;

  std::string replay;
  std::istringstream recorded(readFile(dir / "rec.txt"));
  const std::pair<std::string, std::string> framesBefore[] = {
      {"adc 5 700", "b1.png"}, {"press up", "b2.png"}, {"reset", "b3.png"}};
  for (std::string line; std::getline(recorded, line);) {
    for (const auto& [input, frame] : framesBefore) {
      if (line == input) replay += shot(frame);
    }
    replay.append(line).append("\n");
  }
  std::ofstream(dir / "replay.txt") << replay;
  const Outcome again = runSim({"--headless", "--script", (dir / "replay.txt").string(), "--serial-out",
                                (dir / "b.serial").string(), "--screenshot", (dir / "b.png").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(dir / "a.serial"), readFile(dir / "b.serial"));
  for (const std::string frame : {"1.png", "2.png", "3.png", ".png"}) {
    const std::string a = readFile(dir / std::string("a").append(frame));
    EXPECT_FALSE(a.empty()) << frame;
    EXPECT_TRUE(a == readFile(dir / std::string("b").append(frame))) << "frame " << frame << " differs";
  }
  EXPECT_FALSE(readFile(dir / "a1.png") == readFile(dir / "a3.png"))
      << "the frames show the focus moving back";
  // The inputs in their order; the waits between them add up to the run's
  // length (each input lands on the first instruction boundary at its time).
  std::vector<std::string> inputs;
  sim::Time total = 0;
  std::istringstream rec(readFile(dir / "rec.txt"));
  for (std::string line; std::getline(rec, line);) {
    if (line.starts_with("#")) continue;
    if (line.starts_with("wait ")) {
      total += sim::script::parseMilliseconds(line.substr(5)).value_or(0);
    } else {
      inputs.push_back(line);
    }
  }
  EXPECT_EQ(inputs, (std::vector<std::string>{"press down", "release down", "adc 5 700",
                                              "type \"d r 0 f\\r\"", "press up", "release up", "reset"}));
  const sim::Time scripted = sim::Time{5870} * sim::kPsPerMs + sim::kPsPerMs / 2;
  EXPECT_GE(total, scripted);
  // Within the instruction that reaches the last input's time: at the device's
  // pace at most 64 cycles at 30 MHz (a pop with the pc from the 16-bit
  // flash, with room for a device access).
  constexpr sim::Time kLongestInstruction = 64 * sim::kPsPerSecond / 30'000'000;
  EXPECT_LT(total, scripted + kLongestInstruction);
}

}  // namespace
}  // namespace dorbo::testing
