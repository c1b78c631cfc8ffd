// The profile of a known workload read back with callgrind's own tool: an
// application fills the whole screen through the service, with the tick
// stopped, and the fill costs per call what the bench counts for one fill
// called directly; every instruction of the run is in the profile once.
#include "observe/Profile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "Handheld.h"
#include "Measure.h"
#include "app_launch.h"
#include "cpu/Cpu.h"

namespace dorbo::testing {
namespace {

constexpr uint32_t kT0MCR = 0xE0004014;  // 0: no more ticks
constexpr int32_t kFills = 20;

struct Annotated {
  uint64_t total = 0;
  std::string top;                       // the first function listed
  std::map<std::string, uint64_t> cost;  // function -> instructions
  std::map<std::string, uint64_t> call;  // "caller > callee" -> instructions of those calls
};

// "file:function (20x) [object]" -> "function"
std::string functionOf(const std::string& text) {
  std::string f = text.substr(text.find(':') + 1);
  f = f.substr(0, f.rfind(" ["));
  if (f.ends_with("x)")) f = f.substr(0, f.rfind(" ("));
  return f;
}

// callgrind_annotate's table, "1,234 (12.34%)  file:function [object]", with
// the callers of each function above it ("<" before the name) when asked.
Annotated annotate(const std::string& profile, bool inclusive) {
  const std::string command = "cd / && callgrind_annotate --threshold=100 --tree=caller --inclusive=" +
                              std::string(inclusive ? "yes " : "no ") + profile + " 2>&1";
  Annotated out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::map<std::string, uint64_t> callers;  // of the function listed next
  char text[4096];
  while (std::fgets(text, sizeof text, pipe)) {
    const std::string line(text, std::strcspn(text, "\n"));
    std::string digits;
    size_t i = line.find_first_not_of(' ');
    for (; i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ','); ++i)
      if (line[i] != ',') digits += line[i];
    if (digits.empty() || line.compare(i, 2, " (") != 0) continue;
    const uint64_t n = std::stoull(digits);
    const std::string rest = line.substr(line.find(')', i) + 1);
    if (rest.find("PROGRAM TOTALS") != std::string::npos) {
      out.total = n;
    } else if (rest.starts_with("  < ")) {
      callers[functionOf(rest)] += n;
    } else if (rest.starts_with("  *  ")) {
      const std::string function = functionOf(rest);
      if (out.top.empty()) out.top = function;
      out.cost[function] += n;
      for (const auto& [caller, cost] : callers) out.call[caller + " > " + function] += cost;
      callers.clear();
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(Profile, AFillThroughTheServiceCostsWhatTheBenchCounts) {
  std::string error;
  auto bench = bench::bootToMainMenu(DORBO_FIRMWARE_ELF, {}, {}, &error);
  ASSERT_TRUE(bench) << error;
  bench::DrawCost draw;
  ASSERT_TRUE(bench::measureDrawing(*bench, draw, &error)) << error;

  Handheld handheld({probePath(2)});
  sim::Board& board = handheld.board();
  // Another observer from the start, as coverage is: the slice before the
  // profile's first may end inside a block, which the profile then sees
  // resumed.
  sim::RunObserver earlier;
  board.addObserver(&earlier);
  handheld.openAppFinder();
  handheld.request(PROBE_FILL, kFills);
  ASSERT_TRUE(handheld.startProbe());
  ASSERT_TRUE(handheld.runUntilProbe(PROBE_RUNNING, 500 * kMs));
  board.write32(kT0MCR, 0);
  sim::observe::Profile profile(board);
  board.addObserver(&profile);
  const uint64_t before = board.instructionsExecuted();
  board.write32(PROBE_MAILBOX_ADDRESS + offsetof(ProbeMailbox, proceed), 1);
  ASSERT_TRUE(handheld.runUntilProbe(PROBE_DONE, 1000 * kMs));
  const uint64_t executed = board.instructionsExecuted() - before;
  const std::string path = buildPath("test-output/fill.callgrind");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(profile.write(path, &error)) << error;
  board.removeObserver(&profile);

  const Annotated self = annotate(path, false);
  EXPECT_EQ(self.total, executed);
  EXPECT_NE(self.top.find("fillRun<(anonymous namespace)::ToBlack>"), std::string::npos)
      << "the black run filler does most of the work, not " << self.top;
  Annotated inclusive = annotate(path, true);
  // The service's calls (the firmware may fill more once the application has ended).
  EXPECT_EQ(inclusive.call["SWI_Handler > CgFillRect"], kFills * draw.fillRect);
}

}  // namespace
}  // namespace dorbo::testing
