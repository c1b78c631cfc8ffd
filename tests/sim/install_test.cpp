// Dorbo installed as a user installs it, into a prefix of its own, and used
// from there alone: an application project as sdk/README.md tells a new user
// to write it, in a directory outside the checkout, configured with nothing
// but the prefix (find_package), built, and started with its run-NAME target
// on the installed dorbo-sim, where a script opens it in the app finder and
// reads what it says on the serial line. The build tree is not used.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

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
  return std::regex_replace(block, std::regex("(^|\n) +"), "$1");
}

// Outside the checkout and its build tree.
fs::path outsideDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("dorbo-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// What the install must hold, below the prefix.
const char* const kInstalled[] = {
    "bin/dorbo-sim",
    "bin/mkflash",
    "share/dorbo/dorbo-base.elf",
    "share/dorbo/dorbo-base.bin",
    "share/dorbo/apps/hello.elf",
    "share/dorbo/apps/snake.elf",
    "share/dorbo/apps/selftest.elf",
    "share/dorbo/apps/calc.elf",
    "share/dorbo/sdk/include/dorbo/dorbo.h",
    "share/dorbo/sdk/include/dorbo/dorbo.hpp",
    "share/dorbo/sdk/app.ld",
    "share/dorbo/sdk/src/app_start.c",
    "lib/cmake/Dorbo/DorboConfig.cmake",
    "lib/cmake/Dorbo/DorboConfigVersion.cmake",
    "lib/cmake/Dorbo/DorboApp.cmake",
    "lib/cmake/Dorbo/arm-none-eabi.cmake",
    "share/man/man1/dorbo-sim.1",
    "share/man/man1/mkflash.1",
    "share/bash-completion/completions/dorbo-sim",
    "share/bash-completion/completions/mkflash",
    "lib/python3/dist-packages/dorbo/__init__.py",
    "lib/python3/dist-packages/dorbo/pytest_plugin.py",
};

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(outsideDir("install"));
    const Outcome r = shell("cmake --install " + shellQuote(buildDir()) + " --strip --prefix " +
                            shellQuote((*root_ / "prefix").string()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  static fs::path prefix() { return *root_ / "prefix"; }
  static fs::path* root_;
};
fs::path* Installed::root_ = nullptr;

TEST_F(Installed, HoldsTheProgramsFirmwareSdkPackageManualsAndCompletion) {
  for (const char* file : kInstalled) EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
  // Nothing names the checkout or its build tree, so the tree can move. The
  // images' debug information names their sources (for coverage and gdb).
  for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".elf") continue;
    const std::string bytes = readFile(entry.path());
    for (const std::string& tree : {sourceDir(), buildDir()})
      EXPECT_EQ(bytes.find(tree), std::string::npos) << entry.path() << " names " << tree;
  }
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
  for (const char* page : {"dorbo-sim", "mkflash"}) {
    const fs::path file = prefix() / "share/man/man1" / (std::string(page) + ".1");
    const Outcome r = shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l " + shellQuote(file.string()));
    EXPECT_EQ(r.status, 0) << page << r.err;
    EXPECT_EQ(r.err, "") << page;
    // From --help: the options are there, and the version.
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(DORBO_PROJECT_VERSION), std::string::npos) << r.out;
  }
  const Outcome sim =
      shell("MANWIDTH=80 man --nj --nh -l " + shellQuote((prefix() / "share/man/man1/dorbo-sim.1").string()));
  for (const char* word :
       {"--script FILE", "expect-lcd", "Exit status", "PREFIX/share/dorbo/dorbo-base.elf", "SEE ALSO"})
    EXPECT_NE(sim.out.find(word), std::string::npos) << word;
}

TEST_F(Installed, BashCompletesOptionsAndTheirValues) {
  const struct {
    const char* words;  // the command line so far; the last word is completed
    const char* offers;
  } cases[] = {
      {"dorbo-sim --hel", "--help"},
      {"dorbo-sim --headless --scr", "--screenshot --script"},
      {"dorbo-sim --ui ", "window terminal none"},
      {"dorbo-sim --trace fi", "firmware"},
      {"mkflash --ba", "--bank0 --bank2"},
  };
  for (const auto& c : cases) {
    std::string words = c.words;
    const std::string program = words.substr(0, words.find(' '));
    words.replace(0, program.size(), shellQuote((prefix() / "bin" / program).string()));
    const std::string script =
        "source " + shellQuote((prefix() / "share/bash-completion/completions" / program).string()) +
        "\nCOMP_WORDS=(" + words + (words.back() == ' ' ? "''" : "") +
        ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" + "_dorbo_" +
        (program == "mkflash" ? "mkflash" : "sim") +
        "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' '\n";
    std::ofstream(*root_ / "complete.sh") << script;
    const Outcome r = shell("bash " + shellQuote((*root_ / "complete.sh").string()));
    std::istringstream expected(c.offers);
    std::vector<std::string> want{std::istream_iterator<std::string>(expected), {}};
    std::sort(want.begin(), want.end());
    std::string joined;
    for (const auto& w : want) joined += (joined.empty() ? "" : " ") + w;
    EXPECT_EQ(r.out, joined + "\n") << c.words << r.err;
  }
}

