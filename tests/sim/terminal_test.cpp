// The terminal front end under tmux: the LCD in half blocks beside the serial
// console, keys moving the focus on the main menu, Ctrl-Q ending the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "SimProcess.h"
#include "Tmux.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr unsigned kColumns = 120;
constexpr unsigned kRows = 40;
constexpr const char* kHalfBlock = "\u2580";

// In a 120 x 40 pane the picture is 62 x 39 cells, about four panel rows to a
// cell row: these rows hold the menu's buttons (panel rows 20 to 128), clear
// of the clock above them, which changes every second.
constexpr size_t kFirstButtonRow = 5;
constexpr size_t kLastButtonRow = 30;

// The picture's rows of buttons: the left part of each line, where the LCD is drawn.
std::vector<std::string> pictureRows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    if (line.find(kHalfBlock) != std::string::npos) rows.push_back(line.substr(0, line.rfind(kHalfBlock)));
  }
  if (rows.size() <= kLastButtonRow) return rows;
  return {rows.begin() + kFirstButtonRow, rows.begin() + kLastButtonRow + 1};
}

TEST(TerminalFrontEnd, DrawsTheLcdAndTheConsoleAndTakesKeys) {
  Tmux tmux(shellQuote(simPath()) + " --ui terminal --serial none " + shellQuote(firmwareElf()), kColumns,
            kRows);
  ASSERT_TRUE(tmux.waitFor("Dorbo Base 0.02 (GCC)", milliseconds(10000))) << tmux.capture();
  const std::string text = tmux.capture();
  EXPECT_NE(text.find(kHalfBlock), std::string::npos) << text;
  EXPECT_NE(text.find("Ctrl-Q: quit"), std::string::npos) << text;

  // The main menu comes three seconds after the start (the status line says
  // the virtual time); then the picture stands still until a key comes.
  ASSERT_TRUE(tmux.waitFor("t 4.", milliseconds(10000))) << tmux.capture();
  const auto menu = pictureRows(tmux.capture(true));
  ASSERT_EQ(menu.size(), kLastButtonRow - kFirstButtonRow + 1) << tmux.capture();
  auto waitForPicture = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + milliseconds(5000);
    while (!done(pictureRows(tmux.capture(true))) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(100));
    }
    return done(pictureRows(tmux.capture(true)));
  };
  tmux.keys("Down");
  EXPECT_TRUE(waitForPicture([&](const auto& rows) { return rows != menu; })) << "Down moves the focus";
  tmux.keys("Up");
  EXPECT_TRUE(waitForPicture([&](const auto& rows) { return rows == menu; })) << "Up brings it back";

  tmux.keys("C-q");
  EXPECT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
}

// F6 keeps the board's state and F7 brings it back; a held F8 runs time
// backwards until a key pressed since is undone.
TEST(TerminalFrontEnd, SavesLoadsAndRewinds) {
  const auto dir = scratchDir("terminal-states");
  // F6 and F7 keep their state in the working directory, never in the file
  // the end of the run writes.
  Tmux tmux("cd " + shellQuote(dir.string()) + " && " + shellQuote(fs::absolute(simPath()).string()) +
                " --ui terminal --serial none --save-state end.state " +
                shellQuote(fs::absolute(firmwareElf()).string()),
            kColumns, kRows);
  ASSERT_TRUE(tmux.waitFor("t 4.", milliseconds(10000))) << tmux.capture();
  const auto menu = pictureRows(tmux.capture(true));
  // Past the size notice that holds the start of the status line for ten seconds.
  ASSERT_TRUE(tmux.waitFor("F6 save  F7 load  F8 rewind", milliseconds(20000))) << tmux.capture();
  auto waitForPicture = [&](auto done, auto meanwhile) {
    const auto end = std::chrono::steady_clock::now() + milliseconds(8000);
    while (!done(pictureRows(tmux.capture(true))) && std::chrono::steady_clock::now() < end) {
      meanwhile();
      std::this_thread::sleep_for(milliseconds(100));
    }
    return done(pictureRows(tmux.capture(true)));
  };
  auto nothing = [] {};
  auto isMenu = [&](const auto& rows) { return rows == menu; };
  auto notMenu = [&](const auto& rows) { return rows != menu; };

  tmux.keys("F6");
  ASSERT_TRUE(tmux.waitFor("state saved to dorbo-sim.state", milliseconds(5000))) << tmux.capture();
  const std::string saved = readFile(dir / "dorbo-sim.state");
  EXPECT_FALSE(fs::exists(dir / "end.state")) << "written only at the end";
  tmux.keys("Down");
  ASSERT_TRUE(waitForPicture(notMenu, nothing)) << "Down moves the focus";
  tmux.keys("F7");
  EXPECT_TRUE(tmux.waitFor("state loaded from", milliseconds(5000))) << tmux.capture();
  EXPECT_TRUE(waitForPicture(isMenu, nothing)) << "the saved menu is back";

  tmux.keys("Down");
  ASSERT_TRUE(waitForPicture(notMenu, nothing)) << "Down moves the focus again";
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(waitForPicture(isMenu, [&] { tmux.keys("F8"); })) << "rewinding undoes the key";
  EXPECT_NE(tmux.capture().find("rewind"), std::string::npos) << tmux.capture();

  tmux.keys("C-q");
  EXPECT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
  EXPECT_TRUE(readFile(dir / "dorbo-sim.state") == saved) << "the end of the run leaves F6's state";
  EXPECT_GT(fs::file_size(dir / "end.state"), 0u) << "and writes its own";
}

