// dorbo-sim --coverage and --profile as programs, read back by lcov's and
// callgrind's own tools: a tracefile that a second run adds to, and a
// profile with the interrupts as calls from the code they interrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ElfBuilder.h"
#include "SimProcess.h"
#include "board/Board.h"
#include "board/MemoryMap.h"
#include "core/Notices.h"
#include "core/Version.h"
#include "observe/DebugInfo.h"
#include "observe/Tracefile.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;
using sim::observe::Tracefile;

// Starts the simulator as a child process again and again with these same arguments, adding an
// output option for each run, then judges it by its exit status and the file it leaves. Coverage
// files come back through the simulator's own parser, so that two runs can be compared count by
// count before lcov sums them. The profile is turned into text by callgrind_annotate and searched
// line by line. The last test gives paths and contents that must be refused.
const std::vector<std::string> kRun = {"--headless", "--serial", "none", "--run-for", "2000"};

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// Exit status and output of a shell command.
std::pair<int, std::string> shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char chunk[4096];
  size_t n = 0;
  while (pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  // The loop has read to end of file, so the child cannot be stuck on a full pipe here. pclose
  // gives the raw wait status, not the exit code: compare it with 0 only.
  return {pipe ? pclose(pipe) : -1, out};
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
// function has one to return.
Tracefile read(const fs::path& path) {
  Tracefile t;
  std::string error;
  EXPECT_TRUE(Tracefile::parse(readFile(path), t, &error)) << error;
  return t;
}

TEST(Observe, ASecondRunAddsItsCountsToTheTracefile) {
  const auto dir = scratchDir("observe-coverage");
  const fs::path info = dir / "run.info";
  fs::remove(info);
  ASSERT_EQ(runSim(with(kRun, {"--coverage", info.string()})).status, 0);
  const Tracefile once = read(info);
  ASSERT_EQ(runSim(with(kRun, {"--coverage", info.string()})).status, 0);
  const Tracefile twice = read(info);
  EXPECT_EQ(readFile(info).substr(0, readFile(info).find('\n')), std::string("# dorbo-sim ") + versionText())
      << "the tracefile names the dorbo-sim that wrote it";

  const std::string main = sourceDir() + "/firmware/startup/main.cpp";
  ASSERT_TRUE(once.files().count(main)) << "the firmware's main loop has lines";
  uint64_t ran = 0;
  for (const auto& [file, counts] : once.files()) {
    for (const auto& [line, count] : counts.lines) {
      EXPECT_EQ(twice.files().at(file).lines.at(line), 2 * count)
          << file << ":" << line;  // the same run again
      ran += count != 0;
    }
  }
  EXPECT_GT(ran, 0u);
  EXPECT_GT(once.files().at(main).functions.at("main").count, 0u);

  // lcov reads it, merges it with itself, and the sum is ours again.
  const auto [status, out] = shell("lcov --quiet -a " + info.string() + " -a " + info.string() + " -o " +
                                   (dir / "merged.info").string());
  ASSERT_EQ(status, 0) << out;
  const Tracefile merged = read(dir / "merged.info");
  for (const auto& [line, count] : merged.files().at(main).lines)
    EXPECT_EQ(count, 2 * twice.files().at(main).lines.at(line)) << line;
}

// The README's coverage line, run as it stands from a checkout with its
// build/: the tracefile names only sources that are on this machine, by
// absolute paths, so genhtml renders it (exit 0) and writes only into html/;
// the toolchain's library sources, not here, are left out with one line.
TEST(Observe, TheReadmesCoverageCommandsRunAsTheyStand) {
  const std::string readme = readFile(fs::path(sourceDir()) / "README.md");
  const std::regex line(
      R"((build/sim/dorbo-sim [^\n#]*--coverage build/run\.info)\s*# lines run; (genhtml [^\n]*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, line)) << "no coverage line in the README";
  const std::string run = m[1], render = m[2];
  const auto dir = scratchDir("observe-readme-coverage");
  // The README's outputs go under build/: here a directory of its own, with
  // the emulator of this build in it.
  fs::create_directory(dir / "build");
  fs::create_directory_symlink(fs::absolute(fs::path(buildDir()) / "sim"), dir / "build" / "sim");
  const std::string here = "cd " + shellQuote(dir.string()) + " && ";
  const auto [ran, said] = shell(here + "{ " + run + " >/dev/null; }");  // what it says on standard error
  ASSERT_EQ(ran, 0) << run << "\n" << said;
  const std::regex missing(
      R"(coverage: \d+ source files? (is|are) not on this machine, left out of the tracefile\n)");
  EXPECT_TRUE(std::regex_search(said, missing)) << said;
  const Tracefile counts = read(dir / "build" / "run.info");
  ASSERT_FALSE(counts.files().empty());
  for (const auto& [file, lines] : counts.files()) {
    EXPECT_TRUE(fs::path(file).is_absolute()) << file;
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  const auto [rendered, out] = shell(here + render);
  EXPECT_EQ(rendered, 0) << render << "\n" << out;
  EXPECT_TRUE(fs::exists(dir / "build" / "html" / "index.html"));
  std::set<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().parent_path() == dir || e.path().parent_path() == dir / "build")
      made.insert(e.path().lexically_relative(dir).string());
  }
  EXPECT_EQ(made, (std::set<std::string>{"build", "build/sim", "build/html", "build/run.info"}));
}

TEST(Observe, TheProfileShowsTicksAsCallsFromTheInterruptedCode) {
  const auto dir = scratchDir("observe-profile");
  const fs::path profile = dir / "run.callgrind";
  ASSERT_EQ(runSim(with(kRun, {"--profile", profile.string()})).status, 0);
  const auto [status, out] =
      shell("cd / && callgrind_annotate --inclusive=yes --tree=caller --threshold=100 " + profile.string());
  ASSERT_EQ(status, 0) << out;
  // The timer's handler runs 100 times a second, called from whatever ran:
  // its callers are listed above it, "< file:function (Nx) [object]".
  const std::regex caller(R"(< .*:(.+) \((\d+)x\) \[)");
  std::map<std::string, uint64_t> callers, tickCallers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, caller)) {
      callers[m[1]] += std::stoull(m[2]);
    } else if (line.find("*  ") != std::string::npos) {
      if (line.find(":Timer0Service [") != std::string::npos) tickCallers = callers;
      callers.clear();
    }
  }
  uint64_t ticks = 0;
  for (const auto& [function, calls] : tickCallers) ticks += calls;
  EXPECT_NEAR(static_cast<double>(ticks), 200, 10) << out;
  EXPECT_GT(tickCallers["main"], 0u) << "the main loop is interrupted";
  EXPECT_NE(out.find(":main ["), std::string::npos);
  // Code without a sized symbol (the vector table is assembly without a
  // size) is one function named by the symbol below it, never an address.
  const std::string text = readFile(profile);
  EXPECT_NE(text.find("\nfn=Vectors\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nfn=0x"), std::string::npos) << text;
}

