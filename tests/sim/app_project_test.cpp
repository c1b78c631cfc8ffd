// An application project as sdk/README.md tells a new user to write it, in a
// directory of its own: configured and built with the commands given there
// (nothing else passed), then started with its run-NAME target, where a
// script opens it in the app finder and reads what it says on the serial line.
#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace dorbo::testing
