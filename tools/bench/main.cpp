// dorbo-bench: runs the real firmware image on the emulated handheld and
// reports its sizes, stack depths, tick and redraw costs and the emulator's
// speed, each against its budget. Exit status 1 when a budget fails or a
// measurement cannot be made.
//   dorbo-bench --firmware dorbo-base.elf --probe probe-bank2.elf --busy-app selftest.elf
//               --kernels bench-kernels.elf --sim dorbo-sim
//               [--out bench.md] [--soak-seconds N] [--coverage system.info --sources firmware/]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Budgets.h"
#include "Report.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: dorbo-bench --firmware ELF --probe ELF --busy-app ELF --kernels ELF --sim PROGRAM [--out FILE.md]\n"
      "                   [--soak-seconds N] [--coverage FILE.info --sources DIR] [--only PART,...]\n"
      "  --firmware   the firmware image to measure\n"
      "  --probe      the probe application (calls every service) for the stack scenario\n"
      "  --busy-app   an application that keeps the CPU busy, for the history's costs\n"
      "  --kernels    the bench-kernels application (the engine's cost against bare Unicorn)\n"
      "  --sim        the dorbo-sim program, whose front ends' idle load is measured\n"
      "  --out        also write the report there\n"
      "  --soak-seconds  virtual seconds of monkey input for the soak speed (default 120)\n"
      "  --coverage   the system tests' tracefile: the share of the lines under --sources DIR they run\n"
      "  --only       measure only these parts: image, stacks, ticks, redraws, speed, engine,\n"
      "               idle-load, coverage, time-travel\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dorbo::bench::BenchInputs in;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--firmware" && hasValue)
      in.firmware = argv[++i];
    else if (arg == "--probe" && hasValue)
      in.probe = argv[++i];
    else if (arg == "--busy-app" && hasValue)
      in.busyApp = argv[++i];
    else if (arg == "--kernels" && hasValue)
      in.kernels = argv[++i];
    else if (arg == "--sim" && hasValue)
      in.simulator = argv[++i];
    else if (arg == "--out" && hasValue)
      out = argv[++i];
    else if (arg == "--soak-seconds" && hasValue)
      in.soakSeconds = std::stod(argv[++i]);
    else if (arg == "--only" && hasValue)
      for (std::string_view rest = argv[++i]; !rest.empty();) {
        const size_t comma = std::min(rest.find(','), rest.size());
        in.only.emplace(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    else if (arg == "--coverage" && hasValue)
      in.coverage = argv[++i];
    else if (arg == "--sources" && hasValue)
      in.sources = std::filesystem::weakly_canonical(argv[++i]).string();
    else
      return usage();
  }
  if (in.firmware.empty() || in.probe.empty() || in.busyApp.empty() || in.kernels.empty() || in.simulator.empty()) return usage();

  dorbo::bench::Report report;
  const bool measured = dorbo::bench::runBench(in, report);
  const std::string text = report.markdown();
  std::fputs(text.c_str(), stdout);
  if (!out.empty()) {
    std::ofstream file(out);
    file << text;
    if (!file) {
      std::fprintf(stderr, "dorbo-bench: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return measured && report.allHold() ? 0 : 1;
}
