// The files dorbo-sim writes whole (states, profiles, tracefiles, screenshots,
// the evidence of a failed picture check): a run killed in the middle of
// writing one, or one that runs out of room, leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "board/LcdImage.h"
#include "board/Png.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;

// A tracefile that a run adds to; its counts must survive whatever happens.
constexpr const char* kOldTracefile = "TN:\nSF:/old/run.c\nDA:7,41\nLF:1\nLH:1\nend_of_record\n";

struct Writer {
  const char* what;
  const char* target;  // in the run's directory
  std::vector<std::string> args;
  std::string script;  // the run's script.txt, when it has one
  int statusOutOfRoom;
};

// The pictures are taken at 500 ms, when the splash is on the panel (drawn
// by 0.3 s at the device's pace): a blank panel's PNG would fit in the
// file size limit below.
const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"--save-state", "end.state", {"--run-for", "100", "--save-state", "end.state"}, "", 1},
      {"a script's save-state",
       "mid.state",
       {"--script", "script.txt"},
       "wait 100\nsave-state mid.state\n",
       2},
      {"--profile", "run.callgrind", {"--run-for", "100", "--profile", "run.callgrind"}, "", 1},
      {"--coverage", "run.info", {"--run-for", "100", "--coverage", "run.info"}, "", 1},
      {"--screenshot", "end.png", {"--run-for", "500", "--screenshot", "end.png"}, "", 1},
      {"a script's screenshot", "mid.png", {"--script", "script.txt"}, "wait 500\nscreenshot mid.png\n", 1},
      {"the serial line's capture",
       "serial.txt",
       {"--script", "script.txt", "--serial-out", "serial.txt"},
       "wait 3300\ntype \"d m 80000000 400\\r\"\nwait 3000\n",  // a dump longer than the size limit
       1},
      {"expect-lcd's evidence",
       "red.actual.png",
       {"--script", "script.txt"},
       "wait 500\nexpect-lcd red.png\n",
       1},
  };
  return all;
}

std::string oldContents(const Writer& w) {
  return std::string(w.target) == "run.info" ? kOldTracefile : std::string("the old contents\n");
}

// A fresh directory with the writer's old target, its script and a
// reference picture in a colour the panel never shows.
fs::path prepare(const Writer& w, const std::string& name) {
  const fs::path dir = scratchDir(name);
  std::ofstream(dir / w.target, std::ios::binary) << oldContents(w);
  if (!w.script.empty()) std::ofstream(dir / "script.txt") << w.script;
  sim::RgbImage red{sim::LcdImage::kWidth, sim::LcdImage::kHeight, {}};
  for (unsigned i = 0; i < red.width * red.height; ++i) red.rgb.insert(red.rgb.end(), {255, 0, 0});
  EXPECT_TRUE(sim::writePng((dir / "red.png").string(), red));
  return dir;
}

// dorbo-sim in `dir`, headless and without a serial line, after `prefix`.
Outcome runIn(const fs::path& dir, const std::string& prefix, const std::vector<std::string>& args) {
  std::string cmd = "cd " + shellQuote(dir.string()) + " && " + prefix + " " +
                    shellQuote(fs::absolute(simPath()).string()) + " --headless --serial none";
  for (const std::string& a : args) cmd += " " + shellQuote(a);
  return shell(cmd + " " + shellQuote(fs::absolute(firmwareElf()).string()));
}

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

bool straceWorks() { return shell("strace -f -o /dev/null true").status == 0; }

constexpr const char* kWrites = "write,pwrite64,writev";

// Which of the run's writes (counted from 1) is the first into a temporary
// file: the run is deterministic, so a traced run tells it for the next.
int firstTemporaryWrite(const fs::path& dir, const Writer& w) {
  const fs::path log = dir / "strace.log";
  runIn(dir, "strace -f -o " + shellQuote(log.string()) + " -e trace=openat," + kWrites, w.args);
  std::ifstream in(log);
  const std::regex opened(R"(openat\(.*\.tmp".*\) = (\d+))"), written(R"((write|pwrite64|writev)\((\d+),)");
  std::string fd;
  int writes = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (fd.empty() && std::regex_search(line, m, opened)) fd = m[1];
    if (!std::regex_search(line, m, written)) continue;
    ++writes;
    if (m[2] == fd) return writes;
  }
  return 0;
}

// Each writer is killed at the first write of its bytes, before it syncs them
// and before its rename: each time the target holds what it held before.
TEST(Outputs, AWriterKilledWhileWritingLeavesTheOldFileWhole) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  for (const Writer& w : writers()) {
    const int write = firstTemporaryWrite(prepare(w, "outputs-traced"), w);
    ASSERT_GT(write, 0) << w.what << " writes into no temporary file";
    const std::string killedAt[] = {std::string(kWrites) + ":when=" + std::to_string(write),
                                    "fsync,fdatasync", "rename,renameat,renameat2"};
    for (const std::string& calls : killedAt) {
      SCOPED_TRACE(std::string(w.what) + ", killed at " + calls);
      const fs::path dir = prepare(w, "outputs-killed");
      const std::string traced = calls.substr(0, calls.find(':'));
      const std::string strace = "strace -f -o /dev/null -e trace=" + traced + " -e inject=" + traced +
                                 ":signal=KILL" +
                                 (calls.find(':') == std::string::npos ? "" : calls.substr(calls.find(':')));
      const Outcome r = runIn(dir, strace, w.args);
      EXPECT_EQ(r.status, 128 + SIGKILL) << "the run was killed on its way: " << r.err;
      EXPECT_EQ(readFile(dir / w.target), oldContents(w));
      EXPECT_EQ(temporaries(dir).size(), 1u) << "killed while it wrote its temporary file";
      // The next writer of the same file clears what the killed one left.
      runIn(dir, "", w.args);
      EXPECT_TRUE(temporaries(dir).empty()) << "the next run removes a killed run's temporary file";
    }
    // Not killed, the same run replaces the file (and adds to the tracefile).
    const fs::path dir = prepare(w, "outputs-whole");
    const Outcome r = runIn(dir, "", w.args);
    EXPECT_EQ(r.status, w.target == std::string("red.actual.png") ? 1 : 0) << w.what << ": " << r.err;
    const std::string now = readFile(dir / w.target);
    EXPECT_NE(now, oldContents(w)) << w.what;
    if (w.target == std::string("run.info")) {
      const size_t record = now.find("SF:/old/run.c\n");
      EXPECT_NE(record, std::string::npos) << now.substr(0, 200);
      EXPECT_EQ(now.find("DA:7,41\n", record), now.find("DA:7,41\n"))
          << "the old count is kept, in its record";
      EXPECT_NE(now.find("DA:7,41\n"), std::string::npos);
    }
    EXPECT_TRUE(temporaries(dir).empty()) << w.what;
  }
}

// A file size limit fails every write past it as a full disk does: the run
// fails (exit 1; 2 for a script's state, which the script cannot go on
// without), says why, and the old file stays, with no temporary file left.
TEST(Outputs, AWriterOutOfRoomLeavesTheOldFileWhole) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.what);
    const fs::path dir = prepare(w, "outputs-full");
    const Outcome r = runIn(dir, "trap '' XFSZ; ulimit -f 1;", w.args);
    EXPECT_EQ(r.status, w.statusOutOfRoom) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / w.target), oldContents(w));
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

}  // namespace
}  // namespace dorbo::testing
