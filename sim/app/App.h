// dorbo-sim as a function, so that tests can run it without a process.
#pragma once
#include <csignal>
#include <string>

namespace dorbo::sim::app {

// Runs dorbo-sim with these arguments; returns its exit status. Messages go to
// standard error. A signal that sets *stopFlag ends the run normally.
int runSimulator(int argc, const char* const* argv, const std::string& defaultImage,
                 const volatile std::sig_atomic_t* stopFlag = nullptr);

}  // namespace dorbo::sim::app