// A call that returns elsewhere than past itself: the Thumb switch helper
// returns into its caller's case, past a table of offsets after the call.
// It is a leaf of straight-line code, so each call costs exactly its
// instructions; before, the profile kept the call open and credited it with
// whatever its caller ran afterwards.
TEST(Observe, ACallThatReturnsIntoItsCallersCaseCostsWhatItRan) {
  const auto dir = scratchDir("observe-switch");
  const fs::path profile = dir / "calc.callgrind";
  const std::string calc = buildDir() + "/sdk/apps/calc/calc.elf";
  const Outcome run = runSim({"--headless", "--serial", "none", "--app", calc, "--script",
                              sourceDir() + "/sdk/apps/calc/calc.txt", "--profile", profile.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Its size from the symbol table: 2 bytes an instruction.
  const auto [nmStatus, symbols] = shell("arm-none-eabi-nm -S " + calc);
  ASSERT_EQ(nmStatus, 0) << symbols;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(symbols, m, std::regex(R"([0-9a-f]{8} ([0-9a-f]{8}) T __gnu_thumb1_case_sqi)")));
  const uint64_t instructions = std::stoull(m[1], nullptr, 16) / 2;

  const auto [status, out] =
      shell("cd / && callgrind_annotate --inclusive=yes --tree=caller --threshold=100 " + profile.string());
  ASSERT_EQ(status, 0) << out;
  // "N (P%)  < file:caller (Kx) [object]" above "M (P%)  *  file:__gnu_thumb1_case_sqi [object]".
  const std::regex callerLine(R"(^\s*([\d,]+) \(.*< .*:(\w+) \((\d+)x\) \[)");
  const std::regex helperLine(R"(^\s*([\d,]+) \(.*\*  .*:__gnu_thumb1_case_sqi \[)");
  auto number = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return std::stoull(s);
  };
  uint64_t calls = 0, inclusive = 0, pendingCalls = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, callerLine)) {
      pendingCalls += std::stoull(m[3]);
    } else if (std::regex_search(line, m, helperLine)) {
      inclusive = number(m[1]);
      calls = pendingCalls;
      break;
    } else if (line.find("*  ") != std::string::npos) {
      pendingCalls = 0;
    }
  }
  ASSERT_GT(calls, 0u) << "calc's key switch calls the helper\n" << out;
  EXPECT_EQ(inclusive, calls * instructions) << out;
}

TEST(Observe, FilesThatCannotBeWrittenEndTheRunWithStatusTwo) {
  const auto dir = scratchDir("observe-unwritable");
  for (const char* option : {"--coverage", "--profile"}) {
    const Outcome r = runSim(with(kRun, {option, (dir / "no/such/dir/file").string()}));
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.err.find("no/such/dir/file"), std::string::npos) << r.err;
  }
  const fs::path bad = dir / "bad.info";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the simulator opens it. The count in its second line is no number.
  std::ofstream(bad) << "SF:a.c\nDA:one,1\nend_of_record\n";
  const Outcome r = runSim(with(kRun, {"--coverage", bad.string()}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.info: line 2"), std::string::npos) << r.err;
  const Outcome device = runSim(with(kRun, {"--coverage", "/dev/full"}));
  EXPECT_EQ(device.status, 2);
  EXPECT_NE(device.err.find("/dev/full: not a regular file"), std::string::npos) << device.err;
}

// What the observers have to say goes to the board's notices, once, and
// nothing of it to standard error: an image without debug information.
TEST(Observe, AnImageWithoutDebugInformationIsSaidToTheBoardsNoticesOnce) {
  const fs::path path = scratchDir("observe-no-debug-info") / "bare.elf";
  sim::testing::ElfBuilder().segment(sim::map::kBank0, {0xFE, 0xFF, 0xFF, 0xEA}).write(path.string());
  sim::Board board;
  std::string error;
  ASSERT_TRUE(board.loadFirmware(path.string(), &error)) << error;
  std::vector<std::string> heard;
  board.notices().setSink([&](std::string_view line) { heard.emplace_back(line); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sim::observe::imageCode(board, sim::map::kBank0).image, nullptr);
  EXPECT_EQ(sim::observe::imageCode(board, sim::map::kBank0).image, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].starts_with("dorbo-sim: " + path.string() + ": no debug information")) << heard[0];
}

}  // namespace
}  // namespace dorbo::testing