TEST_F(Installed, TheQuickStartApplicationBuildsAndRunsFromThePrefix) {
  const std::string readme = readFile(fs::path(sourceDir()) / "sdk" / "README.md");
  const std::string source = fencedBlock(readme, "`myapp/main.cpp`", "cpp");
  const std::string lists = fencedBlock(readme, "`myapp/CMakeLists.txt`", "cmake");
  const std::string build = fencedBlock(readme, "2. Configure and build it", "sh");
  const std::string run = fencedBlock(readme, "3. Run it in the emulator", "sh");
  ASSERT_NE(source.find("dorbo_main"), std::string::npos) << source;
  ASSERT_NE(lists.find("find_package(Dorbo REQUIRED)"), std::string::npos) << lists;
  ASSERT_EQ(build.find("TOOLCHAIN"), std::string::npos) << "the toolchain is found, not passed: " << build;

  const fs::path dir = *root_ / "project";
  fs::create_directories(dir / "myapp");
  std::ofstream(dir / "myapp" / "main.cpp") << source;
  std::ofstream(dir / "myapp" / "CMakeLists.txt") << lists;
  // The prefix as CMake's environment names it, for the README's own commands.
  const std::string env = "export CMAKE_PREFIX_PATH=" + shellQuote(prefix().string()) + "\n";
  const Outcome built = shell("cd " + shellQuote(dir.string()) + " && set -e\n" + env + build);
  ASSERT_EQ(built.status, 0) << build << built.out << built.err;
  EXPECT_TRUE(fs::exists(dir / "myapp" / "build" / "myapp.elf"));
  EXPECT_TRUE(fs::exists(dir / "myapp" / "build" / "myapp.bin"));
  const std::string cache = readFile(dir / "myapp" / "build" / "CMakeCache.txt");
  EXPECT_NE(cache.find("DORBO_SIM:FILEPATH=" + (prefix() / "bin/dorbo-sim").string() + "\n"),
            std::string::npos)
      << "the run target starts the installed dorbo-sim";

  // Down four times to the app finder, OK; OK on the only application; a key
  // ends it and it says so.
  std::ofstream(dir / "open.txt") << "wait 3500\nkey down\nkey down\nkey down\nkey down\nkey ok\nwait 500\n"
                                     "key ok\nwait 500\nkey 5\nexpect \"My App: done\" 2000\n";
  const std::string args = "--headless --serial none --script " + (dir / "open.txt").string();
  const Outcome ran = shell("cd " + shellQuote(dir.string()) + " && RUN_ARGS=" + shellQuote(args) +
                            " && export RUN_ARGS && " + run);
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
  const Outcome without = shell(shellQuote((prefix() / "bin/dorbo-sim").string()) + " " + args);
  EXPECT_EQ(without.status, 1) << without.err;

  // 5. Test it: the README's script through dorbo_add_app_test and ctest
  // passes; a changed expectation fails with the script line and the serial
  // tail, an expect-lcd of another screen with the LCD's difference.
  const std::string script = fencedBlock(readme, "5. Test it", "text");
  const std::string testLists = fencedBlock(readme, "Register it as a test", "cmake");
  const std::string ctest = fencedBlock(readme, "and run it with ctest", "sh");
  ASSERT_NE(testLists.find("dorbo_add_app_test(myapp open.txt)"), std::string::npos) << testLists;
  const fs::path app = dir / "myapp";
  std::ofstream(app / "open.txt") << script;
  std::ofstream(app / "CMakeLists.txt", std::ios::app) << testLists;
  const auto runTests = [&] { return shell("cd " + shellQuote(dir.string()) + " && " + env + ctest); };
  const Outcome passed = runTests();
  EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
  EXPECT_NE(passed.out.find("myapp.open"), std::string::npos) << passed.out;

  const std::string expectation = "expect \"My App: done\"";
  const size_t at = script.find(expectation);
  ASSERT_NE(at, std::string::npos) << script;
  const auto line = 1 + std::count(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  std::ofstream(app / "open.txt") << script.substr(0, at) << "expect \"My App: gone\" 2000\n";
  const Outcome wrong = runTests();
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.out.find("open.txt:" + std::to_string(line) +
                           ": expect \"My App: gone\": not seen within 2000 ms"),
            std::string::npos)
      << wrong.out;
  EXPECT_NE(wrong.out.find("My App: done"), std::string::npos) << "the serial tail\n" << wrong.out;

  const fs::path menu = app / "menu.png";
  std::ofstream(dir / "shoot.txt") << "wait 3500\nscreenshot " << menu.string() << "\n";
  ASSERT_EQ(shell(shellQuote((prefix() / "bin/dorbo-sim").string()) + " --headless --serial none --script " +
                  shellQuote((dir / "shoot.txt").string()))
                .status,
            0);
  std::ofstream(app / "open.txt") << "wait 3500\nkey down\nexpect-lcd menu.png\n";
  const Outcome differs = runTests();
  EXPECT_NE(differs.status, 0);
  EXPECT_NE(differs.out.find("open.txt:3: expect-lcd menu.png: "), std::string::npos) << differs.out;
  EXPECT_NE(differs.out.find("pixels differ"), std::string::npos) << differs.out;
  EXPECT_TRUE(fs::exists(app / "build" / "menu.diff.png")) << differs.out;
}

