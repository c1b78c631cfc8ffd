// dorbo-sim: the emulated handheld on the command line.
#include <csignal>
#include <filesystem>

#include "app/App.h"

namespace {

// The firmware that runs when no image is named lies beside the program:
// in P/share/dorbo when installed into P, and in the build tree, where
// share/dorbo leads to the built firmware, when run from there.
std::string defaultFirmware() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  const fs::path firmware = program.parent_path() / DORBO_FIRMWARE_FROM_PROGRAM;
  const fs::path resolved = fs::weakly_canonical(firmware, ec);
  return (ec ? firmware.lexically_normal() : resolved).string();
}

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int signal) { stopRequested = signal; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  // A reader that has gone (a closed pipe on standard output, a file output
  // into a pipe) is lost output: the write fails, the run ends with exit 1.
  std::signal(SIGPIPE, SIG_IGN);
  return dorbo::sim::app::runSimulator(argc, argv, defaultFirmware(), &stopRequested);
}
