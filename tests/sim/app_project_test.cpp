// An application project as sdk/README.md tells a new user to write it, in a
// directory of its own: configured and built with the commands given there
// (nothing else passed), then started with its run-NAME target, where a
// script opens it in the app finder and reads what it says on the serial line;
// then tested with the README's dorbo_add_app_test and ctest, which passes,
// and fails with the script line, the serial tail and the LCD's difference
// when the script asks for what does not happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "SimProcess.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;

// The first fenced block of `language` after `marker` in the text, with its
// indent taken off.
std::string fencedBlock(const std::string& text, const std::string& marker, const std::string& language) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  const std::string open = "```" + language + "\n";
  const size_t start = text.find(open, at);
  if (start == std::string::npos) return {};
  const size_t end = text.find("```", start + open.size());
  std::string block = text.substr(start + open.size(), end - start - open.size());
  block = std::regex_replace(block, std::regex("(^|\n) +"), "$1");
  return std::regex_replace(block, std::regex("/path/to/dorbo"), sourceDir());
}

TEST(AppProject, BuildsAndRunsAsTheSdkReadmeSays) {
  const std::string readme = readFile(fs::path(sourceDir()) / "sdk" / "README.md");
  const std::string source = fencedBlock(readme, "`myapp/main.cpp`", "cpp");
  const std::string lists = fencedBlock(readme, "`myapp/CMakeLists.txt`", "cmake");
  const std::string build = fencedBlock(readme, "2. Configure and build it", "sh");
  const std::string run = fencedBlock(readme, "3. Run it in the emulator", "sh");
  ASSERT_NE(source.find("dorbo_main"), std::string::npos) << source;
  ASSERT_NE(lists.find("dorbo_add_app(myapp"), std::string::npos) << lists;
  ASSERT_EQ(build.find("TOOLCHAIN"), std::string::npos) << "the toolchain is found, not passed: " << build;

  const auto dir = scratchDir("app-project");
  fs::create_directories(dir / "myapp");
  std::ofstream(dir / "myapp" / "main.cpp") << source;
  std::ofstream(dir / "myapp" / "CMakeLists.txt") << lists;
  const Outcome built = shell("cd " + shellQuote(dir.string()) + " && set -e\n" + build);
  ASSERT_EQ(built.status, 0) << build << built.out << built.err;
  EXPECT_TRUE(fs::exists(dir / "myapp" / "build" / "myapp.elf"));
  EXPECT_TRUE(fs::exists(dir / "myapp" / "build" / "myapp.bin"));
  // The emulator of this build, where it is not the checkout's build/.
  if (fs::path(buildDir()) != fs::path(sourceDir()) / "build") {
    ASSERT_EQ(shell("cmake -DDORBO_SIM=" + shellQuote(simPath()) + " " + shellQuote((dir / "myapp" / "build").string()))
                  .status,
              0);
  }

  // Down four times to the app finder, OK; OK on the only application; a key
  // ends it and it says so.
  std::ofstream(dir / "open.txt") << "wait 3500\nkey down\nkey down\nkey down\nkey down\nkey ok\nwait 500\n"
                                     "key ok\nwait 500\nkey 5\nexpect \"My App: done\" 2000\n";
  const std::string args = "--headless --serial none --script " + (dir / "open.txt").string();
  const Outcome ran =
      shell("cd " + shellQuote(dir.string()) + " && RUN_ARGS=" + shellQuote(args) + " && export RUN_ARGS && " + run);
  EXPECT_EQ(ran.status, 0) << run << ran.out << ran.err;
  // Step 4 in myapp/build: the run with coverage and a profile, then the
  // README's genhtml and callgrind_annotate as they stand. The run is ended
  // by the same script, its options put before the README's.
  const std::string observe = fencedBlock(readme, "4. See which lines of it ran", "sh");
  ASSERT_NE(observe.find("RUN_ARGS=\""), std::string::npos) << observe;
  const std::string ended =
      std::regex_replace(observe, std::regex("RUN_ARGS=\""), "RUN_ARGS=\"" + args + " ");
  const Outcome observed =
      shell("cd " + shellQuote((dir / "myapp" / "build").string()) + " && set -e\n" + ended);
  EXPECT_EQ(observed.status, 0) << ended << observed.out << observed.err;
  EXPECT_TRUE(fs::exists(dir / "myapp" / "build" / "coverage" / "index.html"));
  EXPECT_NE(
      readFile(dir / "myapp" / "build" / "myapp.info").find("SF:" + (dir / "myapp" / "main.cpp").string()),
      std::string::npos)
      << "the application's own lines";

  // Without the application the script fails: the run target put it there.
  const Outcome without = runSim({"--headless", "--serial", "none", "--script", (dir / "open.txt").string()});
  EXPECT_EQ(without.status, 1) << without.err;

  // 5. Test it.
  const std::string script = fencedBlock(readme, "5. Test it", "text");
  const std::string testLists = fencedBlock(readme, "Register it as a test", "cmake");
  const std::string ctest = fencedBlock(readme, "and run it with ctest", "sh");
  ASSERT_NE(testLists.find("dorbo_add_app_test(myapp open.txt)"), std::string::npos) << testLists;
  const fs::path app = dir / "myapp";
  std::ofstream(app / "open.txt") << script;
  std::ofstream(app / "CMakeLists.txt", std::ios::app) << testLists;
  const auto runTests = [&] { return shell("cd " + shellQuote(dir.string()) + " && " + ctest); };
  const Outcome passed = runTests();
  EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
  EXPECT_NE(passed.out.find("myapp.open"), std::string::npos) << passed.out;

  // The expectation changed: the line and the serial line's last lines.
  const std::string expectation = "expect \"My App: done\"";
  const size_t at = script.find(expectation);
  ASSERT_NE(at, std::string::npos) << script;
  const auto line = 1 + std::count(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  std::ofstream(app / "open.txt") << script.substr(0, at) << "expect \"My App: gone\" 2000\n";
  const Outcome wrong = runTests();
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.out.find("open.txt:" + std::to_string(line) + ": expect \"My App: gone\": not seen within 2000 ms"),
            std::string::npos)
      << wrong.out;
  EXPECT_NE(wrong.out.find("My App: done"), std::string::npos) << "the serial tail\n" << wrong.out;

  // A picture of the main menu, then the LCD after a key moved the focus.
  const fs::path menu = app / "menu.png";
  std::ofstream(dir / "shoot.txt") << "wait 3500\nscreenshot " << menu.string() << "\n";
  ASSERT_EQ(runSim({"--headless", "--serial", "none", "--script", (dir / "shoot.txt").string()}).status, 0);
  std::ofstream(app / "open.txt") << "wait 3500\nkey down\nexpect-lcd menu.png\n";
  const Outcome differs = runTests();
  EXPECT_NE(differs.status, 0);
  EXPECT_NE(differs.out.find("open.txt:3: expect-lcd menu.png: "), std::string::npos) << differs.out;
  EXPECT_NE(differs.out.find("pixels differ"), std::string::npos) << differs.out;
  EXPECT_TRUE(fs::exists(app / "build" / "menu.diff.png")) << differs.out;
}

}  // namespace
}  // namespace dorbo::testing