// The fault trace is on in the terminal, and its lines go into the console
// (standard error would be drawn over), before the report of the warm start.
TEST(TerminalFrontEnd, ShowsAFaultInTheConsoleAsItHappens) {
  const auto dir = scratchDir("terminal-fault");
  std::ofstream(dir / "fault.txt") << "wait 3000\nkey down\nkey down\nkey down\nkey down\nkey ok\n"
                                      "wait 1500\nkey ok\n";
  Tmux tmux(shellQuote(simPath()) + " --ui terminal --serial none --speed 4 --app " +
                shellQuote(buildDir() + "/sdk/apps/faulty/faulty-undefined.elf") + " --script " +
                shellQuote((dir / "fault.txt").string()) + " " + shellQuote(firmwareElf()),
            kColumns, kRows);
  ASSERT_TRUE(tmux.waitFor("wegen invalid Instruction", milliseconds(15000))) << tmux.capture();
  const std::string text = tmux.capture();
  const size_t line = text.find("ms] undefined instruction in user mode at");
  EXPECT_NE(line, std::string::npos) << text;
  EXPECT_LT(line, text.find("Restart bei ")) << text;
  tmux.keys("C-q");
  EXPECT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
}

// On a terminal too small for one cell column per panel pixel the console
// says, once, what size gives that, and the status line keeps its key help; at
// that size the picture is 128 x 80 cells and nothing is said.
TEST(TerminalFrontEnd, SaysOnceWhatSizeGivesAOneToOnePicture) {
  const std::string notice = "160 columns x 81 rows give a 1:1 picture";
  struct Case {
    unsigned columns, rows;
    bool tooSmall;
  };
  for (const Case c : {Case{kColumns, kRows, true}, Case{160, 81, false}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Tmux tmux(shellQuote(simPath()) + " --ui terminal --serial none " + shellQuote(firmwareElf()), c.columns,
              c.rows);
    ASSERT_TRUE(tmux.waitFor("Ctrl-Q: quit", milliseconds(10000))) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_EQ(screen.find(notice) != std::string::npos, c.tooSmall) << screen;
    std::istringstream in(screen);
    size_t pictureRows = 0, widest = 0;
    for (std::string line; std::getline(in, line);) {
      size_t cells = 0;
      for (size_t at = 0; (at = line.find(kHalfBlock, at)) != std::string::npos; at += 3) ++cells;
      pictureRows += cells > 0;
      widest = std::max(widest, cells);
    }
    EXPECT_EQ(widest == 128 && pictureRows == 80, !c.tooSmall) << widest << " x " << pictureRows;
    // Never on the status line, the last row.
    const std::string status = screen.substr(screen.rfind("t ", screen.find("Ctrl-Q: quit")));
    EXPECT_EQ(status.find(notice), std::string::npos) << status;
    if (c.tooSmall) {
      EXPECT_EQ(screen.find(notice), screen.rfind(notice)) << "once: " << screen;
    }
    tmux.keys("C-q");
    EXPECT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
  }
}

// What the emulator says as it starts (where the serial line and the debugger
// listen) is in the console, not on standard error under the first frame; at
// 80 x 24 the status line begins with the key help, the size hint after it.
TEST(TerminalFrontEnd, ShowsItsStartUpNoticesAndTheKeyHelpFirst) {
  const std::string serial = std::to_string(freePort()), gdb = std::to_string(freePort());
  Tmux tmux(shellQuote(simPath()) + " --ui terminal --serial tcp:" + serial + " --gdb " + gdb + " " +
                shellQuote(firmwareElf()) + " 2>/dev/null",
            80, 24);
  ASSERT_TRUE(tmux.waitFor("t 1.", milliseconds(10000))) << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find("serial line on tcp 127.0.0.1:" + serial.substr(0, 2)), std::string::npos) << screen;
  EXPECT_NE(screen.find("gdb stub on 127.0.0.1:" + gdb), std::string::npos) << screen;
  std::istringstream rows(screen);
  std::string row, status;
  while (std::getline(rows, row)) {
    if (!row.empty()) status = row;
  }
  EXPECT_EQ(status.find("t "), 0u) << status;
  EXPECT_NE(status.find("Ctrl-Q: quit"), std::string::npos) << status;
  tmux.keys("C-q");
  EXPECT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
}

// Without --ui and without a display, a terminal gets the terminal front end.
TEST(TerminalFrontEnd, IsTheDefaultInATerminalWithoutDisplay) {
  Tmux tmux("env -u DISPLAY -u WAYLAND_DISPLAY " + shellQuote(simPath()) + " --serial none " +
                shellQuote(firmwareElf()),
            kColumns, kRows);
  EXPECT_TRUE(tmux.waitFor("Ctrl-Q: quit", milliseconds(10000))) << tmux.capture();
  EXPECT_NE(tmux.capture().find(kHalfBlock), std::string::npos) << tmux.capture();
  tmux.keys("C-q");
  EXPECT_TRUE(tmux.waitFor("EXITED 0", milliseconds(5000))) << tmux.capture();
}

}  // namespace
}  // namespace dorbo::testing
