// dorbo-sim: the emulated handheld on the command line.
#include <csignal>

#include "app/App.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  return dorbo::sim::app::runSimulator(argc, argv, DORBO_DEFAULT_FIRMWARE, &stopRequested);
}
