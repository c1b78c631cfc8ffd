// dorbo-bench: runs the real firmware image on the emulated handheld and
// reports its sizes, stack depths, tick and redraw costs and the emulator's
// speed, each against its budget. Exit status 1 when a budget fails or a
// measurement cannot be made, 2 for bad usage.
//   dorbo-bench --firmware dorbo-base.elf --probe probe-bank2.elf --busy-app selftest.elf
//               --kernels bench-kernels.elf --sim dorbo-sim [--only PART,...]
//               [--out bench.md] [--soak-seconds N] [--coverage system.info --sources firmware/]
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Budgets.h"
#include "Report.h"
#include "core/Version.h"

namespace {

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: dorbo-bench --firmware ELF --probe ELF --busy-app ELF --kernels ELF --sim PROGRAM\n"
    "                   [--out FILE.md] [--soak-seconds N] [--coverage FILE.info --sources DIR]\n"
    "                   [--only PART,...]\n"
    "  --firmware   the firmware image to measure\n"
    "  --probe      the probe application (calls every service) for the stack scenario\n"
    "  --busy-app   an application that keeps the CPU busy, for the history's costs\n"
    "  --kernels    the bench-kernels application: the engine's cost against bare Unicorn\n"
    "  --sim        the dorbo-sim program, whose front ends' idle load and speed are measured\n"
    "  --out        also write the report there\n"
    "  --soak-seconds  virtual seconds of monkey input for the soak speed (default 120)\n"
    "  --coverage   the system tests' tracefile: the share of the lines under --sources DIR they run\n"
    "  --only       measure only these parts: image, stacks, ticks, redraws, speed, engine,\n"
    "               idle-load, coverage, time-travel, device, front-ends\n"
    "  --help, --version\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "dorbo-bench: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

// Accepts only text that is a number from start to end: "120" passes, while "120s", "", "0" and
// "-5" are refused. `out` may already be changed when this returns false, as with "120s", so a
// caller must not go on to use it.
bool seconds(const char* text, double& out) {
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, out);
  return *text && ec == std::errc() && ptr == end && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The values start at 256, above every character code, so none can be mistaken for the ':' and
  // '?' that getopt_long returns for errors.
  enum Opt {
    kFirmware = 256,
    kProbe,
    kBusyApp,
    kSim,
    kOut,
    kSoak,
    kCoverage,
    kSources,
    kKernels,
    kOnly,
    kHelp,
    kVersion
  };
  static const option kOptions[] = {{"firmware", required_argument, nullptr, kFirmware},
                                    {"probe", required_argument, nullptr, kProbe},
                                    {"busy-app", required_argument, nullptr, kBusyApp},
                                    {"sim", required_argument, nullptr, kSim},
                                    {"out", required_argument, nullptr, kOut},
                                    {"soak-seconds", required_argument, nullptr, kSoak},
                                    {"coverage", required_argument, nullptr, kCoverage},
                                    {"sources", required_argument, nullptr, kSources},
                                    {"kernels", required_argument, nullptr, kKernels},
                                    {"only", required_argument, nullptr, kOnly},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  dorbo::bench::BenchInputs in;
  std::string out;
  // Silences getopt's own messages; usageError() prints the single line instead.
  opterr = 0;
  int c = 0;
  // The leading colon in the short option string makes a missing value come back as ':' instead of
  // '?', which lets the two errors have different messages.
  while ((c = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
    switch (c) {
      case kFirmware:
        in.firmware = optarg;
        break;
      case kProbe:
        in.probe = optarg;
        break;
      case kBusyApp:
        in.busyApp = optarg;
        break;
      case kSim:
        in.simulator = optarg;
        break;
      case kKernels:
        in.kernels = optarg;
        break;
      case kOnly:
        // Cuts the list at its commas. For "image,speed" the first round finds the comma at 5,
        // adds "image" and removes 6 characters; the second finds none, so `comma` becomes the
        // size, 5, and "speed" is added. The second std::min then limits the removal to those 5
        // characters, since removing more than the view holds is undefined. Names from a repeated
        // --only join the earlier ones.
        for (std::string_view rest = optarg; !rest.empty();) {
          const size_t comma = std::min(rest.find(','), rest.size());
          in.only.emplace(rest.substr(0, comma));
          rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        break;
      case kOut:
        out = optarg;
        break;
      case kSoak:
        if (!seconds(optarg, in.soakSeconds))
          return usageError(std::string("--soak-seconds ") + optarg + ": seconds above 0 expected");
        break;
      case kCoverage:
        in.coverage = optarg;
        break;
      case kSources:
        // Resolves symbolic links and dot parts in as much of the path as exists, and does not
        // fail merely because the rest is absent.
        in.sources = std::filesystem::weakly_canonical(optarg).string();
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        return 0;
      case kVersion:
        std::printf("dorbo-bench %s\n", dorbo::versionText());
        return 0;
      case ':':
        // getopt_long has already moved past the option, so the one it complains about stands just
        // before optind.
        return usageError(std::string(argv[optind - 1]) + " needs a value");
      default:
        return usageError("unknown option " + std::string(argv[optind - 1]));
    }
  }
  // getopt_long moves plain arguments behind the options, so whatever is left from optind on
  // belongs to no option.
  if (optind < argc) return usageError("unexpected argument " + std::string(argv[optind]));
  // These five are required even when --only leaves out the parts that would use them. --help and
  // --version have returned before this point.
  if (in.firmware.empty() || in.probe.empty() || in.busyApp.empty() || in.kernels.empty() ||
      in.simulator.empty())
    return usageError("--firmware, --probe, --busy-app, --kernels and --sim are needed");

  // Each section is printed as soon as it is measured: the whole takes minutes.
  dorbo::bench::Report report;
  std::fputs(dorbo::bench::Report::title().c_str(), stdout);
  std::fflush(stdout);
  // The number of figures already on stdout. The callback prints the rows from there on and only
  // then moves the number up: if the first section adds 4 figures, it goes from 0 to 4 and the
  // next call starts at index 4. Raising it before printing would lose the new rows.
  size_t printed = 0;
  const bool measured = dorbo::bench::runBench(in, report, [&] {
    std::fputs(report.rows(printed).c_str(), stdout);
    // Stdout is fully buffered when it goes to a pipe or a file, so without the flush a finished
    // section could stay unseen until much later.
    std::fflush(stdout);
    printed = report.figures().size();
  });
  std::fputs(report.verdict().c_str(), stdout);
  const std::string text = report.markdown();
  // Reached whether or not the budgets hold, so a failing run leaves its report behind too.
  if (!out.empty()) {
    std::ofstream file(out);
    file << text;
    if (!file) {
      std::fprintf(stderr, "dorbo-bench: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  // Both conditions are needed: the figures that were taken may all hold although some measurement
  // could not be made.
  return measured && report.allHold() ? 0 : 1;
}
