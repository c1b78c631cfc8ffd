// The three programs as one family: each says its version from the one
// project version, and bad usage ends each with exit 2 and one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimProcess.h"

namespace dorbo::testing {
namespace {

// The name is also the text each program puts before its version and its error messages, so it has
// to match the output exactly.
struct Program {
  const char* name;
  std::string path;
};

// The order counts: the usage test below takes mkflash by its index, 1.
std::vector<Program> programs() {
  return {{"dorbo-sim", simPath()},
          {"mkflash", buildDir() + "/tools/mkflash/mkflash"},
          {"dorbo-bench", buildDir() + "/tools/bench/dorbo-bench"}};
}

// The path is quoted but args is not, so the shell splits "--bank0 out.bin" into two arguments.
// Standard input is empty, so a program that reads it meets the end at once and cannot hang the
// test.
Outcome run(const std::string& program, const std::string& args) {
  return shell(shellQuote(program) + " " + args + " </dev/null");
}

// The first line end must be the last character, so text without one fails too. The check for
// empty comes first because size() - 1 would wrap round to npos, which is also what find returns
// there, and silence would pass as a line.
bool oneLine(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

TEST(Tools, EachSaysTheProjectVersion) {
  for (const Program& p : programs()) {
    const Outcome r = run(p.path, "--version");
    EXPECT_EQ(r.status, 0) << p.name << r.err;
    // "NAME 0.2.0", and from a git checkout " (git DESCRIPTION)" after it.
    const std::string expected = std::string(p.name) + " " + DORBO_PROJECT_VERSION;
    EXPECT_TRUE(oneLine(r.out)) << r.out;
    // Either nothing or " (git " may follow the version, so a longer number that merely begins
    // with it does not pass.
    EXPECT_TRUE(r.out == expected + "\n" || r.out.starts_with(expected + " (git ")) << r.out;
  }
}

TEST(Tools, BadUsageEndsWithStatusTwoAndOneLine) {
  const struct {
    const char* program;
    const char* args;
    const char* says;
  } cases[] = {
      {"dorbo-sim", "--bogus", "unknown option --bogus"},
      {"dorbo-sim", "--run-for", "--run-for needs a value"},
      {"mkflash", "--bogus", "unknown option --bogus"},
      {"mkflash", "-x", "unknown option -x"},
      {"mkflash", "--firmware", "--firmware needs a value"},
      {"mkflash", "--bank0 out.bin", "no image given"},
      {"mkflash", "--app a.elf stray", "unexpected argument stray"},
      {"dorbo-bench", "--bogus", "unknown option --bogus"},
      {"dorbo-bench", "--out", "--out needs a value"},
      {"dorbo-bench", "--soak-seconds 0 --firmware f", "--soak-seconds 0"},
      {"dorbo-bench", "--firmware f.elf", "are needed"},
  };
  for (const auto& c : cases) {
    std::string path;
    // A program name in the table that programs() does not list would leave the path empty.
    for (const Program& p : programs())
      if (std::string(p.name) == c.program) path = p.path;
    const Outcome r = run(path, c.args);
    const std::string which = std::string(c.program) + " " + c.args;
    EXPECT_EQ(r.status, 2) << which;
    EXPECT_TRUE(oneLine(r.err)) << which << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(std::string(c.program) + ": ")) << which << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << which << ": " << r.err;
    // Complaints go to standard error alone, so a caller that reads the output never takes one for
    // a result.
    EXPECT_EQ(r.out, "") << which;
  }
}

// Without arguments mkflash has nothing to do: it says how it is used.
TEST(Tools, MkflashWithoutArgumentsPrintsItsUsage) {
  const Outcome r = run(programs()[1].path, "");
  // The status is the same as for bad usage, but the text is the usage and not a single complaint,
  // so oneLine is not asked of it.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("Usage: mkflash")) << r.err;
  EXPECT_NE(r.err.find("--firmware FILE"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace dorbo::testing