// The tree moved elsewhere still starts its own firmware.
TEST_F(Installed, MovedElsewhereDorboSimStartsItsOwnFirmware) {
  const fs::path moved = *root_ / "moved";
  fs::rename(prefix(), moved);
  const Outcome r = shell(shellQuote((moved / "bin/dorbo-sim").string()) + " --headless --run-for 1500");
  const Outcome help = shell(shellQuote((moved / "bin/dorbo-sim").string()) + " --help");
  fs::rename(moved, prefix());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Dorbo Base 0.02 (GCC)\r\n"), std::string::npos) << r.out;
  EXPECT_NE(help.out.find("\n  " + (moved / "share/dorbo/dorbo-base.elf").string() + "\n"), std::string::npos)
      << help.out;
}

// make package's Debian package: the same tree under /usr, the libraries it
// needs named, and unpacked anywhere it runs.
TEST(Package, HoldsTheInstallNamesItsDependenciesAndRunsUnpacked) {
  const fs::path dir = outsideDir("package");
  const Outcome made = shell("cpack --config " + shellQuote(buildDir() + "/CPackConfig.cmake") + " -B " +
                             shellQuote(dir.string()));
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const Outcome arch = shell("dpkg --print-architecture");
  const fs::path deb =
      dir / ("dorbo_" DORBO_PROJECT_VERSION "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;

  const Outcome contents = shell("dpkg-deb --contents " + shellQuote(deb.string()));
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* file : kInstalled)
    EXPECT_NE(contents.out.find(" ./usr/" + std::string(file) + "\n"), std::string::npos) << file;

  const Outcome control =
      shell("dpkg-deb -f " + shellQuote(deb.string()) + " Package Version Depends Recommends");
  for (const char* word : {"Package: dorbo\n", "Version: " DORBO_PROJECT_VERSION "\n", "libunicorn2",
                           "libsdl2-2.0-0", "libsdl2-ttf-2.0-0", "libpng16-16", "libelf1", "libdw1",
                           "fonts-dejavu-core", "Recommends: cmake, gcc-arm-none-eabi"})
    EXPECT_NE(control.out.find(word), std::string::npos) << word << "\n" << control.out;

  const fs::path root = dir / "root";
  ASSERT_EQ(shell("dpkg-deb -x " + shellQuote(deb.string()) + " " + shellQuote(root.string())).status, 0);
  const std::string sim = shellQuote((root / "usr/bin/dorbo-sim").string());
  const Outcome version = shell(sim + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("dorbo-sim " DORBO_PROJECT_VERSION)) << version.out;
  const Outcome ran = shell(sim + " --headless --run-for 1500");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("Dorbo Base 0.02 (GCC)\r\n"), std::string::npos) << ran.out;
  // The Python module, where Debian's python3 looks, starts the firmware beside it.
  // (The sanitizers' build: their runtime first, as for the Python tests.)
  const std::string preload(DORBO_PYTHON_PRELOAD);
  const std::string sanitizer =
      preload.empty() ? "" : "LD_PRELOAD=" + shellQuote(preload) + " ASAN_OPTIONS=detect_leaks=0 ";
  const Outcome python = shell(
      sanitizer + "PYTHONPATH=" + shellQuote((root / "usr/lib/python3/dist-packages").string()) +
      " /usr/bin/python3 -c 'import dorbo; dorbo.Board().expect(\"Dorbo Base 0.02 (GCC)\\r\\n\", 2000)'");
  EXPECT_EQ(python.status, 0) << python.out << python.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dorbo::testing
