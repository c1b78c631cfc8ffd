// How fast a CPU-bound application runs in each front end of dorbo-sim: the
// window (under Xvfb), the terminal (in a pseudo-terminal) and headless, each
// started as a user starts it but as fast as it goes (--speed 1e6, the fault
// trace on where it is by default). The loads are the selftest waiting on the
// serial line and the bench kernels' store loop put in place of the main
// loop. The figure is virtual per wall seconds over kRunSeconds: the wall
// time of a run that goes on that long in the application, less that of the
// same run up to its start (which also takes out the front end's start-up).
// At --speed 1 a front end keeps real time when this is at least 1.
#pragma once
#include <string>
#include <vector>

namespace dorbo::bench {

struct FrontEndSpeed {
  std::string what;     // the front end and the load, as the report names them
  double speed = 0;     // virtual per wall seconds
  std::string problem;  // why it was not measured; empty when it was
};

std::vector<FrontEndSpeed> measureFrontEnds(const std::string& simulator, const std::string& firmwareElf,
                                            const std::string& busyApp, const std::string& kernels);

}  // namespace dorbo::bench
