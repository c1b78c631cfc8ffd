#include "IdleCpu.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dorbo::bench {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kSettleSeconds = 7;    // the boot and the splash, then the main menu
constexpr unsigned kMeasureSeconds = 10;  // the window the figure is taken over
constexpr auto kResultLimit = std::chrono::seconds(60);
constexpr const char* kXvfb = "xvfb-run -a -s '-screen 0 1280x1024x24'";
constexpr unsigned kPaneColumns = 200, kPaneRows = 60;

// Starts the program given as its arguments (standard input kept, so that a
// terminal stays one), lets it settle, and writes its processor ticks and the
// wall clock before and after the measured stretch to $OUT.
constexpr const char* kProbe = R"(exec 3<&0
"$@" <&3 &
pid=$!
sleep $SETTLE
a=$(cut -d' ' -f14,15 /proc/$pid/stat); wa=$(date +%s.%N)
sleep $MEASURE
b=$(cut -d' ' -f14,15 /proc/$pid/stat); wb=$(date +%s.%N)
kill -TERM $pid; wait $pid
echo "$a $wa $b $wb" > "$OUT.part" && mv "$OUT.part" "$OUT"
)";

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Run {
  std::string what;
  std::string launch;  // how the probe is started: "" directly, else a wrapper
  std::string args;    // of dorbo-sim
  bool inTmux = false;
  fs::path out;
};

// The share from the probe's line: utime stime wall utime stime wall.
bool share(const fs::path& out, double& result) {
  std::ifstream in(out);
  double u0, s0, w0, u1, s1, w1;
  if (!(in >> u0 >> s0 >> w0 >> u1 >> s1 >> w1) || w1 <= w0) return false;
  result = (u1 + s1 - u0 - s0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / (w1 - w0);
  return true;
}

}  // namespace

std::vector<IdleCpu> measureIdleCpu(const std::string& simulator, const std::string& firmwareElf) {
  char pattern[] = "/tmp/dorbo-bench-idle-XXXXXX";
  const char* made = mkdtemp(pattern);
  std::vector<IdleCpu> results;
  if (!made) return {{"idle front ends", 0, "no temporary directory"}};
  const fs::path dir = made;
  const fs::path probe = dir / "probe.sh";
  std::ofstream(probe) << kProbe;

  const std::string sim = quoted(simulator) + " ";
  const std::string image = " " + quoted(firmwareElf);
  std::vector<Run> runs = {
      {"window (Xvfb), idle main menu, --speed 1", kXvfb, "--ui window --serial none", false, dir / "window"},
      {"terminal (tmux pane " + std::to_string(kPaneColumns) + " x " + std::to_string(kPaneRows) +
           "), idle main menu, --speed 1",
       "", "--ui terminal", true, dir / "terminal"},
      {"headless --speed 0.1 (the boot, its first virtual second)", "",
       "--headless --serial none --speed 0.1", false, dir / "headless"},
  };
  const std::string tmux = "tmux -L dorbo-bench-" + std::to_string(getpid());
  for (const Run& r : runs) {
    const std::string env = "SETTLE=" + std::to_string(r.what.starts_with("headless") ? 1 : kSettleSeconds) +
                            " MEASURE=" + std::to_string(kMeasureSeconds) + " OUT=" + quoted(r.out.string());
    const std::string command =
        env + " " + r.launch + " sh " + quoted(probe.string()) + " " + sim + r.args + image;
    if (r.inTmux) {
      std::system((tmux + " new-session -d -x " + std::to_string(kPaneColumns) + " -y " +
                   std::to_string(kPaneRows) + " " + quoted(command) + " >/dev/null 2>&1")
                      .c_str());
    } else {
      std::system(("(" + command + ") </dev/null >/dev/null 2>&1 &").c_str());
    }
  }
  const auto end = std::chrono::steady_clock::now() + kResultLimit;
  for (const Run& r : runs) {
    while (!fs::exists(r.out) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    IdleCpu result{r.what, 0, {}};
    if (!share(r.out, result.share)) result.problem = "the run gave no figure";
    results.push_back(result);
  }
  std::system((tmux + " kill-server >/dev/null 2>&1").c_str());
  fs::remove_all(dir);
  return results;
}

}  // namespace dorbo::bench
