// dorbo-sim --coverage and --profile as programs, read back by lcov's and
// callgrind's own tools: a tracefile that a second run adds to, and a
// profile with the interrupts as calls from the code they interrupted.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "SimProcess.h"
#include "core/Version.h"
#include "observe/Tracefile.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;
using sim::observe::Tracefile;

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
  return {pipe ? pclose(pipe) : -1, out};
}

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
}

TEST(Observe, FilesThatCannotBeWrittenEndTheRunWithStatusTwo) {
  const auto dir = scratchDir("observe-unwritable");
  for (const char* option : {"--coverage", "--profile"}) {
    const Outcome r = runSim(with(kRun, {option, (dir / "no/such/dir/file").string()}));
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.err.find("no/such/dir/file"), std::string::npos) << r.err;
  }
  const fs::path bad = dir / "bad.info";
  std::ofstream(bad) << "SF:a.c\nDA:one,1\nend_of_record\n";
  const Outcome r = runSim(with(kRun, {"--coverage", bad.string()}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.info: line 2"), std::string::npos) << r.err;
  const Outcome device = runSim(with(kRun, {"--coverage", "/dev/full"}));
  EXPECT_EQ(device.status, 2);
  EXPECT_NE(device.err.find("/dev/full: not a regular file"), std::string::npos) << device.err;
}

}  // namespace
}  // namespace dorbo::testing
