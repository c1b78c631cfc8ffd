// dorbo-sim: the emulated handheld on the command line.
#include <csignal>

#include "app/App.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int signal) { stopRequested = signal; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  // A reader that has gone (a closed pipe on standard output, a file output
  // into a pipe) is lost output: the write fails, the run ends with exit 1.
  std::signal(SIGPIPE, SIG_IGN);
  return dorbo::sim::app::runSimulator(argc, argv, DORBO_DEFAULT_FIRMWARE, &stopRequested);
}
