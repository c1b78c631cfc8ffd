// What an interactive dorbo-sim costs the host while the handheld is idle:
// the window (under Xvfb), the terminal front end (in a tmux pane) and a
// slowed headless run, each started as a user would start it, then its
// processor time over ten wall seconds.
#pragma once
#include <string>
#include <vector>

namespace dorbo::bench {

struct IdleCpu {
  std::string what;     // the run, as the report names it
  double share = 0;     // processor time over wall time, 1 = one whole core
  std::string problem;  // why it was not measured; empty when it was
};

// All runs at once (each measures only its own process).
std::vector<IdleCpu> measureIdleCpu(const std::string& simulator, const std::string& firmwareElf);

}  // namespace dorbo::bench
